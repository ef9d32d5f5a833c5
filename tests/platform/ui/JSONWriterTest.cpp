/*
 * Compares the text JSONWriter appends to a string with what ordered_json dumps for the same
 * value, byte for byte. Small helpers run a fresh writer over one string or one double, and
 * another produces the reference text, with invalid UTF-8 replaced instead of raising an
 * exception. Fixed samples come first, then exhaustive short texts and random inputs from fixed
 * seeds, so that a mismatch can be reproduced. Containers are checked by chaining calls on one
 * writer and comparing the finished text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/JSONWriter.h"

using ui::JSONWriter;
using ordered = nlohmann::ordered_json;

namespace {

// What the JSON library writes for the value: the text the page has always read.
std::string dumped(const ordered& value) { return value.dump(-1, ' ', false, ordered::error_handler_t::replace); }

std::string written(const std::string& text) {
    std::string out;
    JSONWriter(out).string(text);
    return out;
}

std::string written(double x) {
    std::string out;
    JSONWriter(out).real(x);
    return out;
}

} // namespace

TEST(JSONWriterTest, TextsAreWrittenAsTheJsonLibraryWritesThem) {
    // The control characters need the explicit length of 12, since a plain literal would end at
    // its leading zero byte.
    const std::vector<std::string> texts{
        "",
        "Operations Manual",
        "say \"hi\" \\ there /",
        std::string("\x00\x01\x07\b\t\n\v\f\r\x1b\x1f\x7f", 12),
        "Pr\xC3\xA9vol \xE2\x9C\x88 \xF0\x9F\x93\x84 \xF4\x8F\xBF\xBF",
        // Broken UTF-8: a cut sequence before ASCII, at the end, a lone continuation,
        // a byte that starts nothing, overlong forms, a surrogate, beyond U+10FFFF.
        "bad \xC3\x28 cut \xE2\x9C",
        "\x80\xBF x \xFF\xFE \xC0\xAF \xC1\xBF",
        "\xE0\x80\xAF \xE0\x9F\xBF \xED\xA0\x80 \xED\x9F\xBF",
        "\xF0\x80\x80\x80 \xF0\x8F\xBF\xBF \xF4\x90\x80\x80 \xF5\x80\x80\x80",
        "\xE2\x9C\xC3\xA9 \xF0\x9F\x93 \xF0\x9F",
        "\xC3",
    };
    // On a mismatch the message shows the text with non-ASCII escaped, so that control characters
    // and broken bytes stay readable in the log.
    for (const auto& text : texts) EXPECT_EQ(written(text), dumped(text)) << ordered(text).dump(-1, ' ', true, ordered::error_handler_t::replace);

    // Every short sequence of the bytes that matter to UTF-8, and random longer ones.
    const unsigned char interesting[] = {0x00, 0x1F, 0x20, '"', '\\', 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                         0xC0, 0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};
    // The elements are single bytes, so the size is also the count: 24 values, hence 24 * 24 * 24
    // = 13824 three-byte texts below.
    const size_t n = sizeof interesting;
    for (size_t a = 0; a < n; ++a)
        for (size_t b = 0; b < n; ++b)
            for (size_t c = 0; c < n; ++c) {
                const std::string text{char(interesting[a]), char(interesting[b]), char(interesting[c])};
                // ASSERT stops at the first mismatch, which keeps one broken rule from printing
                // thousands of failures. The bytes are printed as numbers because many have no
                // visible form.
                ASSERT_EQ(written(text), dumped(text)) << int(interesting[a]) << ' ' << int(interesting[b]) << ' ' << int(interesting[c]);
            }
    // The fixed seed gives the same texts on each run. Lengths are 0 to 11, so four-byte sequences
    // and several broken ones in a row turn up, which the three-byte loops cannot reach.
    std::mt19937 random(42);
    for (int i = 0; i < 20000; ++i) {
        std::string text(random() % 12, '\0');
        for (auto& ch : text) ch = char(interesting[random() % n]);
        ASSERT_EQ(written(text), dumped(text)) << i;
    }
}

TEST(JSONWriterTest, NumbersAreWrittenAsTheJsonLibraryWritesThem) {
    const std::vector<double> reals{0.0,     -0.0,    1.0,     3.0,    -2.5,   0.1,     1.0 / 3,   1e-7,
                                    1e21,    1e15,    1e16,    1e17,   123456789.25, 5e-324, 1.7976931348623157e308,
                                    2.2250738585072014e-308, 0.30000000000000004, 100.0, 1366.0, 16.5};
    for (double x : reals) EXPECT_EQ(written(x), dumped(x)) << x;
    // JSON has no notation for infinity or NaN, so the expected text is spelled out here: both
    // become null.
    EXPECT_EQ(written(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(written(std::nan("")), "null");
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        // Random bits taken as a double reach very large, very small and subnormal values alike.
        // The copy through memcpy reinterprets them without breaking the aliasing rules.
        const std::uint64_t bits = random();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        if (!std::isfinite(x)) continue;
        ASSERT_EQ(written(x), dumped(x)) << bits;
        // The remainder is made signed before 10000 is subtracted, otherwise small ones would wrap
        // around. The range is -156.25 to just under 156.25 in steps of 1/64, exact in binary: a
        // remainder of 10032 gives 32 / 64 = 0.5.
        const double small = double(std::int64_t(bits % 20000) - 10000) / 64; // frames and sizes in points
        ASSERT_EQ(written(small), dumped(small)) << small;
    }
    // Integers by their type, as the library keeps them; a float as the double it widens to.
    std::string out;
    JSONWriter w(out);
    w.beginArray()
        .value(std::numeric_limits<long long>::min())
        .value(-1)
        .value(0u)
        .value(std::numeric_limits<std::uint64_t>::max())
        .value(0.1f)
        .value(true)
        .value(nullptr)
        .endArray();
    // The two ends of the integer range show that no integer passes through a double on its way.
    // The float 0.1f comes out as 0.10000000149011612, not as 0.1.
    EXPECT_EQ(out, dumped(ordered::array({std::numeric_limits<long long>::min(), -1, 0u,
                                          std::numeric_limits<std::uint64_t>::max(), 0.1f, true, nullptr})));
}

TEST(JSONWriterTest, ObjectsAndArraysTakeTheirCommasAndKeysInOrder) {
    std::string out;
    JSONWriter w(out);
    w.beginObject()
        .member("type", "Label")
        .member("vid", std::uint64_t(7))
        .key("frame")
        .beginArray()
        .value(0.5)
        .value(2.0)
        .endArray()
        .key("empty")
        .beginObject()
        .endObject()
        .key("none")
        .beginArray()
        .endArray()
        .member("scopes", std::vector<std::string>{"All", "Titles"})
        .key("nested")
        .beginArray()
        .beginObject()
        .member("a", 1)
        .endObject()
        .raw("{\"b\":[2]}")
        .endArray()
        .member("z\"", false)
        .endObject();
    // Raw text is inserted as it stands but still gets its comma as an array element, a quote
    // inside a key is escaped, and 2.0 keeps its fraction so that it reads back as a real.
    const std::string expected = R"({"type":"Label","vid":7,"frame":[0.5,2.0],"empty":{},"none":[],"scopes":["All","Titles"],)"
                                 R"("nested":[{"a":1},{"b":[2]}],"z\"":false})";
    EXPECT_EQ(out, expected);
    // The round trip works because ordered_json keeps keys in the order they were read; a sorting
    // JSON type would move them and the texts would differ.
    EXPECT_EQ(dumped(ordered::parse(out)), out);
}

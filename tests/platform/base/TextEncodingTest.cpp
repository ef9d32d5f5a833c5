#include <gtest/gtest.h>

#include "base/TextEncoding.h"

using namespace base;

TEST(TextEncoding, DetectsByMarkThenUtf8ThenLatin1) {
    using E = TextEncoding::Encoding;
    struct Case {
        Data bytes;
        std::string text;
        E encoding;
    };
    const Case cases[] = {
        {{0xEF, 0xBB, 0xBF, 'h', 0xC3, 0xA9}, "h\xC3\xA9", E::Utf8},
        {{'h', 0xC3, 0xA9}, "h\xC3\xA9", E::Utf8},
        {{0xFF, 0xFE, 'h', 0, 0xE9, 0}, "h\xC3\xA9", E::Utf16LittleEndian},
        {{0xFE, 0xFF, 0, 'h', 0, 0xE9}, "h\xC3\xA9", E::Utf16BigEndian},
        // A surrogate pair (U+1F600) and an unpaired surrogate.
        {{0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE, 0x3D, 0xD8}, "\xF0\x9F\x98\x80\xEF\xBF\xBD", E::Utf16LittleEndian},
        {{'h', 0xE9}, "h\xC3\xA9", E::Latin1},
        {{}, "", E::Utf8},
    };
    for (const auto& c : cases) {
        E detected{};
        EXPECT_EQ(TextEncoding::decode(c.bytes, &detected), c.text);
        EXPECT_EQ(detected, c.encoding);
    }
}

TEST(TextEncoding, ValidatesUtf8Strictly) {
    EXPECT_TRUE(TextEncoding::isValidUtf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
    for (const char* bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3", "\x80"})
        EXPECT_FALSE(TextEncoding::isValidUtf8(bad)) << bad;
    EXPECT_EQ(TextEncoding::lossyUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

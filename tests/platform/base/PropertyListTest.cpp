/*
 * Exercises reading and writing of property lists in the binary and XML formats. One sample value
 * with many types goes through round trips, truncation and random damage, and two builders
 * assemble binary lists byte by byte for shapes that a writer would not produce, such as cycles.
 * Results carry either a value or an error, so the tests check for success before they look at the
 * value. The rest covers files on disk and long collections.
 */
#include <gtest/gtest.h>

#include <random>

#include "base/FileManager.h"
#include "base/PropertyList.h"
#include "base/TextEncoding.h"
#include "support/TempDir.h"

using namespace base;

namespace {

// Picks values at the edges of the formats: an integer beyond 32 bits, the smallest 64-bit one,
// fractional dates, empty containers, and text with a two-byte UTF-8 character and the characters
// XML has to escape.
Value sampleValue() {
    ValueDictionary inner{{"flag", Value(false)}, {"name", Value("inner \xC3\xA9 <&>")}};
    return Value(ValueDictionary{
        {"text", Value("hello")},
        {"empty", Value("")},
        {"negative", Value(-5)},
        {"big", Value(std::int64_t{1} << 40)},
        {"min", Value(std::numeric_limits<std::int64_t>::min())},
        {"real", Value(1.25)},
        {"yes", Value(true)},
        {"date", Value(Date::fromTimeIntervalSince1970(1700000000.5))},
        {"oldDate", Value(Date::fromTimeIntervalSince1970(631152000.25))}, // before 2001
        {"data", Value(Data{0, 1, 2, 255})},
        {"list", Value(ValueArray{Value(1), Value("two"), Value(ValueArray{}), Value(inner)})},
        {"dict", Value(inner)},
    });
}

// A binary list built by hand: header, objects, offset table, trailer.
Data binaryList(const std::vector<Data>& objects, std::uint8_t refSize, std::uint64_t top = 0) {
    Data out = dataFromString("bplist00");
    std::vector<std::uint64_t> offsets;
    for (const auto& object : objects) {
        // Offsets count from the start of the data, so the first object, right after the eight
        // header bytes, is at 8.
        offsets.push_back(out.size());
        out.insert(out.end(), object.begin(), object.end());
    }
    std::uint64_t table = out.size();
    auto putBig = [&](std::uint64_t v, int bytes) {
        // Writes the highest byte first: 0x0102 in 4 bytes becomes 00 00 01 02.
        for (int i = bytes - 1; i >= 0; --i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    for (auto offset : offsets)
        putBig(offset, 4);
    // The trailer is 32 bytes: six zeros, the offset size (4, matching the table above), the
    // reference size, then the object count, the top object and the table's position in 8 bytes
    // each. A reader finds everything else from here.
    out.insert(out.end(), 6, 0);
    out.push_back(4);
    out.push_back(refSize);
    putBig(objects.size(), 8);
    putBig(top, 8);
    putBig(table, 8);
    return out;
}

Data arrayObject(const std::vector<std::uint64_t>& refs, std::uint8_t refSize) {
    Data object;
    // A count below 15 fits in the low four bits of the marker, so references {1, 2} of one byte
    // each give A2 01 02. The value 15 means that the count follows as an integer object, here of
    // one byte, so this builder handles at most 255 references.
    if (refs.size() < 15) {
        object.push_back(static_cast<std::uint8_t>(0xA0 | refs.size()));
    } else {
        object = {0xAF, 0x10, static_cast<std::uint8_t>(refs.size())};
    }
    for (auto ref : refs) {
        for (int i = refSize - 1; i >= 0; --i)
            object.push_back(static_cast<std::uint8_t>(ref >> (8 * i)));
    }
    return object;
}

} // namespace

TEST(PropertyList, RoundTripsEveryTypeInBothFormats) {
    Value value = sampleValue();
    for (auto format : {PropertyListFormat::Binary, PropertyListFormat::Xml}) {
        auto data = PropertyList::write(value, format);
        ASSERT_TRUE(data) << data.error().debugDescription();
        // Starts value-initialized, and the read has to set it to the format it recognized from
        // the data.
        PropertyListFormat detected{};
        auto back = PropertyList::read(*data, &detected);
        ASSERT_TRUE(back) << back.error().debugDescription();
        EXPECT_EQ(detected, format);
        if (format == PropertyListFormat::Binary) {
            EXPECT_EQ(*back, value) << back->debugDescription();
        } else {
            // XML dates carry whole seconds.
            Value expected = value;
            (*expected.asDictionary())["date"] = Value(Date::fromTimeIntervalSince1970(1700000000));
            (*expected.asDictionary())["oldDate"] = Value(Date::fromTimeIntervalSince1970(631152000));
            EXPECT_EQ(*back, expected) << back->debugDescription();
        }
    }
}

TEST(PropertyList, RefusesValuesAListCannotHold) {
    // Covers null at the root and inside both containers, NUL and invalid UTF-8 in text, NUL in a
    // key, and a date tens of thousands of years ahead. The explicit lengths keep the NUL, where a
    // plain C string would end.
    const Value bad[] = {
        Value(),
        Value(ValueArray{Value(1), Value()}),
        Value(ValueDictionary{{"k", Value()}}),
        Value(std::string("a\0b", 3)),
        Value("\xFF\xFE"),
        Value(ValueDictionary{{std::string("k\0", 2), Value(1)}}),
        Value(Date::fromTimeIntervalSince1970(1e12)),
    };
    for (const auto& value : bad) {
        auto data = PropertyList::write(value);
        ASSERT_FALSE(data) << value.debugDescription();
        EXPECT_TRUE(data.error().is(kCocoaErrorDomain, kPropertyListWriteInvalidError));
    }
}

TEST(PropertyList, BrokenInputGivesErrors) {
    auto binary = PropertyList::write(sampleValue(), PropertyListFormat::Binary);
    ASSERT_TRUE(binary);
    // Tries each shorter length from 0 up. The binary trailer is found from the end, so every cut
    // makes the reader take other bytes for it.
    for (std::size_t cut = 0; cut < binary->size(); ++cut) {
        auto result = PropertyList::read(ByteView(binary->data(), cut));
        EXPECT_FALSE(result) << "binary cut at " << cut;
    }

    // Includes elements closed in the wrong order or not at all, an unclosed comment, and NUL
    // written as a decimal and as a hexadecimal character reference.
    const char* broken[] = {
        "",
        "not a plist at all",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>",
        "<plist><dict><key>a</key><string>x</dict></plist>",
        "<plist><array><string>x</string></plist>",
        "<plist><string>a&#0;b</string></plist>",
        "<plist><dict><key>a&#x000;</key><true/></dict></plist>",
        "<plist><!-- unterminated <array></array></plist>",
        "bplist00",
    };
    for (const char* text : broken) {
        auto result = PropertyList::read(byteView(text));
        ASSERT_FALSE(result) << text;
        EXPECT_TRUE(result.error().is(kCocoaErrorDomain, kPropertyListReadCorruptError)) << text;
    }
    using namespace std::string_literals;
    // The s suffix builds a string that keeps the NUL in the middle; as a plain literal the text
    // would end there and fail for being cut short.
    EXPECT_FALSE(PropertyList::read(byteView("<plist><string>a\0b</string></plist>"s)));
    // A binary string object holding NUL: "a\0".
    EXPECT_FALSE(PropertyList::read(binaryList({{0x52, 'a', 0}}, 1)));
    // The same layout without the NUL is read, which shows that the refusal above is due to the
    // NUL and not to the builder.
    EXPECT_EQ(*PropertyList::read(binaryList({{0x52, 'a', 'b'}}, 1)), Value("ab"));
}

TEST(PropertyList, InvalidUtf8InKeysAndTextIsReplaced) {
    using namespace std::string_literals;
    // EF BF BD is U+FFFD, the replacement character, in UTF-8.
    const std::string replaced = "User\xEF\xBF\xBD";
    auto xml = PropertyList::readDictionary(
        byteView("<plist><dict><key>User\xff</key><string>a\xc3</string></dict></plist>"s));
    // FF cannot occur in UTF-8, and C3 opens a two-byte sequence whose second byte is absent. Each
    // becomes one replacement character, and the rest of the text is kept.
    ASSERT_TRUE(xml) << xml.error().debugDescription();
    ASSERT_EQ(xml->size(), 1u);
    EXPECT_EQ(xml->begin()->first, replaced);
    EXPECT_EQ(xml->begin()->second, Value("a\xEF\xBF\xBD"));

    // A binary dictionary {"User\xff": "v"}: dictionary, key, value.
    auto binary = PropertyList::readDictionary(
        binaryList({{0xD1, 0x01, 0x02}, {0x55, 'U', 's', 'e', 'r', 0xFF}, {0x51, 'v'}}, 1));
    ASSERT_TRUE(binary) << binary.error().debugDescription();
    ASSERT_EQ(binary->size(), 1u);
    // For the binary form the test asks only that the key is valid UTF-8 and still begins with
    // "User", not which replacement is used.
    EXPECT_TRUE(TextEncoding::isValidUtf8(binary->begin()->first));
    EXPECT_EQ(binary->begin()->first.rfind("User", 0), 0u);
}

TEST(PropertyList, WrongRootTypeIsAnErrorForDictionaryReads) {
    auto array = PropertyList::write(Value(ValueArray{Value(1)}));
    ASSERT_TRUE(array);
    // The data itself is a valid list, so the plain read succeeds and only the dictionary read
    // fails.
    EXPECT_TRUE(PropertyList::read(*array));
    auto dict = PropertyList::readDictionary(*array);
    ASSERT_FALSE(dict);
    EXPECT_NE(dict.error().failureReason().find("not a dictionary"), std::string::npos);
}

TEST(PropertyList, RefusesCyclesDeepNestingAndSharedObjectExplosions) {
    // An array that contains itself.
    EXPECT_FALSE(PropertyList::read(binaryList({arrayObject({0}, 1)}, 1)));
    // A reference past the object table.
    EXPECT_FALSE(PropertyList::read(binaryList({arrayObject({5}, 1)}, 1)));

    // 600 nested arrays.
    std::vector<Data> chain;
    // Object i refers to object i + 1, and the integer added last ends the chain. References take
    // two bytes because the indexes go past 255.
    for (std::uint64_t i = 0; i < 600; ++i)
        chain.push_back(arrayObject({i + 1}, 2));
    chain.push_back({0x10, 0x01});
    EXPECT_FALSE(PropertyList::read(binaryList(chain, 2)));

    // 40 levels, each referring twice to the next: 2^40 nodes once expanded.
    std::vector<Data> doubling;
    // The input has just 41 small objects, so neither its size nor its depth gives it away. The
    // reader has to count nodes as it expands them and stop early.
    for (std::uint64_t i = 0; i < 40; ++i)
        doubling.push_back(arrayObject({i + 1, i + 1}, 1));
    doubling.push_back({0x10, 0x01});
    auto exploded = PropertyList::read(binaryList(doubling, 1));
    ASSERT_FALSE(exploded);
    EXPECT_NE(exploded.error().failureReason().find("too many"), std::string::npos);

    // Moderate sharing is fine.
    std::vector<Data> shared;
    // Eight levels expand to 1 + 2 + 4 + ... + 256 = 511 nodes, which has to stay within the
    // limit.
    for (std::uint64_t i = 0; i < 8; ++i)
        shared.push_back(arrayObject({i + 1, i + 1}, 1));
    shared.push_back({0x10, 0x07});
    auto ok = PropertyList::read(binaryList(shared, 1));
    ASSERT_TRUE(ok) << ok.error().debugDescription();

    // 300 is refused by the depth limit alone, while 100000 would also exhaust the stack of a
    // parser that recursed before checking.
    for (int depth : {300, 100000}) {
        std::string xml = "<plist>";
        for (int i = 0; i < depth; ++i)
            xml += "<array>";
        for (int i = 0; i < depth; ++i)
            xml += "</array>";
        xml += "</plist>";
        EXPECT_FALSE(PropertyList::read(byteView(xml))) << depth;
    }
    // Each round opens one level and puts an empty array beside the next, so 100 arrays nest only
    // 51 deep. A limit on depth must not count siblings.
    std::string shallow = "<plist>";
    for (int i = 0; i < 50; ++i)
        shallow += "<array><array/>";
    for (int i = 0; i < 50; ++i)
        shallow += "</array>";
    shallow += "</plist>";
    EXPECT_TRUE(PropertyList::read(byteView(shallow)));
}

TEST(PropertyList, RandomlyDamagedInputNeverCrashes) {
    // The fixed seed makes each run damage the same bytes, so a failure can be repeated.
    std::mt19937 random(1234);
    for (auto format : {PropertyListFormat::Binary, PropertyListFormat::Xml}) {
        Data original = *PropertyList::write(sampleValue(), format);
        for (int round = 0; round < 3000; ++round) {
            Data damaged = original;
            // Changes one to four bytes, and in about half the rounds also cuts the data to a
            // shorter length, possibly 0.
            int changes = 1 + static_cast<int>(random() % 4);
            for (int k = 0; k < changes; ++k)
                damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
            if (random() % 2)
                damaged.resize(random() % damaged.size());
            auto result = PropertyList::read(damaged);
            // Some damage still leaves a readable list, so success is allowed; a failure must come
            // with a description.
            if (!result) {
                EXPECT_FALSE(result.error().localizedDescription().empty());
            }
        }
    }
}

TEST(PropertyList, FilesAreWrittenAtomicallyAndErrorsNameThePath) {
    testsupport::TempDir dir;
    auto path = dir / "settings.plist";
    ASSERT_TRUE(PropertyList::writeFile(sampleValue(), path, PropertyListFormat::Xml));
    auto back = PropertyList::readDictionaryFile(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->at("text"), Value("hello"));
    // Only the file itself is left: no temporary files.
    EXPECT_EQ(*FileManager::contentsOfDirectory(dir.path()), std::vector<std::string>{"settings.plist"});

    auto missing = PropertyList::readFile(dir / "missing.plist");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), kFileReadNoSuchFileError);
    // The path is compared in full, since the caller learns from the error which file failed.
    EXPECT_EQ(missing.error().userInfo(kFilePathErrorKey), (dir / "missing.plist").string());

    // Here the file opens and the parser fails, and that error must carry the path as well.
    testsupport::writeFile(dir / "broken.plist", "<plist><dict>");
    auto broken = PropertyList::readFile(dir / "broken.plist");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().userInfo(kFilePathErrorKey), (dir / "broken.plist").string());
}

TEST(PropertyList, LongArraysAndDictionariesReadWholeAndInOrder) {
    // Long enough that reading items by position (which walks the binary
    // parser's list from its start each time) would take minutes; the
    // benchmark bench_property_list shows the reading stays linear.
    constexpr std::int64_t kCount = 100'000;
    ValueArray numbers;
    ValueDictionary named;
    for (std::int64_t i = 0; i < kCount; ++i) {
        // The numbers run from -7 in steps of 3, so a dropped or swapped item changes the
        // comparison. Every second index also adds a dictionary entry, 50,000 in all.
        numbers.emplace_back(i * 3 - 7);
        if (i % 2 == 0)
            named.emplace("key" + std::to_string(i), Value(ValueArray{Value(i), Value(std::to_string(i))}));
    }
    const Value value(ValueDictionary{{"numbers", Value(numbers)}, {"named", Value(named)}});
    for (auto format : {PropertyListFormat::Binary, PropertyListFormat::Xml}) {
        auto data = PropertyList::write(value, format);
        ASSERT_TRUE(data) << data.error().debugDescription();
        auto back = PropertyList::read(*data);
        ASSERT_TRUE(back) << back.error().debugDescription();
        // Compares inside EXPECT_TRUE, so a failure prints the format name and not two huge
        // values.
        EXPECT_TRUE(*back == value) << (format == PropertyListFormat::Binary ? "binary" : "xml");
    }
}

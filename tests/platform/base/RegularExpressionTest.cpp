#include <string>

#include <gtest/gtest.h>

#include "base/RegularExpression.h"
#include "base/Unicode.h"

using base::RegularExpression;
using base::TextRange;

namespace {

RegularExpression compile(const std::string& pattern, unsigned options = 0) {
    auto r = RegularExpression::create(pattern, options);
    EXPECT_TRUE(r.ok()) << pattern;
    return std::move(r).value();
}

} // namespace

TEST(RegularExpressionTest, InvalidPatternsAreErrors) {
    for (const char* pattern : {"(", "[a-", "a{2,1}", "*x", "(?<name", "\\"}) {
        auto r = RegularExpression::create(pattern);
        ASSERT_FALSE(r.ok()) << pattern;
        EXPECT_EQ(r.error().domain(), RegularExpression::kErrorDomain);
    }
}

TEST(RegularExpressionTest, CapturesInUTF16AndByteOffsets) {
    // "Größe" has ß and ö (2 bytes, 1 unit each); the emoji is 4 bytes, 2 units.
    const std::string text = "Größe \xF0\x9F\x98\x80 id=42; Maß id=7";
    const auto re = compile("id=(\\d+)(x)?");
    const auto all = re.matches(text);
    ASSERT_EQ(all.size(), 2u);

    const auto& first = all[0];
    ASSERT_EQ(first.numberOfRanges(), 3u);
    EXPECT_EQ(first.range(0), (TextRange{9, 5}));
    EXPECT_EQ(first.byteRange(0), (TextRange{13, 5}));
    EXPECT_EQ(first.range(1), (TextRange{12, 2}));
    EXPECT_EQ(first.group(1), "42");
    EXPECT_FALSE(first.range(2).found());
    EXPECT_FALSE(first.group(2).has_value());

    const auto& second = all[1];
    EXPECT_EQ(second.group(0), "id=7");
    EXPECT_EQ(text.substr(second.byteRange(1).location, second.byteRange(1).length), "7");
    EXPECT_EQ(base::utf8OffsetFromUTF16(text, second.range(1).location), second.byteRange(1).location);

    EXPECT_EQ(re.numberOfMatches(text), 2u);
    EXPECT_EQ(re.firstMatch(text)->group(1), "42");
    EXPECT_FALSE(re.firstMatch("no ids here"));
}

TEST(RegularExpressionTest, OptionsChangeMatching) {
    struct Case {
        const char* pattern;
        unsigned options;
        const char* text;
        size_t matches;
    };
    const Case cases[] = {
        {"hello", 0, "Hello HELLO hello", 1},
        {"hello", RegularExpression::kCaseInsensitive, "Hello HELLO hello", 3},
        {"ä", RegularExpression::kCaseInsensitive, "Ä ä", 2},
        {"a.b", 0, "a\nb", 0},
        {"a.b", RegularExpression::kDotMatchesLineSeparators, "a\nb", 1},
        {"^x$", 0, "x\nx", 0},
        {"^x$", RegularExpression::kAnchorsMatchLines, "x\nx", 2},
        {"a.c", RegularExpression::kIgnoreMetacharacters, "abc a.c", 1},
        {"foo(?=bar)", 0, "foobar foobaz", 1},
        {"x*", 0, "", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compile(c.pattern, c.options).numberOfMatches(c.text), c.matches) << c.pattern << " in " << c.text;
    }
}

TEST(RegularExpressionTest, ReplacesWithGroupReferences) {
    const auto re = compile("(\\w+)@(\\w+)", RegularExpression::kCaseInsensitive);
    EXPECT_EQ(re.stringByReplacingMatches("mail ann@host and bob@site", "$2:$1"), "mail host:ann and site:bob");
    EXPECT_EQ(re.stringByReplacingMatches("ann@host", "\\$1"), "$1");
    EXPECT_EQ(re.stringByReplacingMatches("ann@host", RegularExpression::escapedTemplate("$1 \\ cost")), "$1 \\ cost");
    // A template naming a missing group leaves the text unchanged rather than half-replaced.
    EXPECT_EQ(re.stringByReplacingMatches("ann@host", "$7"), "ann@host");
    EXPECT_EQ(compile("<b>", RegularExpression::kCaseInsensitive).stringByReplacingMatches("<B>x<b>", ""), "x");
}

TEST(RegularExpressionTest, EscapedPatternMatchesTheLiteralText) {
    const std::string outside = "a+b (c)? [d] {2} $5 ^x.y|z\\";
    const auto re = compile(RegularExpression::escapedPattern(outside));
    EXPECT_EQ(re.numberOfMatches("pre " + outside + " post"), 1u);
    EXPECT_EQ(re.numberOfMatches("aab c d"), 0u);
}

TEST(RegularExpressionTest, LazyAlternationOnAMegabyteText) {
    std::string chapter = "<body>";
    while (chapter.size() < 1024 * 1024) {
        chapter += "Zeile mit Text äöü\n\t";
    }
    chapter += "</body>";
    const auto re = compile("<body>((.|\\s)*?)</body>");
    const auto m = re.firstMatch(chapter);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->byteRange(0), (TextRange{0, chapter.size()}));
    EXPECT_EQ(m->range(0).length, base::utf16Length(chapter));
}

TEST(UnicodeTest, OffsetsBetweenUTF8AndUTF16) {
    const std::string text = "aä\xF0\x9F\x98\x80z"; // a, ä (2 bytes), 😀 (4 bytes, 2 units), z
    EXPECT_EQ(base::utf16Length(text), 5u);
    EXPECT_EQ(base::utf16FromUTF8(text).size(), 5u);
    EXPECT_EQ(base::utf8FromUTF16(base::utf16FromUTF8(text)), text);
    struct Case {
        size_t byte;
        std::optional<size_t> unit;
    };
    const Case byteToUnit[] = {{0, 0}, {1, 1}, {2, std::nullopt}, {3, 2}, {5, std::nullopt}, {7, 4}, {8, 5}, {9, std::nullopt}};
    for (const auto& c : byteToUnit) {
        EXPECT_EQ(base::utf16OffsetFromUTF8(text, c.byte), c.unit) << c.byte;
    }
    struct Back {
        size_t unit;
        std::optional<size_t> byte;
    };
    const Back unitToByte[] = {{0, 0}, {1, 1}, {2, 3}, {3, std::nullopt}, {4, 7}, {5, 8}, {6, std::nullopt}};
    for (const auto& c : unitToByte) {
        EXPECT_EQ(base::utf8OffsetFromUTF16(text, c.unit), c.byte) << c.unit;
    }
    // Invalid bytes count as one replacement character each.
    EXPECT_EQ(base::utf16Length("a\xff" "b"), 3u);
}

TEST(UnicodeTest, NormalisationFoldingAndComparison) {
    const std::string decomposed = "Cafe\xCC\x81"; // e + combining acute
    EXPECT_EQ(base::normalizedNFC(decomposed), "Caf\xC3\xA9");
    EXPECT_EQ(base::foldedString("Ärger Café", true, true), "arger cafe");
    EXPECT_EQ(base::foldedString("Ärger", true, false), "\xC3\xA4rger");
    EXPECT_EQ(base::foldedString("Ärger", false, true), "Arger");

    struct Case {
        const char* a;
        const char* b;
        bool caseInsensitive;
        bool diacriticInsensitive;
        int expected;
    };
    const Case cases[] = {
        {"abc", "abd", false, false, -1},
        {"ABC", "abc", false, false, -1},
        {"ABC", "abc", true, false, 0},
        {"résumé", "RESUME", true, false, 1},
        {"résumé", "RESUME", true, true, 0},
        {"Strasse", "STRASSE", true, true, 0},
        {"Caf\xC3\xA9", decomposed.c_str(), false, false, 1},
        {"Caf\xC3\xA9", decomposed.c_str(), true, false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::compareStrings(c.a, c.b, c.caseInsensitive, c.diacriticInsensitive), c.expected)
            << c.a << " vs " << c.b;
    }
}

TEST(UnicodeTest, LocalizedAndNaturalOrder) {
    const base::Locale de("de_DE");
    EXPECT_EQ(base::localizedCompare("Äpfel", "Birnen", de), -1); // byte order would put Ä last
    EXPECT_EQ(base::localizedCompare("apfel", "Apfel", de), -1);
    EXPECT_EQ(base::localizedCompare("file10", "file2", de), -1);
    EXPECT_EQ(base::naturalCompare("file10", "file2", de), 1);
    EXPECT_EQ(base::naturalCompare("File 2", "file 2", de), 1);
    EXPECT_EQ(base::naturalCompare("v1.9", "v1.10", base::Locale("en_US")), -1);
    EXPECT_EQ(base::naturalCompare("same", "same", de), 0);
}

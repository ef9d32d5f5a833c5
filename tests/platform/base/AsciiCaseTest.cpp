#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/AsciiCase.h"

namespace {

// Only A-Z and a-z change: every other byte, UTF-8 sequences included, stays.
TEST(AsciiCaseTest, ChangesOnlyAsciiLetters) {
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const bool upper = b >= 'A' && b <= 'Z';
        const bool lower = b >= 'a' && b <= 'z';
        EXPECT_EQ(base::asciiLowercase(c), upper ? static_cast<char>(b + 32) : c) << b;
        EXPECT_EQ(base::asciiUppercase(c), lower ? static_cast<char>(b - 32) : c) << b;
    }
    EXPECT_EQ(base::asciiLowercase("Content-Type: TEXT/Html; Ä É"), "content-type: text/html; Ä É");
    EXPECT_EQ(base::asciiUppercase("md5 0a1b\xc3\xa4"), "MD5 0A1B\xc3\xa4");
    EXPECT_EQ(base::asciiLowercase(std::string("A\0B", 3)), std::string("a\0b", 3));
}

TEST(AsciiCaseTest, EqualsIgnoringCase) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"", "", true},
        {"TRUE", "true", true},
        {"0123456789ABCDEF", "0123456789abcdef", true},
        {"true", "true ", false},
        {"\xc3\x84", "\xc3\xa4", false}, // Ä and ä: not ASCII, so not folded
        {"[", "{", false},               // 0x5B and 0x7B differ by the case bit but are not letters
        {"@", "`", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::asciiEqualsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(base::asciiEqualsIgnoringCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

} // namespace

/*
 * Parses .strings tables from text and bytes, then looks up translations through the table
 * installed for the process. parseStringsTable only returns a table or an error, while
 * setLocalizationTable installs one that localized() reads from then on. Because that table is
 * shared, the fixture empties it after every test.
 */
#include <gtest/gtest.h>

#include "base/FileManager.h"
#include "base/Localization.h"
#include "support/TempDir.h"

using namespace base;

namespace {

// Puts a byte order mark first, then each 16-bit unit in the chosen order: 0x00FC becomes 00 FC in
// big endian and FC 00 in little endian.
Data utf16(const std::u16string& text, bool bigEndian) {
    Data out = bigEndian ? Data{0xFE, 0xFF} : Data{0xFF, 0xFE};
    for (char16_t c : text) {
        std::uint8_t hi = static_cast<std::uint8_t>(c >> 8), lo = static_cast<std::uint8_t>(c & 0xFF);
        out.push_back(bigEndian ? hi : lo);
        out.push_back(bigEndian ? lo : hi);
    }
    return out;
}

// Restores an empty table after each test.
class Localization : public ::testing::Test {
protected:
    // Without this, a table left by one test would break the lookup that expects no table to be
    // loaded yet.
    void TearDown() override { setLocalizationTable(StringsTable{}); }
};

} // namespace

TEST_F(Localization, ParsesCommentsEscapesAndBareWords) {
    // In a raw string the backslashes reach the parser untouched, so the escapes below are decoded
    // by it and not by the compiler.
    const char* text = R"(/* header
   spanning lines */
// line comment
"plain" = "Plain text";
"quote" = "She said \"hi\"";   /* trailing comment */
"slash" = "back\\slash";
"lines" = "one\ntwo\tthree";
"unicode" = "caf\U00e9 \U00E9";
"emoji" = "\UD83D\UDE00";
"octal" = "\101";
"apostrophe" = "it\'s";
"multi
line key" = "value";
bare_key = "bare value";
"selfKey";
"repeated" = "first";
"repeated" = "second";
"format" = "%1$@ of %2$@";
)";
    auto table = parseStringsTable(byteView(text));
    ASSERT_TRUE(table) << table.error().debugDescription();
    // \UD83D\UDE00 is a surrogate pair that must join into the single character U+1F600, four
    // bytes in UTF-8. Octal 101 is 65, the letter A. A key without a value stands for itself, and
    // the later of two equal keys wins.
    const std::pair<const char*, const char*> expected[] = {
        {"plain", "Plain text"},
        {"quote", "She said \"hi\""},
        {"slash", "back\\slash"},
        {"lines", "one\ntwo\tthree"},
        {"unicode", "caf\xC3\xA9 \xC3\xA9"},
        {"emoji", "\xF0\x9F\x98\x80"},
        {"octal", "A"},
        {"apostrophe", "it's"},
        {"multi\nline key", "value"},
        {"bare_key", "bare value"},
        {"selfKey", "selfKey"},
        {"repeated", "second"},
        {"format", "%1$@ of %2$@"},
    };
    for (auto [key, value] : expected)
        EXPECT_EQ(table->at(key), value) << key;
    // The text holds 14 entries, two of them with the same key, so 13 must remain and nothing from
    // the comments may slip in.
    EXPECT_EQ(table->size(), std::size(expected));
}

TEST_F(Localization, ReadsUtf16WithByteOrderMarks) {
    std::u16string text = u"\"greeting\" = \"Gr\u00fc\u00dfe\";\n";
    for (bool bigEndian : {false, true}) {
        auto table = parseStringsTable(utf16(text, bigEndian));
        ASSERT_TRUE(table);
        // The literal is split because a hex escape takes every hex digit that follows, and would
        // otherwise swallow the "e".
        EXPECT_EQ(table->at("greeting"), "Gr\xC3\xBC\xC3\x9F" "e");
    }
}

TEST_F(Localization, MalformedTablesReportTheLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"\"a\" = \"b\"\n\"c\" = \"d\";", "line 2"}, // missing ";"
        {"\"a\" = \"unterminated;\n", "unterminated string"},
        {"/* open comment", "unterminated comment"},
        {"\"a\" \"b\";", "expected"},
        {"\"a\" = ;", "line 1"},
        {"\"a\" = \"\\Uzz\";", "\\U"},
    };
    for (auto [text, reason] : cases) {
        auto table = parseStringsTable(byteView(text));
        ASSERT_FALSE(table) << text;
        EXPECT_NE(table.error().failureReason().find(reason), std::string::npos)
            << text << " -> " << table.error().failureReason();
    }
}

TEST_F(Localization, LooksUpKeysAndFallsBackToTheKey) {
    // This must come before any table is set, as it checks that the key itself is returned.
    EXPECT_EQ(localized("Cancel"), "Cancel"); // no table yet
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "Localizable.strings", "\"Cancel\" = \"Abbrechen\";\n\"Empty\" = \"\";\n");
    ASSERT_TRUE(setLocalizationTable(dir / "Localizable.strings"));
    EXPECT_EQ(localized("Cancel"), "Abbrechen");
    // An empty translation counts as found; only an absent key falls back to its own text.
    EXPECT_EQ(localized("Empty"), "");
    EXPECT_EQ(localized("Missing key"), "Missing key");

    // A broken file keeps the loaded table; the error names the file.
    testsupport::writeFile(dir / "Broken.strings", "\"Cancel\" = ");
    auto broken = setLocalizationTable(dir / "Broken.strings");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().userInfo(kFilePathErrorKey), (dir / "Broken.strings").string());
    // The old translation still answers, so a table is replaced only once the new one has parsed.
    EXPECT_EQ(localized("Cancel"), "Abbrechen");
    EXPECT_FALSE(setLocalizationTable(dir / "missing.strings"));
}

TEST_F(Localization, TheShippedTableParses) {
    // Only parsing is checked here, not the presence of particular keys.
    EXPECT_TRUE(setLocalizationTable(std::filesystem::path(CORVANE_RESOURCES_DIR) / "Localizable.strings"));
}

/*
 * Checks the reader's preferences on a real defaults file in a temporary folder.
 * QuirebookUserDefaults keeps single keys, either directly or, given an identifier, inside one
 * dictionary of its own; QuirebookSettings reads and writes typed settings over the same store.
 * The tests often build a new wrapper over m_defaults to show that values live there and not in
 * the wrapper, and they read raw keys to see what was really written.
 */
#include <gtest/gtest.h>

#include <memory>

#include "base/UserDefaults.h"
#include "reader/state/QuirebookSettings.h"
#include "reader/state/QuirebookUserDefaults.h"
#include "support/TempDir.h"

namespace corvane {
namespace {

class QuirebookSettingsTest : public ::testing::Test {
protected:
    // Uses the same path on each call, so a later call opens what an earlier object saved.
    std::unique_ptr<base::UserDefaults> freshDefaults() {
        return std::make_unique<base::UserDefaults>(m_tmp.path() / "defaults.plist");
    }
    // Must stay declared before m_defaults, whose initialiser needs the folder; it is also
    // destroyed after it.
    testsupport::TempDir m_tmp;
    std::unique_ptr<base::UserDefaults> m_defaults = freshDefaults();
};

TEST_F(QuirebookSettingsTest, UnscopedDefaultsAreRegisteredNotWritten) {
    QuirebookUserDefaults store(*m_defaults, std::nullopt);
    store.registerDefaultValues({{"k", base::Value(std::int64_t{1})}});
    EXPECT_EQ(store.integerValueForKey("k"), 1);
    store.storeValueForKey(base::Value(std::int64_t{2}), "k");
    EXPECT_EQ(QuirebookUserDefaults(*m_defaults, std::nullopt).integerValueForKey("k"), 2);
    // Storing an empty value removes the 2, and the registered 1 shows through again.
    store.storeValueForKey(base::Value(), "k");
    EXPECT_EQ(QuirebookUserDefaults(*m_defaults, std::nullopt).integerValueForKey("k"), 1);
    // The old object is destroyed before the file is opened again, so that two of them do not work
    // on one file. The registered 1 is gone afterwards, as it was held in memory only.
    m_defaults.reset();
    m_defaults = freshDefaults();
    EXPECT_EQ(QuirebookUserDefaults(*m_defaults, std::nullopt).integerValueForKey("k"), 0) << "registered, not stored";

    // Values of another type read as their fallback.
    m_defaults->setStringForKey("text", "b");
    EXPECT_FALSE(QuirebookUserDefaults(*m_defaults, std::nullopt).boolValueForKey("b"));
    EXPECT_EQ(QuirebookUserDefaults(*m_defaults, std::nullopt).integerValueForKey("b"), 0);
}

TEST_F(QuirebookSettingsTest, ScopedDefaultsKeepStoredValuesAndLiveInOneDictionary) {
    QuirebookUserDefaults(*m_defaults, "book").storeValueForKey(base::Value(std::int64_t{5}), "a");
    QuirebookUserDefaults store(*m_defaults, "book");
    // The stored 5 wins over the registered 1 for "a", and "b" takes the 1. Both then sit in the
    // stored dictionary, so with an identifier defaults are written, unlike above.
    store.registerDefaultValues({{"a", base::Value(std::int64_t{1})}, {"b", base::Value(std::int64_t{1})}});
    EXPECT_EQ(store.integerValueForKey("a"), 5);
    EXPECT_EQ(store.integerValueForKey("b"), 1);
    const auto stored = m_defaults->dictionaryForKey("quirebook.userdefaults.identifier.book");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 2u);
    EXPECT_EQ(m_defaults->objectForKey("a"), base::Value()) << "nothing unscoped";
    EXPECT_EQ(QuirebookUserDefaults(*m_defaults, "other").integerValueForKey("a"), 0);
}

TEST_F(QuirebookSettingsTest, SettingsReadTheirFallbacks) {
    QuirebookSettings settings(*m_defaults, std::nullopt);
    // These are the values before registerDefaults; the audio rate goes from 0 to 1 once it has
    // run.
    EXPECT_EQ(settings.currentScrollDirection(), 3);
    EXPECT_EQ(settings.currentAudioRate(), 0);
    settings.registerDefaults();
    EXPECT_EQ(settings.currentFontFamily(), QuirebookFont::andada);
    EXPECT_EQ(settings.currentFontSize(), QuirebookFontSize::m);
    EXPECT_EQ(settings.currentAudioRate(), 1);
    EXPECT_FALSE(settings.nightMode());
    EXPECT_EQ(settings.mediaOverlayStyle(), MediaOverlayStyle::defaultStyle);

    // 7 is no known font size and reads as m. The scroll direction below is not checked in this
    // way: a stored 9 comes back as 9.
    m_defaults->setIntegerForKey(7, QuirebookSettings::kCurrentFontSize);
    EXPECT_EQ(settings.currentFontSize(), QuirebookFontSize::m);
    m_defaults->setIntegerForKey(9, QuirebookSettings::kCurrentScrollDirection);
    EXPECT_EQ(settings.currentScrollDirection(), 9);
    m_defaults->setIntegerForKey(5, QuirebookSettings::kCurrentTOCMenu);
    EXPECT_EQ(settings.currentTOCMenu(), 0) << "the contents menu has two lists";
    // The setter checks the range as well: of 0 and 1, the two valid lists, 2 becomes 0 in the
    // store.
    settings.setCurrentTOCMenu(2);
    EXPECT_EQ(m_defaults->integerForKey(QuirebookSettings::kCurrentTOCMenu), 0);
    settings.setCurrentFontFamily(QuirebookFont::raleway);
    settings.setNightMode(true);
    settings.setMediaOverlayStyle(MediaOverlayStyle::textColor);
    EXPECT_EQ(settings.currentFontFamily(), QuirebookFont::raleway);
    EXPECT_TRUE(settings.nightMode());
    EXPECT_EQ(settings.mediaOverlayStyle(), MediaOverlayStyle::textColor);
}

// A book's position cannot replace a setting of the app, whatever the
// book's file is named.
TEST_F(QuirebookSettingsTest, PositionsAreKeptUnderTheirOwnPrefix) {
    // The book gets the same name as this key. Without a prefix of its own, saving the position
    // would overwrite the string.
    m_defaults->setStringForKey("secret", "accessToken");
    QuirebookSettings settings(*m_defaults, std::nullopt);
    const base::ValueDictionary position{{"pageNumber", base::Value(std::int64_t{3})},
                                         {"pageOffsetX", base::Value(0.0)},
                                         {"pageOffsetY", base::Value(120.5)}};
    settings.setSavedBookPosition("accessToken", position);
    EXPECT_EQ(m_defaults->stringForKey("accessToken"), "secret");
    EXPECT_EQ(settings.savedBookPosition("accessToken"), position);
    // Without a book name there is no position to find.
    EXPECT_EQ(settings.savedBookPosition(std::nullopt), std::nullopt);
    // Passing no position removes the saved one, and only that: the app's own key keeps its value.
    settings.setSavedBookPosition("accessToken", std::nullopt);
    EXPECT_EQ(settings.savedBookPosition("accessToken"), std::nullopt);
    EXPECT_EQ(m_defaults->stringForKey("accessToken"), "secret");
}

} // namespace
} // namespace corvane

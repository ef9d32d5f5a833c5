#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/UserDefaults.h"
#include "reader/fonts/QuirebookFontsMenu.h"
#include "support/TempDir.h"
#include "ui/SegmentedControl.h"
#include "ui/Slider.h"

namespace corvane {
namespace {

struct RecordingTarget : QuirebookFontsMenuTarget {
    void fontsMenuChangedNightMode(bool on) override { calls.push_back(std::string("night ") + (on ? "on" : "off")); }
    void fontsMenuChangedFont(QuirebookFont font) override { calls.push_back("font " + cssClass(font)); }
    void fontsMenuChangedFontSize(QuirebookFontSize size) override { calls.push_back("size " + cssClass(size)); }
    void fontsMenuChangedScrollDirection(QuirebookScrollDirection direction) override {
        calls.push_back("direction " + std::to_string(static_cast<int>(direction)));
    }
    std::vector<std::string> calls;
};

class QuirebookFontsMenuTest : public ::testing::Test {
protected:
    std::shared_ptr<QuirebookFontsMenu> open() {
        auto menu = std::make_shared<QuirebookFontsMenu>(m_config, QuirebookSettings(m_defaults, std::nullopt), m_target);
        (void)menu->view();
        return menu;
    }
    testsupport::TempDir m_tmp;
    base::UserDefaults m_defaults{m_tmp.path() / "defaults.plist"};
    std::shared_ptr<QuirebookConfig> m_config = std::make_shared<QuirebookConfig>();
    std::shared_ptr<RecordingTarget> m_target = std::make_shared<RecordingTarget>();
};

// Opening the menu shows the settings and stores nothing: a stored default
// direction stays the default, not "vertical".
TEST_F(QuirebookFontsMenuTest, OpeningChangesNothing) {
    QuirebookSettings(m_defaults, std::nullopt).registerDefaults();
    m_defaults.setIntegerForKey(2, QuirebookSettings::kCurrentFontFamily);
    m_defaults.setBoolForKey(true, QuirebookSettings::kNightMode);
    const auto before = m_defaults.dictionaryRepresentation();
    auto menu = open();
    EXPECT_EQ(menu->modeControl()->selectedSegmentIndex(), 1);
    EXPECT_EQ(menu->familyControl()->selectedSegmentIndex(), 2);
    EXPECT_EQ(menu->sizeSlider()->value(), 2);
    EXPECT_EQ(menu->layoutControl()->selectedSegmentIndex(), 0);
    EXPECT_EQ(m_defaults.dictionaryRepresentation(), before);
    EXPECT_TRUE(m_target->calls.empty());
    EXPECT_EQ(QuirebookSettings(m_defaults, std::nullopt).currentScrollDirection(), 3) << "still the default";
}

TEST_F(QuirebookFontsMenuTest, ChangesAreStoredAndHandedOn) {
    auto menu = open();
    ASSERT_TRUE(menu->familyControl()->tapSegment(3));
    ASSERT_TRUE(menu->modeControl()->tapSegment(1));
    menu->sizeSlider()->slide(3.8);
    menu->sizeSlider()->slide(4.2); // the same step: nothing new
    ASSERT_TRUE(menu->layoutControl()->tapSegment(1));
    ASSERT_TRUE(menu->layoutControl()->tapSegment(1)); // the same layout: nothing new
    EXPECT_EQ(m_target->calls, (std::vector<std::string>{"font raleway", "night on", "size textSizeFive", "direction 1"}));
    QuirebookSettings settings(m_defaults, std::nullopt);
    EXPECT_EQ(settings.currentFontFamily(), QuirebookFont::raleway);
    EXPECT_TRUE(settings.nightMode());
    EXPECT_EQ(settings.currentFontSize(), QuirebookFontSize::xl);
    EXPECT_EQ(settings.currentScrollDirection(), 1);

    // Reopened, the menu shows what was chosen.
    auto again = open();
    EXPECT_EQ(again->familyControl()->selectedSegmentIndex(), 3);
    EXPECT_EQ(again->layoutControl()->selectedSegmentIndex(), 1);
    EXPECT_EQ(again->sizeSlider()->value(), 4);
}

TEST_F(QuirebookFontsMenuTest, LayoutOfTheStoredDirection) {
    EXPECT_EQ(QuirebookFontsMenu::layoutSegment(3, QuirebookScrollDirection::horizontal), 1);
    EXPECT_EQ(QuirebookFontsMenu::layoutSegment(3, QuirebookScrollDirection::defaultVertical), 0);
    EXPECT_EQ(QuirebookFontsMenu::layoutSegment(2, QuirebookScrollDirection::vertical), 1);
    EXPECT_EQ(QuirebookFontsMenu::layoutSegment(9, QuirebookScrollDirection::horizontal), 0);
}

} // namespace
} // namespace corvane

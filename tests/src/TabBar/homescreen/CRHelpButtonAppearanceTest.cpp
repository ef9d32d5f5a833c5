#include <gtest/gtest.h>

#include "HomeScreenTestSupport.h"
#include "TabBar/CRHelpButtonAppearance.h"
#include "app/theme/CRUITheme.h"
#include "ui/Button.h"
#include "ui/ButtonConfiguration.h"

namespace corvane {
namespace {

class CRHelpButtonAppearanceTest : public hometest::HomeScreenTest {};

TEST_F(CRHelpButtonAppearanceTest, ReadsTheSettingAndFallsBackOnWhatIsMissingOrOfAnotherType) {
    struct Case {
        const char* what;
        std::optional<base::ValueDictionary> setting;
        bool icon;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"no setting", std::nullopt, true, "Help"},
        {"text mode with a text", base::ValueDictionary{{"displayAsIcon", false}, {"helpText", std::string("Support")}},
         false, "Support"},
        {"an empty text is kept", base::ValueDictionary{{"displayAsIcon", false}, {"helpText", std::string()}}, false, ""},
        {"a Boolean stored as text counts as absent",
         base::ValueDictionary{{"displayAsIcon", std::string("false")}, {"helpText", 7}}, true, "Help"},
    };
    CRHelpButtonAppearance appearance(*preferences);
    for (const auto& c : cases) {
        preferences->setHelpButtonAppearance(c.setting);
        EXPECT_EQ(appearance.displayAsIcon(), c.icon) << c.what;
        EXPECT_EQ(appearance.helpText(), c.text) << c.what;
    }
}

TEST_F(CRHelpButtonAppearanceTest, TextModeGivesAFilledButtonInTheThemesColours) {
    preferences->setHelpButtonAppearance(
        base::ValueDictionary{{"displayAsIcon", false}, {"helpText", std::string("Support")}});
    ui::Button button;
    button.setImageForState(ui::Image::systemNamed("questionmark.circle"));
    CRHelpButtonAppearance(*preferences).customizeHelpButtonWithHelpButton(button);
    EXPECT_FALSE(button.imageForState(ui::ControlState::Normal));
    EXPECT_EQ(button.titleForState(ui::ControlState::Normal), "Support");
    ASSERT_TRUE(button.configuration());
    EXPECT_EQ(button.configuration()->style, ui::ButtonConfigurationStyle::Filled);
    EXPECT_EQ(button.configuration()->contentInsets, (ui::EdgeInsets{10, 12, 10, 12}));
    ASSERT_TRUE(themes->dayTheme()->colorForName("helpButtonBackgroundColor"));
    EXPECT_EQ(button.configuration()->baseBackgroundColor, themes->dayTheme()->colorForName("helpButtonBackgroundColor"));
    EXPECT_EQ(button.ownTintColor(), themes->dayTheme()->colorForName("helpButtonColor"));

    // After a theme switch the next call takes the new theme's colours.
    themes->setCurrentTheme(themes->nightTheme());
    CRHelpButtonAppearance(*preferences).customizeHelpButtonWithHelpButton(button);
    EXPECT_EQ(button.configuration()->baseBackgroundColor, themes->nightTheme()->colorForName("helpButtonBackgroundColor"));
    EXPECT_EQ(button.ownTintColor(), themes->nightTheme()->colorForName("helpButtonColor"));
}

TEST_F(CRHelpButtonAppearanceTest, IconModeSetsOnlyTheImageAndTint) {
    ui::Button button;
    button.setTitleForState(std::string("kept"));
    CRHelpButtonAppearance(*preferences).customizeHelpButtonWithHelpButton(button);
    EXPECT_TRUE(button.imageForState(ui::ControlState::Normal));
    EXPECT_EQ(button.titleForState(ui::ControlState::Normal), "kept");
    EXPECT_FALSE(button.configuration());
}

} // namespace
} // namespace corvane

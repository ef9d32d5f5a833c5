/*
 * Checks how a stored setting turns into a help button, first on a bare button and then in the bar
 * of a module screen. The appearance reads two entries, displayAsIcon and helpText, and replaces a
 * missing or wrongly typed one by its default: icon on, text "Help". Icon mode sets an image and
 * tint, while text mode removes the image and gives a filled, themed button. The setting must be
 * stored before the button is customised or the screen is built, as neither test expects a later
 * change to reach an existing button.
 */
#include <gtest/gtest.h>

#include "HomeScreenTestSupport.h"
#include "TabBar/CRHelpButtonAppearance.h"
#include "app/theme/CRUITheme.h"
#include "app/ui/CRCustomSplitViewController.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/ButtonConfiguration.h"
#include "ui/NavigationController.h"

namespace corvane {
namespace {

class CRHelpButtonAppearanceTest : public hometest::HomeScreenTest {};

TEST_F(CRHelpButtonAppearanceTest, ReadsTheSettingAndFallsBackOnWhatIsMissingOrOfAnotherType) {
    // The label in what is printed with a failed check, since the cases share the same two
    // expectations.
    struct Case {
        const char* what;
        std::optional<base::ValueDictionary> setting;
        bool icon;
        std::string text;
    };
    // The two entries fall back separately. In the last case both have the wrong type, a string
    // for the Boolean and the number 7 for the text, so both defaults apply. An empty string has
    // the right type and therefore stays empty.
    const std::vector<Case> cases = {
        {"no setting", std::nullopt, true, "Help"},
        {"text mode with a text", base::ValueDictionary{{"displayAsIcon", false}, {"helpText", std::string("Support")}},
         false, "Support"},
        {"an empty text is kept", base::ValueDictionary{{"displayAsIcon", false}, {"helpText", std::string()}}, false, ""},
        {"a Boolean stored as text counts as absent",
         base::ValueDictionary{{"displayAsIcon", std::string("false")}, {"helpText", 7}}, true, "Help"},
    };
    // Built once, before the first setting is stored. The cases pass only if it reads the
    // preferences at each call and not at construction.
    CRHelpButtonAppearance appearance(*preferences, themes);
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
    // Starts with an image, so that text mode has something to remove.
    button.setImageForState(ui::Image::systemNamed("questionmark.circle"));
    CRHelpButtonAppearance(*preferences, themes).customizeHelpButtonWithHelpButton(button);
    EXPECT_FALSE(button.imageForState(ui::ControlState::Normal));
    EXPECT_EQ(button.titleForState(ui::ControlState::Normal), "Support");
    ASSERT_TRUE(button.configuration());
    EXPECT_EQ(button.configuration()->style, ui::ButtonConfigurationStyle::Filled);
    EXPECT_EQ(button.configuration()->contentInsets, (ui::EdgeInsets{10, 12, 10, 12}));
    // Makes sure the theme has this colour at all; otherwise two empty values could compare equal
    // below and prove nothing.
    ASSERT_TRUE(themes->dayTheme()->colorForName("helpButtonBackgroundColor"));
    EXPECT_EQ(button.configuration()->baseBackgroundColor, themes->dayTheme()->colorForName("helpButtonBackgroundColor"));
    EXPECT_EQ(button.ownTintColor(), themes->dayTheme()->colorForName("helpButtonColor"));

    // After a theme switch the next call takes the new theme's colours.
    themes->setCurrentTheme(themes->nightTheme());
    // The same button is customised again, so the new colours have to overwrite those left by the
    // first call.
    CRHelpButtonAppearance(*preferences, themes).customizeHelpButtonWithHelpButton(button);
    EXPECT_EQ(button.configuration()->baseBackgroundColor, themes->nightTheme()->colorForName("helpButtonBackgroundColor"));
    EXPECT_EQ(button.ownTintColor(), themes->nightTheme()->colorForName("helpButtonColor"));
}

// No setting is stored here, so the default applies and the button is drawn as an icon.
TEST_F(CRHelpButtonAppearanceTest, IconModeSetsOnlyTheImageAndTint) {
    ui::Button button;
    // Set beforehand to show that icon mode leaves an existing title alone.
    button.setTitleForState(std::string("kept"));
    CRHelpButtonAppearance(*preferences, themes).customizeHelpButtonWithHelpButton(button);
    EXPECT_TRUE(button.imageForState(ui::ControlState::Normal));
    EXPECT_EQ(button.titleForState(ui::ControlState::Normal), "kept");
    EXPECT_FALSE(button.configuration());
}

// The module screens' bar, handed the appearance by the app's start-up, shows
// help as the operator configured it: the icon, or a filled text button that
// opens the help menu from the bar's help item.
TEST_F(CRHelpButtonAppearanceTest, TheModuleScreensHelpButtonShowsTheIconOrTheConfiguredText) {
    struct Case {
        const char* what;
        std::optional<base::ValueDictionary> setting;
        std::optional<std::string> text; // none: the icon
    };
    // Text mode needs a real false in displayAsIcon. The string "no" is not a Boolean and a text
    // alone says nothing about the mode, so both keep the icon; false alone gives the default text
    // "Help".
    const std::vector<Case> cases = {
        {"no setting", std::nullopt, std::nullopt},
        {"a malformed entry", base::ValueDictionary{{"displayAsIcon", std::string("no")}}, std::nullopt},
        {"a text alone keeps the icon", base::ValueDictionary{{"helpText", std::string("Support")}}, std::nullopt},
        {"text mode with a text", base::ValueDictionary{{"displayAsIcon", false}, {"helpText", std::string("Support")}},
         "Support"},
        {"text mode without a text", base::ValueDictionary{{"displayAsIcon", false}}, "Help"},
    };
    // A phone's bar, which offers help as an icon too (a tablet of the newer
    // system shows it only as a text).
    ui::Application::shared().setUserInterfaceIdiom(ui::UserInterfaceIdiom::Phone);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        preferences->setHelpButtonAppearance(c.setting);
        // Counted anew for each case, so one tap must give exactly 1.
        int menus = 0;
        CRCustomSplitViewController::Services services;
        services.themeManager = themes;
        // Asks for help in the bar of every module, so an absent button cannot come from this
        // service.
        services.displayHelpInEveryModule = [] { return true; };
        services.helpPopover = [&](const std::shared_ptr<ui::ViewController>&) {
            ++menus;
            return std::make_shared<ui::ViewController>();
        };
        services.helpButtonAppearance = std::make_shared<CRHelpButtonAppearance>(*preferences, themes);
        auto split = std::make_shared<CRCustomSplitViewController>(std::make_shared<ui::ViewController>(),
                                                                   std::make_shared<ui::ViewController>(), services);
        show(std::make_shared<ui::NavigationController>(split));
        const auto& right = split->navigationItem().rightBarButtonItems();
        // Ends the test unless there is exactly one item, since front() on an empty list is
        // undefined.
        ASSERT_EQ(right.size(), 1u);
        ASSERT_EQ(right.front(), split->helpButton());
        // Null both when the item has no custom view and when the view is not a button, so one
        // pointer tells icon mode from text mode.
        auto* shown = dynamic_cast<ui::Button*>(split->helpButton()->customView().get());
        if (!c.text) {
            EXPECT_FALSE(shown);
            ASSERT_TRUE(split->helpButton()->image());
            EXPECT_EQ(split->helpButton()->tintColor(), themes->dayTheme()->colorForName("helpButtonColor"));
            // The icon has no inner button, so the checks on title, colours and tap below do not
            // apply.
            continue;
        }
        ASSERT_TRUE(shown);
        EXPECT_FALSE(split->helpButton()->image()) << "the text alone, no icon beside it";
        EXPECT_EQ(shown->titleForState(ui::ControlState::Normal), *c.text);
        // The accessibility label has to match the visible text, including the default "Help".
        EXPECT_EQ(shown->accessibilityLabel(), *c.text);
        EXPECT_FALSE(shown->imageForState(ui::ControlState::Normal));
        ASSERT_TRUE(shown->configuration());
        EXPECT_EQ(shown->configuration()->style, ui::ButtonConfigurationStyle::Filled);
        EXPECT_EQ(shown->configuration()->baseBackgroundColor,
                  themes->dayTheme()->colorForName("helpButtonBackgroundColor"));
        // Fires the inner button's action directly, without a simulated touch. The menu is looked
        // for after the main loop has run.
        shown->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
        ui::runMainLoopUntilIdle();
        EXPECT_EQ(menus, 1);
        ASSERT_TRUE(split->presentedViewController());
        // The popover must point at the bar item, not at the button inside it, although the tap
        // arrived there.
        EXPECT_EQ(split->presentedViewController()->popoverPresentationController()->barButtonItem(),
                  split->helpButton());
    }
}

} // namespace
} // namespace corvane

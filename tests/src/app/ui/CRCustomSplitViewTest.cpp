/*
 * Exercises the split view that puts a resizable contents pane beside a details pane, together
 * with the buttons it places in the navigation bar. The fixture holds the panes and the services;
 * open() builds a split view from them inside a navigation controller, so whatever should shape it
 * has to be set before that call. The tests then drive it through its methods, through gesture
 * states or by taps on bar items. They read back the stored width, the width in force, the
 * visibility flag and the button labels, which do not always move together.
 */
#include <gtest/gtest.h>

#include "AppUiTest.h"
#include "app/ui/CRCustomSplitViewController.h"
#include "app/ui/CRHelpButtonStyling.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/NavigationController.h"
#include "ui/PanGestureRecognizer.h"
#include "ui/ScreenDriver.h"

namespace corvane {
namespace {

// A pane with no content of its own. It refers to the split view weakly, so it does not keep its
// container alive, and the getter gives null once that is gone.
class Pane : public ui::ViewController, public CRCustomPaneViewControllerProtocol {
public:
    void setSplitViewControllerDelegate(const std::weak_ptr<CRCustomSplitViewControllerProtocol>& d) override { m_d = d; }
    std::shared_ptr<CRCustomSplitViewControllerProtocol> splitViewControllerDelegate() const override { return m_d.lock(); }

private:
    std::weak_ptr<CRCustomSplitViewControllerProtocol> m_d;
};

class CRCustomSplitViewTest : public apptest::AppUiTest {
protected:
    // `idiom`: the kind of device (none: as the application says, a tablet).
    void open(ui::SizeClass horizontal = ui::SizeClass::Regular, std::optional<ui::UserInterfaceIdiom> idiom = {}) {
        auto traits = window->traitCollection();
        traits.horizontalSizeClass = horizontal;
        window->setTraitCollection(traits);
        if (idiom) ui::Application::shared().setUserInterfaceIdiom(*idiom);
        split = std::make_shared<CRCustomSplitViewController>(contents, details, services);
        show(std::make_shared<ui::NavigationController>(split));
    }
    std::vector<std::string> rightLabels() {
        std::vector<std::string> out;
        for (auto& i : split->navigationItem().rightBarButtonItems()) out.push_back(i->accessibilityLabel());
        return out;
    }
    // Plays a whole drag on the split view's own recognizer. The translation is set after Began
    // and before Changed, so that it is in place when the movement is handled. A failed assertion
    // here leaves only this helper, not the calling test.
    void pan(double startX, double dx) {
        ui::PanGestureRecognizer* p = nullptr;
        // The search runs on to the end, so with several pan recognizers the last one is used.
        for (auto& g : split->view()->gestureRecognizers())
            if (auto* found = dynamic_cast<ui::PanGestureRecognizer*>(g.get())) p = found;
        ASSERT_TRUE(p);
        p->update(ui::GestureState::Began, {startX, 100});
        p->setTranslation({dx, 0});
        p->update(ui::GestureState::Changed, {startX + dx, 100});
        p->update(ui::GestureState::Ended, {startX + dx, 100});
    }

    CRCustomSplitViewController::Services services;
    std::shared_ptr<Pane> contents = std::make_shared<Pane>(), details = std::make_shared<Pane>();
    std::shared_ptr<CRCustomSplitViewController> split;
};

// At the default width of 220 the details pane starts where the contents view ends and takes the
// rest of the width. The pane inside is 219 wide, one point less than the view that holds it.
TEST_F(CRCustomSplitViewTest, PanesAreLoadedSideBySideAndKnowTheirSplitView) {
    open();
    EXPECT_EQ(contents->parent(), split.get());
    EXPECT_EQ(contents->splitViewControllerDelegate(), split);
    EXPECT_EQ(details->splitViewControllerDelegate(), split);
    EXPECT_EQ(split->contentsView().frame().width(), 220);
    EXPECT_EQ(contents->view()->frame().width(), 219) << "a one-point seam";
    EXPECT_EQ(split->detailsView().frame().x(), 220);
    EXPECT_EQ(split->detailsView().frame().width(), split->view()->bounds().width() - 220);
    // Replacing the details pane must also detach the old one; a parent left behind would tie it
    // to a split view that no longer shows it.
    auto other = std::make_shared<Pane>();
    split->showDetailsViewController(other);
    EXPECT_FALSE(details->parent());
    EXPECT_EQ(split->detailsViewController(), other);
}

// The limits keep 40 points free at either end: 10 becomes 40, and 100000 becomes the screen width
// less 40. The last check ties the width in force to the clamped value, not to the one asked for.
TEST_F(CRCustomSplitViewTest, WidthsAreClampedNeverRefused) {
    open();
    split->setContentsWidth(10);
    EXPECT_EQ(split->contentsWidth(), 40);
    split->setContentsWidth(100000);
    EXPECT_EQ(split->contentsWidth(), std::int64_t(ui::Application::shared().screen().bounds().width()) - 40);
    EXPECT_EQ(split->contentsViewWidthConstant(), double(split->contentsWidth()));
}

// Two widths are told apart here: contentsWidth() is the stored one and
// contentsViewWidthConstant() the one in force. Hiding sets only the second to 0. Setting 300
// again therefore has to reopen the pane although the stored number does not change; a shortcut
// for equal values would leave it closed.
TEST_F(CRCustomSplitViewTest, TheStoredWidthReopensAClosedPane) {
    open();
    split->setContentsWidth(300);
    split->hideContentsViewAnimation();
    ASSERT_EQ(split->contentsViewWidthConstant(), 0);
    EXPECT_EQ(split->contentsWidth(), 300) << "closing keeps the width";
    split->setContentsWidth(300);
    EXPECT_EQ(split->contentsViewWidthConstant(), 300);
    EXPECT_EQ(split->contentsView().frame().width(), 300);
    split->hideContentsViewAnimation();
    split->setContentsWidthAnimated(300, true);
    // The animated variant is given time to finish before the width is read.
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(split->contentsViewWidthConstant(), 300);
}

// The pane is 220 wide, so a drag from 500 begins outside it: the start width stays at -1 and
// nothing is resized. A drag from 200 begins inside, and 220 + 80.7 = 300.7 is stored as the whole
// number 300.
TEST_F(CRCustomSplitViewTest, APanResizesOnlyWhenItBeginsInsideThePane) {
    open();
    pan(500, 80);
    EXPECT_EQ(split->contentsStartWidth(), -1);
    EXPECT_EQ(split->contentsWidth(), 220);
    pan(200, 80.7);
    EXPECT_EQ(split->contentsStartWidth(), 220);
    EXPECT_EQ(split->contentsWidth(), 300);
    split->setUserCanChangeContentsWidth(false);
    // This drag begins well inside the pane, now 300 wide, so only the switched-off permission can
    // hold the width at 300.
    pan(200, 50);
    EXPECT_EQ(split->contentsWidth(), 300);
}

// The button closes the pane to 0 while isContentsVisible() stays true, so that flag cannot be
// used to tell whether the pane has any width. The second tap opens it at 220, not at the 400 set
// before.
TEST_F(CRCustomSplitViewTest, TheButtonTogglesThePaneWithoutChangingVisibilityAndReopensAtTheDefault) {
    open();
    split->setContentsWidth(400);
    ui::ScreenDriver driver(window);
    ASSERT_TRUE(driver.tapBarItem("Contents"));
    EXPECT_EQ(split->contentsViewWidthConstant(), 0);
    EXPECT_TRUE(split->isContentsVisible());
    ASSERT_TRUE(driver.tapBarItem("Contents"));
    EXPECT_EQ(split->contentsViewWidthConstant(), 220);
}

// In a compact window the swipes do change the visibility flag, unlike the button in the test
// above. An open pane covers the whole width of the view instead of the default 220.
TEST_F(CRCustomSplitViewTest, InACompactWindowSwipesOpenTheFullWidthAndCloseToZero) {
    open(ui::SizeClass::Compact);
    split->handleLeftSwipe();
    EXPECT_FALSE(split->isContentsVisible());
    EXPECT_EQ(split->contentsViewWidthConstant(), 0);
    split->handleRightSwipe();
    EXPECT_TRUE(split->isContentsVisible());
    EXPECT_EQ(split->contentsViewWidthConstant(), split->view()->bounds().width());
    // Switching the action off blocks the swipe as well as the button, so the pane stays visible
    // after the left swipe.
    split->setIsContentsActionEnabled(false);
    split->handleLeftSwipe();
    EXPECT_TRUE(split->isContentsVisible());
    EXPECT_FALSE(split->showContentsButton()->isEnabled());
}

// The pane is visible after opening, so assigning true changes nothing and the completion is not
// called. A caller must not put work there that has to happen in either case. Assigning false is a
// real change: the completion runs once and the width goes to 0.
TEST_F(CRCustomSplitViewTest, AssigningTheCurrentVisibilityRunsNoAnimationAndNoCompletion) {
    open();
    int completions = 0;
    split->assignIsContentsVisibleWithCompletionHandler(true, [&] { ++completions; });
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(completions, 0);
    split->assignIsContentsVisibleWithCompletionHandler(false, [&] { ++completions; });
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(split->contentsViewWidthConstant(), 0);
}

// Extra buttons come after the default ones while they supplement them and stand alone once that
// is switched off.
TEST_F(CRCustomSplitViewTest, RightButtonsSupplementOrReplaceTheDefaults) {
    services.displayHelpInEveryModule = [] { return true; };
    services.brightnessPopover = [] { return std::make_shared<ui::ViewController>(); };
    services.favoritesPopover = [] { return std::make_shared<ui::ViewController>(); };
    services.helpPopover = [](const auto&) { return std::make_shared<ui::ViewController>(); };
    open(ui::SizeClass::Regular, ui::UserInterfaceIdiom::Phone);
    EXPECT_EQ(rightLabels(), (std::vector<std::string>{"Brightness", "Favorites", "Help"}));
    auto extra = ui::BarButtonItem::withTitle("Sort");
    extra->setAccessibilityLabel("Sort");
    split->setRightBarButtons({extra});
    EXPECT_EQ(rightLabels(), (std::vector<std::string>{"Brightness", "Favorites", "Help", "Sort"}));
    split->setRightItemsSupplementDefaultButtons(false);
    // The buttons are assigned again after the flag was changed; the result is checked only for
    // this order.
    split->setRightBarButtons({extra});
    EXPECT_EQ(rightLabels(), std::vector<std::string>{"Sort"});
}

TEST_F(CRCustomSplitViewTest, TheBrightnessAndFavoritesButtonsAreThereOnlyWithTheirPopovers) {
    open(ui::SizeClass::Regular, ui::UserInterfaceIdiom::Phone);
    EXPECT_EQ(rightLabels(), std::vector<std::string>{}) << "no popovers: no buttons that open nothing";

    int made = 0;
    // The first split view was built with the old panes, so the second one gets its own.
    contents = std::make_shared<Pane>();
    details = std::make_shared<Pane>();
    services.brightnessPopover = [&] {
        ++made;
        return std::make_shared<ui::ViewController>();
    };
    services.favoritesPopover = [] { return std::make_shared<ui::ViewController>(); };
    open(ui::SizeClass::Regular, ui::UserInterfaceIdiom::Phone);
    EXPECT_EQ(rightLabels(), (std::vector<std::string>{"Brightness", "Favorites"}));
    ui::ScreenDriver driver(window);
    ASSERT_TRUE(driver.tapBarItem("Brightness"));
    ui::runMainLoopUntilIdle();
    // The pop-over opened from a bar button is remembered by the split view, unlike the help menu
    // in the next test.
    auto* shown = split->displayedPopoverController();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->modalPresentationStyle(), ui::ModalPresentationStyle::Popover);
    EXPECT_EQ(shown->popoverPresentationController()->barButtonItem(), split->brightnessButton());
    // One tap makes one pop-over; making another while the bar was built would raise the count.
    EXPECT_EQ(made, 1);
}

// The operator's setting decides whether the module screens offer help; a
// change shows the next time the screen appears. The menu is made for the
// split view, shown from the help button and not kept as the bar's popover.
TEST_F(CRCustomSplitViewTest, TheHelpButtonFollowsTheSettingAndOpensTheHelpMenuForItsScreen) {
    bool displayHelp = false;
    // Kept as raw pointers because they are only compared with the split view, so the record does
    // not extend the life of a parent.
    std::vector<ui::ViewController*> parents;
    services.displayHelpInEveryModule = [&] { return displayHelp; };
    services.favoritesPopover = [] { return std::make_shared<ui::ViewController>(); };
    services.helpPopover = [&](const std::shared_ptr<ui::ViewController>& parent) {
        parents.push_back(parent.get());
        return std::make_shared<ui::ViewController>();
    };
    open(ui::SizeClass::Regular, ui::UserInterfaceIdiom::Phone);
    EXPECT_EQ(rightLabels(), std::vector<std::string>{"Favorites"}) << "the setting off: no help button";

    displayHelp = true;
    // The callback reads displayHelp by reference, and this call stands for the screen appearing
    // again, which is when the new value is picked up.
    split->viewWillAppear(false);
    EXPECT_EQ(rightLabels(), (std::vector<std::string>{"Favorites", "Help"}));
    ui::ScreenDriver driver(window);
    ASSERT_TRUE(driver.tapBarItem("Help"));
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(parents, std::vector<ui::ViewController*>{split.get()});
    auto* shown = split->presentedViewController();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->modalPresentationStyle(), ui::ModalPresentationStyle::Popover);
    EXPECT_EQ(shown->popoverPresentationController()->barButtonItem(), split->helpButton());
    EXPECT_FALSE(split->displayedPopoverController());

    displayHelp = false;
    split->viewWillAppear(false);
    EXPECT_EQ(rightLabels(), std::vector<std::string>{"Favorites"});

    // The setting on but no help menu handed down: no button that opens nothing.
    displayHelp = true;
    services.helpPopover = nullptr;
    contents = std::make_shared<Pane>();
    details = std::make_shared<Pane>();
    open(ui::SizeClass::Regular, ui::UserInterfaceIdiom::Phone);
    EXPECT_EQ(rightLabels(), std::vector<std::string>{"Favorites"});
}

// Help shown as an icon or as the operator's text.
class HelpStyle : public CRHelpButtonStyling {
public:
    explicit HelpStyle(bool icon) : m_icon(icon) {}
    bool displayAsIcon() const override { return m_icon; }
    std::optional<ui::Image> helpIcon() const override { return std::nullopt; }
    std::optional<ui::Color> tintColor() const override { return std::nullopt; }
    // The title differs from the label "Help" on purpose: a test can tell from the word alone
    // whether help is a text button or an icon.
    void customizeHelpButtonWithHelpButton(ui::Button& button) const override {
        button.setTitleForState("Support", ui::ControlState::Normal);
    }

private:
    bool m_icon;
};

// The module bar's own buttons: a tablet of the newer system has no
// brightness button and shows help only as a text, whatever the operator
// chose for the module screens; a phone, or a tablet of an older system,
// has the brightness button, the favourites and help by that choice.
TEST_F(CRCustomSplitViewTest, TheDefaultRightButtonsFollowTheDeviceTheSystemAndTheHelpStyle) {
    using I = ui::UserInterfaceIdiom;
    struct Case {
        I idiom;
        const char* system;
        bool helpAsIcon;
        bool helpEverywhere;
        std::vector<std::string> buttons;
        ui::SizeClass width = ui::SizeClass::Regular;
    };
    // The list called older is simply the one without help; phone rows use it too, when help is
    // not wanted in every module.
    const std::vector<std::string> all = {"Brightness", "Favorites", "Help"}, older = {"Brightness", "Favorites"};
    const std::vector<std::string> favourites = {"Favorites"}, withHelp = {"Favorites", "Support"};
    // On a tablet with 18.0 or 18.2 the helpEverywhere value makes no difference: help as an icon
    // gives no help button in either case, and help as a text gives "Support" even when the
    // setting is off. On the phone, and on a tablet with 17.5, the setting decides whether help is
    // there at all, and the style only how it looks.
    const Case cases[] = {
        {I::Pad, "18.0", true, true, favourites},   {I::Pad, "18.0", true, false, favourites},
        {I::Pad, "18.0", false, true, withHelp},    {I::Pad, "18.2", false, false, withHelp},
        {I::Phone, "18.0", true, true, all},        {I::Phone, "18.0", true, false, older},
        {I::Phone, "18.0", false, true, {"Brightness", "Favorites", "Support"}},
        {I::Phone, "18.0", false, false, older},    {I::Pad, "17.5", true, true, all},
        {I::Pad, "17.5", false, false, older},
        // A tablet's narrow window is still a tablet's.
        {I::Pad, "18.0", true, true, favourites, ui::SizeClass::Compact},
    };
    services.brightnessPopover = [] { return std::make_shared<ui::ViewController>(); };
    services.favoritesPopover = [] { return std::make_shared<ui::ViewController>(); };
    services.helpPopover = [](const auto&) { return std::make_shared<ui::ViewController>(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.idiom == I::Pad ? "tablet" : "phone") + " " + c.system +
                     (c.helpAsIcon ? ", help as an icon" : ", help as a text") +
                     (c.helpEverywhere ? ", help in every module" : ""));
        // Version, style and setting are all in place before open() builds the bar for this row.
        ui::Application::shared().setSystemVersion(c.system);
        services.displayHelpInEveryModule = [on = c.helpEverywhere] { return on; };
        services.helpButtonAppearance = std::make_shared<HelpStyle>(c.helpAsIcon);
        contents = std::make_shared<Pane>();
        details = std::make_shared<Pane>();
        open(c.width, c.idiom);
        std::vector<std::string> shown;
        for (auto& item : split->navigationItem().rightBarButtonItems()) {
            // A text button sits in the bar item as a custom view and is read by its title. Items
            // without such a button are read by their accessibility label, so "Support" and "Help"
            // in the expected lists mean different kinds of item.
            auto* text = dynamic_cast<ui::Button*>(item->customView().get());
            shown.push_back(text ? text->titleForState(ui::ControlState::Normal).value_or("") : item->accessibilityLabel());
        }
        EXPECT_EQ(shown, c.buttons);
    }
}

TEST_F(CRCustomSplitViewTest, APopoverFromAButtonReplacesTheLastAndDismissesOnlyItsOwn) {
    int made = 0;
    services.favoritesPopover = [&] {
        ++made;
        return std::make_shared<ui::ViewController>();
    };
    open();
    ui::ScreenDriver driver(window);
    ASSERT_TRUE(driver.tapBarItem("Favorites"));
    ui::runMainLoopUntilIdle();
    auto* shown = split->displayedPopoverController();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->modalPresentationStyle(), ui::ModalPresentationStyle::Popover);
    EXPECT_EQ(shown->popoverPresentationController()->barButtonItem(), split->favoritesButton());
    // Choosing a favourite must close the pop-over by itself, without a tap elsewhere.
    split->favoritesViewControllerDidSelectFavorite();
    ui::runMainLoopUntilIdle();
    EXPECT_FALSE(split->presentedViewController());
    split->dismissPopover(); // nothing shown: nothing happens
    ui::runMainLoopUntilIdle();
    // With no pop-over open, a dismissal must not take the split view itself off the screen.
    EXPECT_TRUE(split->isVisible());
    EXPECT_EQ(made, 1);
}

} // namespace
} // namespace corvane

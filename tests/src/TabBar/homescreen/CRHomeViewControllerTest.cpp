/*
 * Drives the home screen through its layouts, its toolbar, the services it calls and its release.
 * Each test opens a screen for a given window width and set of traits, then toggles a section,
 * taps a button or changes the store, the preferences or the link, and reads the layout values and
 * controls afterwards. Changes that reach the screen by observation need the main loop to run
 * before they can be checked, while toggles and layout passes take effect at once. The closing
 * tests check that neither the screen nor what it opened outlives its owner.
 */
#include <gtest/gtest.h>

#include "HomeScreenTestSupport.h"
#include "TabBar/CRHomeViewController.h"
#include "TabBar/CRMessageCenterViewController.h"
#include "TabBar/CRNewContentView.h"
#include "app/ui/CRWidgetManagerViewController.h"
#include "app/ui/CRSharedViews.h"
#include "base/NotificationCenter.h"
#include "core/services/CRConnectionNotifications.h"
#include "news/model/Message.h"
#include "platform/ui/ScreenLifetime.h"
#include "ui/Button.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/ScreenDriver.h"
#include "ui/TableView.h"
#include "ui/TextField.h"

namespace corvane {
namespace {

class CRHomeViewControllerTest : public hometest::HomeScreenTest {
protected:
    // Builds the services, sizes the window and shows a new home screen in a navigation
    // controller. The defaults give a window 1024 wide with default traits, which the screen
    // treats as a pad in full screen.
    std::shared_ptr<CRHomeViewController> open(ui::TraitCollection traits = {}, double width = 1024) {
        CRHomeScreenServices services;
        services.preferences = preferences.get();
        services.managedObjectContext = context;
        services.center = &center;
        services.themeManager = themes;
        // Reads the fixture's flag at each call, so a test can drop the link after the screen is
        // open.
        services.isDeviceLinkUp = [this] { return linkUp; };
        services.infoValue = [](const std::string& key) -> std::optional<std::string> {
            // Only the build number has a value; any other key is answered with none.
            if (key == "CFBuildNumber") return std::string("512");
            return std::nullopt;
        };
        services.makeSettingsViewController = [this] {
            ++settingsOpened;
            return std::make_shared<ui::ViewController>();
        };
        // Runs after the defaults are in place and before the screen is made, so a test can add
        // services or replace these.
        if (configure) configure(services);
        // Frame and traits are set before the screen exists, so its first layout pass already sees
        // them.
        window->setFrame(ui::Rect(0, 0, width, 768));
        window->setTraitCollection(traits);
        auto home = std::make_shared<CRHomeViewController>(services);
        show(std::make_shared<ui::NavigationController>(home));
        return home;
    }
    static ui::TraitCollection traits(ui::UserInterfaceIdiom idiom, ui::SizeClass h, ui::SizeClass v) {
        ui::TraitCollection t;
        t.userInterfaceIdiom = idiom;
        t.horizontalSizeClass = h;
        t.verticalSizeClass = v;
        return t;
    }
    // The name of the image for the normal state, or an empty string for a button without one.
    // Tests compare these names to see that an icon changed.
    static std::string imageName(ui::Button& button) {
        auto image = button.imageForState(ui::ControlState::Normal);
        return image ? image->name() : "";
    }
    // A centre of the fixture's own, so that posted notices reach just the screens opened here.
    base::NotificationCenter center;
    // Has to be set before open() when a test wants the indicator from the start.
    bool linkUp = false;
    int settingsOpened = 0;
    // More of the services, for a test that needs them.
    std::function<void(CRHomeScreenServices&)> configure;
};

TEST(CRHomeViewControllerLinks, OpensResourcesThatContainNewsAndNoFiles) {
    // Built from empty services and never shown: the link questions below need neither.
    CRHomeViewController home(CRHomeScreenServices{});
    // The match is on "news" anywhere in the text and is case-sensitive: "newsletter" passes
    // although it is another word, "News" does not.
    for (auto [resource, opens] : std::vector<std::pair<std::string, bool>>{
             {"news", true}, {"latest/news/42", true}, {"newsletter", true}, {"News", false}, {"documents", false}})
        EXPECT_EQ(home.canOpenResource(resource), opens) << resource;
    // Filled beforehand to show that a successful call clears an error left over from an earlier
    // one.
    std::optional<base::Error> error = base::Error("x", 1, "stale");
    EXPECT_TRUE(home.openResourceWithQueryDictionary("news", {}, error));
    EXPECT_FALSE(error);
    auto file = base::URL::fromString("file:///tmp/briefing.pdf");
    ASSERT_TRUE(file);
    EXPECT_FALSE(home.canOpenFileURL(*file));
}

TEST_F(CRHomeViewControllerTest, TheMessagesIconFollowsNewMessagesInTheStore) {
    auto home = open();
    EXPECT_NE(imageName(home->messageButton()).find("message"), std::string::npos);
    // Kept for comparison: the test asks that the icon changes and later returns to this one,
    // without fixing its exact name.
    const auto none = imageName(home->messageButton());
    auto* message = context->insertNewObject<Message>(Message::kEntityName);
    message->setCrUIID(std::string("m1"));
    message->setIsNew(true);
    // The message is not saved. Processing the pending changes is what announces it, so the icon
    // follows unsaved changes too.
    context->processPendingChanges();
    ui::runMainLoopUntilIdle();
    const auto some = imageName(home->messageButton());
    EXPECT_NE(some, none) << "one new message changes the icon";
    // The message stays in the store and only stops being new, so the icon follows the new ones
    // and not the number of messages.
    message->setIsNew(false);
    context->processPendingChanges();
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(imageName(home->messageButton()), none);
}

TEST_F(CRHomeViewControllerTest, TheTestingMarkerAndTheConnectionIndicatorFollowTheSettingAndTheLinks) {
    // Set before the screen opens, as the indicator is expected to exist right after loading.
    linkUp = true;
    auto home = open();
    EXPECT_TRUE(home->testingModeLabel().isHidden());
    ASSERT_TRUE(home->isConnectedImageView());
    // With the marker hidden the indicator hangs on another view. It is remembered here so that
    // the return to it can be checked by identity.
    auto* clockAnchor = home->connectionIndicatorAnchor();
    ASSERT_NE(clockAnchor, nullptr);
    EXPECT_NE(clockAnchor, &home->testingModeLabel());

    preferences->setBoolForKey(true, CRHomeViewController::kTestingModePropertyName);
    ui::runMainLoopUntilIdle();
    EXPECT_FALSE(home->testingModeLabel().isHidden());
    EXPECT_EQ(home->connectionIndicatorAnchor(), &home->testingModeLabel()) << "beside the testing marker";

    preferences->setBoolForKey(false, CRHomeViewController::kTestingModePropertyName);
    ui::runMainLoopUntilIdle();
    EXPECT_TRUE(home->testingModeLabel().isHidden());
    EXPECT_EQ(home->connectionIndicatorAnchor(), clockAnchor) << "back beside the clock";

    // The flag drops before the notice is posted, so a screen that asks for the link state on
    // hearing it gets the new answer.
    linkUp = false;
    center.post(kTCPLostConnectionNotification);
    ui::runMainLoopUntilIdle();
    // The indicator is gone as an object, not merely hidden, which is why the test looks at the
    // pointer.
    EXPECT_FALSE(home->isConnectedImageView());
    EXPECT_EQ(home->buildNumberTextField().text(), "512");
}

TEST_F(CRHomeViewControllerTest, APhoneInLandscapeCollapsesSynchronizeAndPutsTheButtonsAtTheTrailingEdge) {
    auto home = open(traits(ui::UserInterfaceIdiom::Phone, ui::SizeClass::Compact, ui::SizeClass::Compact), 800);
    // 100 is the collapsed height of the section; the portrait layout below gives it the full 184.
    EXPECT_EQ(home->layout().synchronizeViewHeight, 100);
    EXPECT_FALSE(home->synchronizeCollapseButton().isSelected()) << "the layout pass unselects every collapse button";
    EXPECT_TRUE(home->layout().buttonsAlignedToTrailingEdge);
    EXPECT_TRUE(home->collapseButton().isHidden());

    // Turns the phone upright: only the vertical size class changes, from compact to regular. The
    // window stays 800 wide, so the new alignment comes from the traits and not from the width.
    window->setTraitCollection(traits(ui::UserInterfaceIdiom::Phone, ui::SizeClass::Compact, ui::SizeClass::Regular));
    // Called directly, so that the layout is redone before the next line reads it; no main loop
    // runs in between.
    home->traitCollectionDidChange({});
    EXPECT_EQ(home->layout().synchronizeViewHeight, 184);
    EXPECT_FALSE(home->layout().buttonsAlignedToTrailingEdge);
}

TEST_F(CRHomeViewControllerTest, TheNewsTickerToggleInAPortraitColumnHidesAndRestoresTheUpperSections) {
    auto home = open(traits(ui::UserInterfaceIdiom::Phone, ui::SizeClass::Compact, ui::SizeClass::Regular), 390);
    // In a portrait column the ticker takes the whole height: the three sections above go to 0,
    // not to their collapsed heights, and their views and collapse buttons are hidden with them.
    home->toggleNewsTickerSection();
    EXPECT_EQ(home->layout().synchronizeViewHeight, 0);
    EXPECT_EQ(home->layout().userInfoViewHeight, 0);
    EXPECT_EQ(home->layout().libraryInfoViewHeight, 0);
    EXPECT_TRUE(home->newsTickerCollapseButton().isSelected());
    EXPECT_TRUE(home->synchronizeView().isHidden());
    EXPECT_TRUE(home->userInfoCollapseButton().isHidden());

    // The second toggle brings back the full heights 184, 61 and 119, so no section stays at 0.
    home->toggleNewsTickerSection();
    EXPECT_EQ(home->layout().synchronizeViewHeight, 184);
    EXPECT_EQ(home->layout().userInfoViewHeight, 61);
    EXPECT_EQ(home->layout().libraryInfoViewHeight, 119);
    EXPECT_FALSE(home->newsTickerCollapseButton().isSelected());
    EXPECT_FALSE(home->synchronizeView().isHidden());
}

TEST_F(CRHomeViewControllerTest, SectionTogglesCollapseAndTheNextLayoutPassRestores) {
    auto home = open();
    // The user and library sections shrink from 61 and 119 to 40 each, the synchronize section
    // from 184 to 100: what remains is a collapsed section, not an empty one.
    home->toggleUserInfoSection();
    home->toggleLibraryInfoSection();
    home->toggleSynchronizeSection();
    EXPECT_EQ(home->layout().userInfoViewHeight, 40);
    EXPECT_EQ(home->layout().libraryInfoViewHeight, 40);
    EXPECT_EQ(home->layout().synchronizeViewHeight, 100);
    EXPECT_TRUE(home->userInfoCollapseButton().isSelected());
    // Toggling one section again restores that section alone; the other two stay collapsed for the
    // checks below.
    home->toggleUserInfoSection();
    EXPECT_EQ(home->layout().userInfoViewHeight, 61);

    // On a pad in full screen the news-ticker toggle changes nothing.
    home->toggleNewsTickerSection();
    // Still the collapsed height from before: the ticker toggle neither hid this section nor
    // restored it.
    EXPECT_EQ(home->layout().synchronizeViewHeight, 100);
    // A layout pass starts from the full heights and forgets the collapsed state, so 40 becomes
    // 119, 100 becomes 184 and the button is unselected. A toggle therefore lasts only until the
    // next pass.
    home->updateLayoutForCurrentTraits();
    EXPECT_EQ(home->layout().libraryInfoViewHeight, 119);
    EXPECT_EQ(home->layout().synchronizeViewHeight, 184);
    EXPECT_FALSE(home->libraryInfoCollapseButton().isSelected());
}

TEST_F(CRHomeViewControllerTest, OnAPadInFullScreenTheToolbarFadesInAndOut) {
    auto home = open(traits(ui::UserInterfaceIdiom::Pad, ui::SizeClass::Regular, ui::SizeClass::Regular));
    EXPECT_FALSE(home->collapseButton().isHidden());
    // The closed toolbar is faded out by its alpha rather than by the hidden flag, so the alpha is
    // what shows its state here.
    EXPECT_EQ(home->settingsButton().alpha(), 0);
    EXPECT_FALSE(imageName(home->collapseButton()).empty());
    const auto closed = imageName(home->collapseButton());
    home->toggleButtonsExpanded();
    EXPECT_TRUE(home->isButtonsExpanded());
    EXPECT_EQ(home->settingsButton().alpha(), 1);
    // Opening moves both values by the same 44: the top goes from 10 to 54 and the centre of the
    // buttons from 0 to 44. Closing takes both back.
    EXPECT_EQ(home->layout().syncViewTop, 54);
    EXPECT_EQ(home->layout().buttonsCenterY, 44);
    EXPECT_NE(imageName(home->collapseButton()), closed);
    home->toggleButtonsExpanded();
    EXPECT_EQ(home->layout().syncViewTop, 10);
    EXPECT_EQ(home->layout().buttonsCenterY, 0);
    EXPECT_EQ(home->settingsButton().alpha(), 0);
}

TEST_F(CRHomeViewControllerTest, OnAPadWindowThatIsNotRegularTheStackSitsByWidth) {
    struct Case {
        double width;
        bool trailing;
        double top;
    };
    // Both windows have the same traits, so the width alone decides: at 390 the stack sits 8 below
    // the icon, at 700 it moves to the trailing edge and 44 up. Each pass opens a new screen.
    for (auto c : {Case{390, false, 8}, Case{700, true, -44}}) {
        auto home = open(traits(ui::UserInterfaceIdiom::Pad, ui::SizeClass::Compact, ui::SizeClass::Regular), c.width);
        EXPECT_EQ(home->layout().buttonsAlignedToTrailingEdge, c.trailing) << c.width;
        EXPECT_EQ(home->layout().buttonStackViewTopToCorvaneIconBottom, c.top) << c.width;
        EXPECT_TRUE(home->favoritesButton().isHidden()) << c.width;
        EXPECT_TRUE(home->collapseButton().isHidden()) << c.width;
        // There is no collapse button to open the toolbar with in such a window, so the settings
        // button has to be visible from the start.
        EXPECT_EQ(home->settingsButton().alpha(), 1) << c.width;
    }
}

TEST_F(CRHomeViewControllerTest, TheHelpButtonShowsAsTextWhenConfiguredAndIsHiddenAsAnIcon) {
    auto home = open();
    EXPECT_TRUE(home->helpButton().isHidden()) << "an icon help button is not shown in the toolbar";
    preferences->setHelpButtonAppearance(base::ValueDictionary{{"displayAsIcon", false}, {"helpText", std::string("Support")}});
    // The new appearance is applied in two steps: the first gives the button its text and insets,
    // the second lets the layout decide whether it is hidden. The test calls both itself instead
    // of waiting for the preferences to be noticed.
    home->configureToolbarButtons();
    home->updateLayoutForCurrentTraits();
    EXPECT_FALSE(home->helpButton().isHidden());
    EXPECT_EQ(home->helpButton().titleForState(ui::ControlState::Normal), "Support");
    ASSERT_TRUE(home->helpButton().configuration());
    EXPECT_EQ(home->helpButton().configuration()->contentInsets, (ui::EdgeInsets{0, 12, 0, 12}));
}

TEST_F(CRHomeViewControllerTest, TheSettingsButtonOpensTheSettingsAsAFormSheet) {
    // A compact window, because on a pad in full screen the settings button starts with an alpha
    // of 0 and would first have to be faded in.
    auto home = open(traits(ui::UserInterfaceIdiom::Pad, ui::SizeClass::Compact, ui::SizeClass::Regular), 390);
    ui::ScreenDriver driver(window);
    // Tapped through the driver and not by calling the action, so the connection between button
    // and action is tested as well.
    ASSERT_TRUE(driver.tap(home->settingsButton()).ok());
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_TRUE(home->presentedViewController());
}

// The home screen is freed with its navigation controller, also after it
// followed a new message in the store and presented the settings.
TEST_F(CRHomeViewControllerTest, IsFreedWithItsOwnerAlsoAfterPresentingTheSettings) {
    // Weak, because a strong pointer kept by the test would itself keep the screen alive and
    // defeat the check.
    std::weak_ptr<CRHomeViewController> made;
    uitest::expectFreedByItsOwner(
        *window, {"home",
                  [&] {
                      // Where the settings button shows.
                      auto home = open(traits(ui::UserInterfaceIdiom::Pad, ui::SizeClass::Compact, ui::SizeClass::Regular), 390);
                      made = home;
                      // Another root takes the place of the navigation controller that open()
                      // showed, so the window no longer keeps the screen through it.
                      window->setRootViewController(std::make_shared<ui::ViewController>());
                      return home;
                  },
                  [&](ui::ViewController&) {
                      auto home = made.lock();
                      // Makes the screen react to the store before it is released, so that a
                      // subscription that held the screen would show up.
                      auto* message = context->insertNewObject<Message>(Message::kEntityName);
                      message->setCrUIID(std::string("m1"));
                      message->setIsNew(true);
                      context->processPendingChanges();
                      ui::runMainLoopUntilIdle();
                      ASSERT_TRUE(ui::ScreenDriver(window).tap(home->settingsButton()).ok());
                      ui::runMainLoopUntilIdle();
                      EXPECT_TRUE(home->presentedViewController());
                  }});
}

// The home screen is freed with its navigation controller, also while what
// its buttons open still shows: the message center as a form sheet, the
// favourites as a popover (and embedded), the new-content overview from the
// widget pager. Each of those is freed with it.
TEST_F(CRHomeViewControllerTest, IsFreedWithItsOwnerAlsoWhileWhatItsButtonsOpenShows) {
    auto* message = context->insertNewObject<Message>(Message::kEntityName);
    message->setCrUIID(std::string("m1"));
    message->setTitle(std::string("Gate change"));
    message->setType(Message::kTypePush);
    message->setTimestampAndDayKey(base::Date::now());
    // Saved, so that the message center finds a row at {0, 0} to tap.
    ASSERT_TRUE(context->save().ok());
    // Gathers every screen the factories below hand out. The entries are weak, so that the list
    // can tell at the end whether they were freed without keeping them.
    std::vector<std::weak_ptr<ui::ViewController>> opened;
    // The factories hold local variables of this test by reference, so they may be called only
    // while the test body runs.
    configure = [&](CRHomeScreenServices& services) {
        services.makeMessageCenterView = [&]() -> std::shared_ptr<ui::ViewController> {
            // Hides the fixture's notification centre of the same name inside this lambda.
            CRMessageCenterServices center;
            center.context = context;
            center.themeManager = themes;
            center.listedMessageIDs = [] { return std::vector<std::optional<std::string>>{}; };
            center.makeMessageViewer = [](const Message&) { return std::make_shared<ui::ViewController>(); };
            auto screen = std::make_shared<CRMessageCenterViewController>(std::move(center));
            opened.push_back(screen);
            return screen;
        };
        services.makeFavoritesViewController = [&] {
            auto favorites = std::make_shared<ui::ViewController>();
            opened.push_back(favorites);
            return favorites;
        };
        services.makeWidgetManagerViewController = [&] {
            return std::make_shared<CRWidgetManagerViewController>(
                [] { return std::vector<CRWidgetManagerViewController::ModuleWidget>{}; }, themes,
                [&](std::function<void()> dismiss) -> std::shared_ptr<ui::ViewController> {
                    auto overview = CRHostingBridge::makeNewContentViewController(
                        context, [](const std::string&) { return true; }, std::move(dismiss), themes);
                    // Records the overview inside the navigation controller and not the controller
                    // around it, as the content is what could be kept alive by its own callbacks.
                    opened.push_back(overview->topViewController()->weak_from_this());
                    return overview;
                });
        };
    };
    // Where the message button shows.
    const auto compact = traits(ui::UserInterfaceIdiom::Pad, ui::SizeClass::Compact, ui::SizeClass::Regular);
    std::weak_ptr<CRHomeViewController> made;
    // Opens a home screen for one case and leaves just a weak pointer to it, so each case starts
    // with a screen of its own.
    const auto make = [&] {
        auto home = open(compact, 390);
        made = home;
        window->setRootViewController(std::make_shared<ui::ViewController>());
        return home;
    };
    // What a button does, and that it showed something over the home screen.
    const auto press = [&](void (CRHomeViewController::*action)()) {
        // The action is captured by value, because it is a parameter of press and is gone when the
        // returned lambda runs; made lives in the test body and can be held by reference.
        return [&, action](ui::ViewController&) {
            auto home = made.lock();
            ASSERT_TRUE(home);
            ((*home).*action)();
            ui::runMainLoopUntilIdle();
            // A screen may be presented by the home screen or by the navigation controller around
            // it, so either one counts.
            EXPECT_TRUE(home->presentedViewController() || home->navigationController()->presentedViewController());
        };
    };
    uitest::expectEachFreedByItsOwner(
        *window, {{"home with the message center", make,
                   [&](ui::ViewController&) {
                       auto home = made.lock();
                       ASSERT_TRUE(ui::ScreenDriver(window).tap(home->messageButton()).ok());
                       ui::runMainLoopUntilIdle();
                       auto* center = dynamic_cast<ui::NavigationController*>(home->presentedViewController());
                       ASSERT_TRUE(center);
                       auto& list = static_cast<CRMessageCenterViewController&>(*center->topViewController());
                       // Goes one step further than the other cases: a message is opened, so the
                       // release is checked with the list having built a viewer too.
                       ASSERT_TRUE(list.tableView()->tapRow({0, 0}));
                       ui::runMainLoopUntilIdle();
                   }},
                  {"home with the favourites", make, press(&CRHomeViewController::favoritesButtonAction)},
                  {"home with the new content", make, press(&CRHomeViewController::showNewContent)}});
    // Guards the loop below, which would pass on an empty list. The three cases give at least one
    // screen each; the favourites can add more, since they are also embedded.
    EXPECT_GE(opened.size(), 3u);
    // Each screen is given time to settle, as work still queued on the main loop may hold it for a
    // moment.
    for (const auto& screen : opened) EXPECT_TRUE(uitest::settleUntilExpired(screen)) << "outlives the home screen";
}

} // namespace
} // namespace corvane

/*
 * Shows the message banner on a root screen in a window and follows it from showing to removal.
 * Each banner gets its counts, its root and its themes from the fixture, and the tests find it
 * again among the root's children. Time is a manual clock, so the automatic hide is reached by
 * advancing it and then running the main loop. The tests cover the lines shown, the one-at-a-time
 * rule, changes while the banner is up, the ways to close it, its placement and colour, and a
 * missing root.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRThemeNotifications.h"
#include "app/theme/CRUITheme.h"
#include "base/Clock.h"
#include "base/NotificationCenter.h"
#include "base/UserDefaults.h"
#include "core/services/CRPreferences.h"
#include "support/TempDir.h"
#include "news/screens/CRMessageAlertViewController.h"
#include "ui/Application.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/View.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// A window of a tablet's size with a plain root screen, and the banner's
// counts as the test sets them.
class MessageAlert : public ::testing::Test {
protected:
    // The application object is shared by the tests, so it is reset before a scene is connected.
    // The root screen is set before the window becomes visible, and the loop runs so that a test
    // starts with no work pending.
    void SetUp() override {
        ui::Application::shared().resetForTests();
        scene = ui::Application::shared().connectScene();
        window = ui::Window::create(scene.get());
        window->setFrame(ui::Rect(0, 0, 1194, 834));
        root = std::make_shared<ui::ViewController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        ui::runMainLoopUntilIdle();
    }
    // Pending work runs while the window still exists; only then are the window and the shared
    // application state let go.
    void TearDown() override {
        ui::runMainLoopUntilIdle();
        window.reset();
        ui::Application::shared().resetForTests();
    }
    // The counts and the root are read at each call, so a test can change them while a banner is
    // up. The theme manager is copied here instead, so themes has to be set before show().
    CRMessageAlertServices services() {
        CRMessageAlertServices s;
        s.rootViewController = [this] { return root; };
        s.iconBadgeNumber = [this] { return badge; };
        s.newMessageCount = [this] { return messages; };
        s.isAppUpdateAvailable = [this] { return update; };
        s.center = &center;
        s.themeManager = themes;
        return s;
    }
    // Shows a new banner and lets its showing run.
    std::weak_ptr<CRMessageAlertViewController> show() {
        // The local pointer ends with this function and the caller gets a weak one, so the banner
        // lives on only if something else, the root, has taken hold of it.
        auto banner = std::make_shared<CRMessageAlertViewController>(services());
        banner->showMessageAlertOnTop();
        ui::runMainLoopUntilIdle();
        return banner;
    }
    // Looks at the root's children each time. The pointers are borrowed and last only while the
    // root keeps the banners.
    std::vector<CRMessageAlertViewController*> banners() const {
        std::vector<CRMessageAlertViewController*> found;
        for (const auto& child : root->children())
            if (auto* banner = dynamic_cast<CRMessageAlertViewController*>(child.get())) found.push_back(banner);
        return found;
    }
    // Moving the clock alone does not carry out what has come due; the main loop has to run after
    // it.
    void advance(base::Duration by) {
        clock.advance(by);
        ui::runMainLoopUntilIdle();
    }

    // Members are destroyed in reverse order, so the root and the window go before the clock and
    // the notification center declared above them.
    base::ScopedManualClock clock;
    base::NotificationCenter center;
    std::shared_ptr<ui::WindowScene> scene;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::ViewController> root;
    long badge = 0;
    std::int64_t messages = 0;
    // The themes the banners are handed (none: the platform's colours).
    std::shared_ptr<CRThemeManager> themes;
    bool update = false;
};

TEST_F(MessageAlert, ShowsTheCountsAsTheyStandWhenItComesUp) {
    // Each of the three inputs governs its own line. With a badge of 2, no messages and no update,
    // only the content line is visible.
    struct Case {
        long badge;
        std::int64_t messages;
        bool update;
        bool content, messageLine, updateLine;
    };
    const Case cases[] = {
        // Nothing to tell: the banner still shows, with every line hidden.
        {0, 0, false, false, false, false},
        {2, 0, false, true, false, false},
        {0, 3, false, false, true, false},
        {1, 1, true, true, true, true},
    };
    for (const auto& c : cases) {
        badge = c.badge;
        messages = c.messages;
        update = c.update;
        // Holding the banner strongly lets its labels be read without the risk of it going away in
        // between; the pointer is released at the end of the case.
        auto banner = show().lock();
        ASSERT_TRUE(banner) << "the root owns the banner while it is shown";
        EXPECT_EQ(banner->parent(), root.get());
        EXPECT_EQ(banner->viewIfLoaded()->superview(), root->view().get());
        EXPECT_EQ(banner->contentLabel().isHidden(), !c.content);
        EXPECT_EQ(banner->messageLabel().isHidden(), !c.messageLine);
        EXPECT_EQ(banner->appUpdateAlertLabel().isHidden(), !c.updateLine);
        if (c.content) {
            // This line does not mention the badge number, whereas the message line carries its
            // count.
            EXPECT_EQ(banner->contentLabel().text(), "New content available");
        }
        if (c.messageLine) {
            EXPECT_EQ(banner->messageLabel().text(), "New notifications available: " + std::to_string(c.messages));
        }
        if (c.updateLine) {
            EXPECT_EQ(banner->appUpdateAlertLabel().text(), "Please, update your CorvaneApp");
        }
        // The banner has to be gone before the next case, because a request made while one is
        // shown would be dropped.
        banner->closeAction();
        banner.reset();
        ui::runMainLoopUntilIdle();
        EXPECT_TRUE(banners().empty());
    }
}

TEST_F(MessageAlert, HidesAfterFourSecondsAndOneAtATime) {
    messages = 3;
    auto first = show();
    ASSERT_EQ(banners().size(), 1u);
    // A second request while one is shown is dropped; the first keeps its texts.
    messages = 5;
    show();
    ASSERT_EQ(banners().size(), 1u);
    EXPECT_EQ(banners().front()->messageLabel().text(), "New notifications available: 3");
    // Stops just short of the four seconds; the next 200 ms bring the total to 4100 ms, past the
    // limit.
    advance(3900ms);
    EXPECT_EQ(banners().size(), 1u);
    advance(200ms);
    EXPECT_TRUE(banners().empty());
    EXPECT_TRUE(first.expired()) << "removed, nothing holds it";
    // Once it went, a new one comes up.
    show();
    EXPECT_EQ(banners().size(), 1u);
    EXPECT_EQ(banners().front()->messageLabel().text(), "New notifications available: 5");
}

// A synchronisation brings what the banner announced while it is still up:
// its content line goes, and with nothing else to tell the banner goes too.
TEST_F(MessageAlert, ContentThatIsNoLongerNewLeavesTheBanner) {
    badge = 4;
    messages = 2;
    show();
    ASSERT_EQ(banners().size(), 1u);
    ASSERT_FALSE(banners().front()->contentLabel().isHidden());
    // Changing the field alone does not alter the banner; it has to be told through the call that
    // follows, which reaches it by way of the root screen.
    badge = 0;
    CRMessageAlertViewController::contentChangedInShownBanner(*root);
    ui::runMainLoopUntilIdle();
    ASSERT_EQ(banners().size(), 1u) << "the new messages are still to tell";
    EXPECT_TRUE(banners().front()->contentLabel().isHidden());
    EXPECT_FALSE(banners().front()->messageLabel().isHidden());
    // With the badge already at zero and no update available, this takes away the last line that
    // kept the banner up.
    messages = 0;
    CRMessageAlertViewController::contentChangedInShownBanner(*root);
    ui::runMainLoopUntilIdle();
    EXPECT_TRUE(banners().empty());
    // Without a banner up, nothing happens.
    CRMessageAlertViewController::contentChangedInShownBanner(*root);
    EXPECT_TRUE(banners().empty());
}

TEST_F(MessageAlert, ASwipeOrTheCloseControlHidesAtOnceAndTheTimerStaysQuiet) {
    for (bool swipe : {true, false}) {
        auto banner = show().lock();
        ASSERT_TRUE(banner);
        EXPECT_TRUE(banner->isTimerRunning());
        if (swipe)
            banner->swipeNotificationUp();
        else
            banner->closeButton().sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
        // Checked before the main loop runs: the timer stops with the closing itself, not when the
        // banner has finished leaving.
        EXPECT_FALSE(banner->isTimerRunning());
        ui::runMainLoopUntilIdle();
        EXPECT_TRUE(banners().empty());
        // A later hide, as the timer would have asked, finds nothing to do.
        banner->hideMessageAlert();
        // Lets go of the last pointer held by the test, then passes the four seconds, so a timer
        // left running would come due with the banner gone.
        banner.reset();
        advance(5s);
        EXPECT_TRUE(banners().empty());
    }
}

TEST_F(MessageAlert, ComesDownIntoTheWindowInTheThemesGroundAndGoesBackUp) {
    testsupport::TempDir dir;
    base::UserDefaults defaults((dir.path() / "defaults.plist").string());
    const CRContainerPaths paths((dir.path() / "container").string(), CORVANE_RESOURCES_DIR);
    CRPreferences preferences(&defaults, paths, paths.openKeychain());
    themes = std::make_shared<CRThemeManager>(preferences, CORVANE_RESOURCES_DIR);
    themes->configureThemes();
    // Works out the expected colour from the current theme at each call: the theme's colour at an
    // opacity of 0.95, or none if the theme does not have it.
    const auto ground = [&] {
        auto colour = themes->currentTheme()->colorForName("newsTickerBackgroundColor");
        return colour ? std::optional<ui::Color>(colour->withAlphaComponent(0.95)) : std::nullopt;
    };
    // Makes sure there is a colour to compare with before the banner's background is checked
    // against it.
    ASSERT_TRUE(ground());

    auto banner = show().lock();
    ASSERT_TRUE(banner);
    const double width = root->view()->frame().width();
    // A copy of the frame after the loop has run, so it is the place where the banner came to rest
    // and not where its movement began.
    const ui::Rect shown = banner->view()->frame();
    EXPECT_GE(shown.origin.y, 0) << "in the window, not above it";
    EXPECT_EQ(shown.size.width, width - 2 * CRMessageAlertViewController::kSideInset);
    EXPECT_EQ(shown.origin.x, CRMessageAlertViewController::kSideInset);
    EXPECT_EQ(banner->view()->backgroundColor(), ground());
    // A change of theme while it shows keeps the ground see-through.
    center.post(kColorSchemaChangedNotification, nullptr, std::shared_ptr<CRUITheme>());
    EXPECT_EQ(banner->view()->backgroundColor(), ground());

    banner->closeAction();
    ui::runMainLoopUntilIdle();
    // The test still holds the banner, so its frame can be read after the root has let it go. A
    // negative lower edge means that no part of it is left inside the window.
    EXPECT_LT(banner->view()->frame().maxY(), 0) << "back above the window's top edge";
    EXPECT_TRUE(banners().empty());
    // The theme manager was built with the local preferences, while this field belongs to the
    // fixture and would outlast them, so it is dropped first.
    themes.reset();
}

TEST_F(MessageAlert, WithoutAWindowNothingShows) {
    // From here on the service hands out a null root, which stands for an app that has no screen
    // to show the banner on.
    root.reset();
    auto banner = std::make_shared<CRMessageAlertViewController>(services());
    banner->showMessageAlertOnTop();
    ui::runMainLoopUntilIdle();
    // The request is dropped before the banner builds its view, not merely before it attaches it.
    EXPECT_FALSE(banner->isViewLoaded());
    // Services with nothing filled in must be refused by their own check.
    EXPECT_FALSE(CRMessageAlertServices{}.verify().ok());
}

} // namespace
} // namespace corvane

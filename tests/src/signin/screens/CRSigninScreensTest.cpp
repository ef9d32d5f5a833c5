/*
 * Shows the sign-in screens in a window of the test environment and works them through taps,
 * preferences and scripted device-owner answers. The user info tests change a setting or the
 * synchronisation state, run the main loop and read the labels. The gate tests join
 * CRDeviceOwnerGate to its presenter and follow the cover view and the alerts across the app's
 * windows. Taps and prompts have their effect through the main loop, so it is run before a result
 * is read; takeAlert also runs it after tapping a button.
 */
#include <gtest/gtest.h>

#include <deque>

#include "base/Clock.h"
#include "base/Date.h"
#include "base/DispatchQueue.h"
#include "core/screens/CRSettingsViewController.h"
#include "core/screens/CRSnackbarView.h"
#include "core/screens/CRUtilitiesUI.h"
#include "server/CRSynchronizationManager.h"
#include "signin/screens/CRDeviceOwnerGatePresenter.h"
#include "signin/screens/CRQRCodeImageScanner.h"
#include "signin/screens/CRUserInfoViewController.h"
#include "signin/services/CRDeviceOwnerGate.h"
#include "src/signin/screens/QRCodePicture.h"
#include "src/signin/screens/SigninScreenTestSupport.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/TextField.h"

namespace corvane {
namespace {

// Googletest builds a new fixture for each test, so every test starts with its own window,
// settings and synchronisation manager.
class UserInfoScreenTest : public ::testing::Test {
protected:
    // Preferences that decide what the screen shows are set before this call. The new screen
    // replaces the window's previous root, which lets one test show several in a row.
    std::shared_ptr<CRUserInfoViewController> show() {
        auto screen = std::make_shared<CRUserInfoViewController>(t.context());
        t.window->setRootViewController(screen);
        ui::runMainLoopUntilIdle();
        return screen;
    }
    testing::SigninScreenEnvironment t;
};

TEST_F(UserInfoScreenTest, ShowsTheUserAndTheLogoutButtonWhereAllowed) {
    struct Case {
        std::optional<std::string> signedInUser;
        bool buttonAllowed;
        std::string name;
        bool button;
    };
    const Case cases[] = {
        {std::string("pilot@acme.example"), true, "pilot", true},
        {std::string("pilot"), false, "pilot", false},
        {std::string(""), true, "", false},
        {std::nullopt, true, "Not signed in", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signedInUser.value_or("<none>"));
        t.prefs().setSignedInUser(c.signedInUser);
        t.prefs().setBoolForKey(c.buttonAllowed, "logoutButtonAtHomeEnabled");
        auto screen = show();
        EXPECT_EQ(screen->usernameTextField()->text(), c.name);
        EXPECT_EQ(!screen->logoutButton()->isHidden(), c.button);
        // A hidden button also gives up its height, so the layout keeps no gap of 25 points for
        // it.
        EXPECT_EQ(screen->logoutButtonHeight(), c.button ? 25 : 0);
        EXPECT_EQ(screen->lastUpdatedLabel()->text(), "Last Success: n/a");
        EXPECT_EQ(screen->lastSyncStatusLabel()->text(), "Last Sync: n/a");
    }
}

TEST_F(UserInfoScreenTest, OnlyTheEndOfARunningSyncRefreshesTheLabels) {
    auto screen = show();
    auto& sync = *t.synchronization;
    sync.setSyncState(CRSynchronizationManager::Idle);
    // The dates are written while the labels already read "n/a". Storing them must not refresh the
    // screen; the text may change only with the state change further down.
    t.prefs().setSynchronizeLastSyncFinishDate(base::Date::fromTimeIntervalSince1970(0));
    t.prefs().setSynchronizeLastSuccessfulSyncDate(base::Date::fromTimeIntervalSince1970(0));
    sync.setSyncState(CRSynchronizationManager::Waiting);
    sync.setSyncState(CRSynchronizationManager::Running);
    ui::runMainLoopUntilIdle();
    // Waiting and Running have both been announced by now, and neither made the screen read the
    // new dates.
    EXPECT_EQ(screen->lastSyncStatusLabel()->text(), "Last Sync: n/a");
    // The step from Running to Finished is the one that refreshes. Time zero then shows as
    // 1970-01-01 00:00.
    sync.setSyncState(CRSynchronizationManager::Finished);
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(screen->lastSyncStatusLabel()->text(), "Last Sync: 1970-01-01 00:00");
    EXPECT_EQ(screen->lastUpdatedLabel()->text(), "Last Success: 1970-01-01 00:00");
    sync.setSyncState(CRSynchronizationManager::Idle);
}

TEST_F(UserInfoScreenTest, SignOutIsRefusedWhileModulesHoldDataThenConfirmed) {
    t.controller->setUser(std::string("pilot"));
    t.prefs().setSignedInUser(std::string("pilot"));
    t.prefs().setBoolForKey(true, "logoutButtonAtHomeEnabled");
    // The environment's callback reads this member when the controller asks, so a test can change
    // the answer between two taps on the same screen.
    t.moduleDataWarning = "\neForms: 1 unsent form";
    auto screen = show();
    ASSERT_TRUE(t.driver.tap(*screen->logoutButton()));
    ui::runMainLoopUntilIdle();
    // The module's text is appended as it stands, including its leading line break. The alert
    // offers OK, not a way to go on.
    EXPECT_EQ(t.takeAlert().second, "Logout will be cancelled to avoid data loss: \n \neForms: 1 unsent form");
    EXPECT_EQ(screen->usernameTextField()->text(), "pilot");

    // With nothing to lose, the same button now asks for confirmation instead of refusing.
    t.moduleDataWarning.reset();
    ASSERT_TRUE(t.driver.tap(*screen->logoutButton()));
    ui::runMainLoopUntilIdle();
    // Taps the alert's "Logout" button rather than the default "OK"; the sign-out follows from
    // that tap.
    EXPECT_EQ(t.takeAlert("Logout").first, "Logout");
    EXPECT_FALSE(t.prefs().signedInUser());
    // The sign-out's notification refreshed the screen.
    EXPECT_EQ(screen->usernameTextField()->text(), "Not signed in");
    EXPECT_TRUE(screen->logoutButton()->isHidden());
}

// A device-owner check whose answers the test queues.
class QueuedAuthenticator : public CRDeviceOwnerAuthenticator {
public:
    using R = CRDeviceOwnerAuthenticationResult;
    CRBiometryType biometryType() const override { return CRBiometryType::FaceID; }
    void evaluateBiometrics(const std::string&, const std::string&, const std::string&, ResultHandler h) override {
        prompts.push_back("biometrics");
        answer(std::move(h));
    }
    void evaluatePasscode(const std::string& reason, const std::string&, ResultHandler h) override {
        prompts.push_back("passcode: " + reason);
        answer(std::move(h));
    }
    // Takes the next queued result and hands it over through the main queue. The handler therefore
    // never runs inside the evaluate call, and a test must run the main loop to see its effect.
    void answer(ResultHandler h) {
        // A prompt beyond the queued answers ends as SystemCancel.
        R r = answers.empty() ? R::SystemCancel : answers.front();
        if (!answers.empty()) answers.pop_front();
        base::DispatchQueue::main().async([h, r] { h(r); });
    }
    // Used from the front, one for each prompt of either kind.
    std::deque<R> answers;
    // The prompts in the order the gate asked for them; tests clear this between steps.
    std::vector<std::string> prompts;
};

TEST_F(UserInfoScreenTest, DeviceOwnerGateShowsItsAlertsAndCoversTheAppUntilSuccess) {
    using R = CRDeviceOwnerAuthenticationResult;
    // This clock is not moved during the test, so a reuse window, once open, stays open to the
    // end.
    auto clock = std::make_shared<base::ManualClock>();
    auto authenticator = std::make_shared<QueuedAuthenticator>();
    auto presenter = std::make_shared<CRDeviceOwnerGatePresenter>(t.themes);
    auto gate = std::make_shared<CRDeviceOwnerGate>(t.prefs(), authenticator, presenter, clock);
    std::vector<std::string> opened;
    // The handler refers to the local list above, and the application object outlives the test, so
    // it has to be taken off again at the end.
    ui::Application::shared().setOpenURLHandler([&](const base::URL& url) {
        opened.push_back(url.absoluteString());
        return true;
    });
    // A success counts for 60 seconds. The last step of this test relies on that.
    t.prefs().setPasscodeReuseDuration(60.0);

    // Not enrolled: the setup alert, then the passcode prompt; no passcode set:
    // the passcode alert, whose OK opens the system settings.
    authenticator->answers = {R::BiometryNotEnrolled, R::PasscodeNotSet};
    // The first answer, BiometryNotEnrolled, raises the setup alert. The passcode prompt that
    // takes the second answer comes after its OK.
    gate->authenticateWithBioMetrics();
    ui::runMainLoopUntilIdle();
    // The content is covered while the gate still waits for an answer, not just after a failure.
    EXPECT_TRUE(presenter->isContentCovered());
    ASSERT_FALSE(t.window->subviews().empty());
    // The last subview is the front one, so the cover lies over the screen's own views.
    EXPECT_EQ(t.window->subviews().back()->accessibilityIdentifier(), CRDeviceOwnerGatePresenter::kCoverIdentifier);
    // Tapping OK lets the gate go on to the passcode prompt, and the loop run inside takeAlert
    // delivers PasscodeNotSet. That is why the next alert is already up when it is taken.
    auto setup = t.takeAlert();
    EXPECT_EQ(setup, (std::pair<std::string, std::string>{"Corvane Authentication",
                                                          "Please, configure biometric authentication of the iPad"}));
    auto noPasscode = t.takeAlert();
    EXPECT_EQ(noPasscode.second, "In order to proceed you must first set the passcode of the iPad");
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(opened, std::vector<std::string>{CRDeviceOwnerGate::kSettingsURL});
    // Going to the system settings proves nothing about the owner, so the cover stays.
    EXPECT_TRUE(presenter->isContentCovered());

    // A cancelled check asks again after OK; the success uncovers the app and
    // opens the reuse window.
    authenticator->prompts.clear();
    // One answer for the first prompt and one for the retry that the alert's OK starts.
    authenticator->answers = {R::UserCancel, R::Success};
    gate->authenticateWithBioMetrics();
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(t.takeAlert().second, "In order to proceed you must pass biometric authentication. Please, try again");
    ui::runMainLoopUntilIdle();
    // The retry asks for biometrics again and does not fall back to the passcode after a cancel.
    EXPECT_EQ(authenticator->prompts, (std::vector<std::string>{"biometrics", "biometrics"}));
    EXPECT_FALSE(presenter->isContentCovered());
    // The cover must have left the window altogether, not merely have been reported as gone.
    for (const auto& v : t.window->subviews())
        EXPECT_NE(v->accessibilityIdentifier(), CRDeviceOwnerGatePresenter::kCoverIdentifier);
    EXPECT_FALSE(t.driver.currentAlert());
    authenticator->prompts.clear();
    // Within the reuse window the gate lets the user through without a prompt.
    gate->authenticateWithBioMetrics();
    ui::runMainLoopUntilIdle();
    EXPECT_TRUE(authenticator->prompts.empty());
    // Removes the handler before the list it refers to goes out of scope.
    ui::Application::shared().setOpenURLHandler({});
}

// The window takes the page's size a moment after the cover went on (the
// page tells it late on a loaded device), and a tablet may be turned while
// covered: the cover is the whole window at each size, grown or shrunk.
TEST_F(UserInfoScreenTest, DeviceOwnerCoverHidesTheWholeWindowAtEverySizeItTakes) {
    auto presenter = std::make_shared<CRDeviceOwnerGatePresenter>(t.themes);
    t.window->setFrame(ui::Rect(0, 0, 1024, 768));
    presenter->setContentCovered(true);
    ASSERT_TRUE(presenter->isContentCovered());
    // The view is kept to show that this same cover follows the window, rather than a new one
    // being made for each size.
    const auto cover = t.window->subviews().back();
    ASSERT_EQ(cover->accessibilityIdentifier(), CRDeviceOwnerGatePresenter::kCoverIdentifier);
    // From 1024x768 the window grows to 1366x1024, is turned, shrinks to 390x844 in one step and
    // grows back. A cover that only grew, or kept its first size, would fail at one of these.
    for (const auto& [width, height] : {std::pair{1366.0, 1024.0}, {1024.0, 1366.0}, {390.0, 844.0}, {1366.0, 1024.0}}) {
        t.window->setFrame(ui::Rect(0, 0, width, height));
        EXPECT_EQ(cover->frame(), t.window->bounds()) << "at " << width << "x" << height;
    }
    presenter->setContentCovered(false);
    // Without a superview the cover has left the window's view tree.
    EXPECT_FALSE(cover->superview());
}

// A page that opens while another holds the main window gets a window of its
// own, as a crew member's second tab does: while the gate covers the content
// that window is covered from its first sight, over the screens it starts
// with, and it is uncovered with the main window when the gate lifts. A page
// opened after that shows the content; the gate's alerts, in windows above
// the content, are never covered.
TEST_F(UserInfoScreenTest, DeviceOwnerCoverHidesEveryWindowOfTheAppAlsoOnesShownWhileItStands) {
    auto presenter = std::make_shared<CRDeviceOwnerGatePresenter>(t.themes);
    // Returns every match among the window's direct subviews, so that a second cover laid over the
    // first shows up as a count of two.
    const auto coversOf = [](const ui::Window& window) {
        std::vector<std::shared_ptr<ui::View>> found;
        for (const auto& view : window.subviews())
            if (view->accessibilityIdentifier() == CRDeviceOwnerGatePresenter::kCoverIdentifier) found.push_back(view);
        return found;
    };
    // Holds the scene together with its window, because the window is created from a plain pointer
    // to the scene.
    struct Page {
        std::shared_ptr<ui::WindowScene> scene;
        std::shared_ptr<ui::Window> window;
    };
    const auto openPage = [] {
        Page page{ui::Application::shared().connectScene(), nullptr};
        page.window = ui::Window::create(page.scene.get());
        page.window->setFrame(ui::Rect(0, 0, 390, 844));
        // The root controller is in place before the window is shown, so a cover that is added on
        // showing has to end up in front of it.
        page.window->setRootViewController(std::make_shared<ui::ViewController>());
        page.window->makeKeyAndVisible();
        return page;
    };

    // Covered before the second page exists: the presenter has to notice windows that appear
    // later.
    presenter->setContentCovered(true);
    ASSERT_EQ(coversOf(*t.window).size(), 1u);
    auto second = openPage();
    auto covers = coversOf(*second.window);
    ASSERT_EQ(covers.size(), 1u) << "a window shown while covered is covered";
    const auto secondCover = covers.front();
    // Being last among the subviews puts the cover in front of the page's root view.
    EXPECT_EQ(second.window->subviews().back(), secondCover);
    EXPECT_EQ(secondCover->frame(), second.window->bounds());
    // Turning the page checks that the cover of a later window follows its size, as the main
    // window's does.
    second.window->setFrame(ui::Rect(0, 0, 844, 390));
    EXPECT_EQ(secondCover->frame(), second.window->bounds());

    // The gate asks again while both are covered: each window keeps one cover,
    // in front; the alert's window above them stays in sight.
    auto alert = CRUtilitiesUI::showAlertWithTitleMessageCompletionHandler("Corvane Authentication", "Try again", {});
    // Covering twice must change nothing: no second cover, and no cover over the alert's window,
    // which is open by now.
    presenter->setContentCovered(true);
    ui::runMainLoopUntilIdle();
    auto alertWindow = CRUtilitiesUI::alertWindow(*alert);
    ASSERT_TRUE(alertWindow);
    EXPECT_TRUE(coversOf(*alertWindow).empty());
    EXPECT_EQ(coversOf(*t.window).size(), 1u);
    // Compares the view itself and not just the count, so replacing the cover with a new one would
    // fail too.
    EXPECT_EQ(coversOf(*second.window), std::vector{secondCover});
    EXPECT_EQ(t.takeAlert().second, "Try again");

    // A page closed while covered takes its window away; the rest is uncovered.
    auto third = openPage();
    ASSERT_EQ(coversOf(*third.window).size(), 1u);
    // The window is released before its scene is disconnected, so the presenter has to lift the
    // covers with one of the covered windows already gone.
    third.window.reset();
    ui::Application::shared().disconnectScene(*third.scene);
    presenter->setContentCovered(false);
    EXPECT_FALSE(presenter->isContentCovered());
    EXPECT_TRUE(coversOf(*t.window).empty());
    EXPECT_TRUE(coversOf(*second.window).empty());

    auto later = openPage();
    EXPECT_TRUE(coversOf(*later.window).empty()) << "a window shown after the gate lifted shows the content";
    // Covering again reaches all three remaining windows, including the one that opened while
    // nothing was covered.
    presenter->setContentCovered(true);
    for (const auto* window : {t.window.get(), second.window.get(), later.window.get()})
        EXPECT_EQ(coversOf(*window).size(), 1u);
}

// The settings screen's QR button reads a picture the user picks.
TEST_F(UserInfoScreenTest, AQRCodePictureConfiguresTheAppFromTheSettingsScreen) {
    // The server address is percent-encoded inside the link, and the handler must receive the link
    // unchanged.
    const std::string link = "corvane://config?serverurl=https%3A%2F%2Fcrew.acme.example.test";
    auto picture = (t.env.root() / "code.png").string();
    ASSERT_TRUE(testing::writeQRCodePNG(link, picture));
    std::vector<std::string> handled;
    // The picker below refers to this variable, so assigning to it decides what the next tap on
    // the button picks.
    std::optional<std::string> picked = picture;
    t.prefs().setBoolForKey(true, "displaySettingsQRCodeButton");
    auto screen = std::make_shared<CRSettingsViewController>(&t.prefs(), t.themes, std::string(CORVANE_RESOURCES_DIR) + "/Settings.bundle/Root.plist");
    screen->setAppURLHandler([&](const base::URL& url) {
        handled.push_back(url.absoluteString());
        return true;
    });
    // The picker answers inside the call, in place of a file dialog; an empty optional stands for
    // a cancelled pick.
    screen->setQRCodeScannerPresenter(CRQRCodeImageScanner::settingsScreenPresenter(
        [&](ui::ViewController&, std::function<void(std::optional<std::string>)> done) { done(picked); }));
    CRUtilitiesUI::showControllerAsFormSheetFromParentController(screen, nullptr);
    ui::runMainLoopUntilIdle();

    struct Case {
        std::optional<std::string> pick;
        std::vector<std::string> handled;
        std::string alert; // empty: the snackbar
    };
    // A good picture hands over its link and shows the snackbar. A cancelled pick does neither and
    // raises no alert, while an unreadable file raises the error alert and hands nothing over.
    const Case cases[] = {
        {picture, {link}, ""},
        {std::nullopt, {}, "<no alert>"}, // the user cancelled the pick
        {(t.env.root() / "missing.png").string(), {}, "Configuration parameters cannot be read from QR Code."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pick.value_or("<cancelled>"));
        handled.clear();
        picked = c.pick;
        screen->qrCodeButton()->performAction();
        ui::runMainLoopUntilIdle();
        EXPECT_EQ(handled, c.handled);
        if (c.alert.empty()) {
            EXPECT_TRUE(t.driver.findByText("Configuration was successfully applied"));
        } else {
            auto [title, message] = t.takeAlert();
            // When no alert is up, takeAlert returns "<no alert>" as the title with an empty
            // message, so that row compares the title and the error row the message.
            EXPECT_EQ(c.alert == "<no alert>" ? title : message, c.alert);
        }
    }
}

} // namespace
} // namespace corvane

/*
 * Exercises the app delegate and the power manager in a test environment whose clock, battery and
 * preferences the tests control. The delegate tests put a server status into the core's status
 * manager, call one of the delegate's entry points and read the outcome from the shared
 * application's badge, from two counters or from the notification center. Work the delegate puts
 * off shows up only after the main run loop has run, and a timed notification also needs the clock
 * moved on first. The power manager tests build an environment of their own and compare the
 * manager's answer with the application's idle timer flag.
 */
#include <gtest/gtest.h>

#include "app/core/CRPowerManagerDefault.h"
#include "app/core/CorvaneAppDelegate.h"
#include "server/CRServerStatusManager.h"
#include "src/app/core/AppCoreTestSupport.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Battery = CRBatteryMonitor::BatteryState;

// GoogleTest makes a new fixture for each test, so counters and delegate start afresh. One
// recorder serves as both alert presenter and crash reporter, which is why a launch can be checked
// by counting its calls.
class CorvaneAppDelegateTest : public ::testing::Test {
protected:
    CorvaneAppDelegateTest() {
        core = t.make();
        CorvaneAppDelegate::Services services;
        services.showMessageAlert = [this](const CRServerStatus&) { ++banners; };
        services.refreshMessageAlert = [this] { ++refreshes; };
        delegate = std::make_unique<CorvaneAppDelegate>(
            core, CorvaneAppDelegate::Collaborators{opener, t.recorder, t.recorder}, services);
    }
    // Puts the same number into two counters. The badge adds them up, so with status checking on
    // setLatest(4) gives 8 and setLatest(2) gives 4.
    void setLatest(std::int64_t library) {
        CRServerStatus status;
        status.newContentLibrary = library;
        status.newContentNewsTicker = library;
        core->services().serverStatusManager()->setLatestServerStatus(status);
    }

    // Declared first because the core is made from it. Members are destroyed in reverse order, so
    // the fixture lets go of the delegate and the core before the environment ends.
    testing::AppCoreEnvironment t;
    std::shared_ptr<testing::RecordingOpener> opener = std::make_shared<testing::RecordingOpener>();
    std::shared_ptr<CRCorvaneAppCore> core;
    std::unique_ptr<CorvaneAppDelegate> delegate;
    int banners = 0;
    int refreshes = 0;
};

TEST_F(CorvaneAppDelegateTest, LaunchRegistersTheBackgroundRefreshTask) {
    EXPECT_TRUE(delegate->applicationDidFinishLaunchingWithOptions());
    EXPECT_EQ(t.count("installCrashReporter"), 1);
    EXPECT_EQ(delegate->applicationConfigurationForConnectingSceneSession(), "Default Configuration");
    // Asked for after the launch, which has to have registered the task before a request for it
    // can be pending.
    core->scheduleCheckServerChangesBackgroundTask();
    EXPECT_TRUE(core->scheduler()->pendingTaskRequestEarliestBeginDate(CRCorvaneAppCore::kCheckServerChangesTask));
}

TEST_F(CorvaneAppDelegateTest, DeviceTokenIsUpperCaseHex) {
    // Each byte gives two digits with its leading zero kept: 0x0A becomes "0A" and 0xFF "FF".
    // Without the padding, different tokens could give the same text.
    EXPECT_EQ(CorvaneAppDelegate::stringWithDeviceToken(base::Data{0x0A, 0xFF}), "0AFF");
    EXPECT_EQ(CorvaneAppDelegate::stringWithDeviceToken(base::Data{}), "");
    delegate->applicationDidRegisterForRemoteNotificationsWithDeviceToken(base::Data{0x00, 0x1b});
    EXPECT_EQ(t.prefs().deviceToken(), std::optional<std::string>("001B"));
}

TEST_F(CorvaneAppDelegateTest, BadgeFollowsTheLatestStatus) {
    auto& app = ui::Application::shared();
    // Status checking off: 1, whatever the server said.
    setLatest(4);
    // Starts empty, and an empty optional is unequal to NoData, so the check below also fails when
    // the handler is never called. No run loop runs in between: the answer has to come before the
    // call returns.
    std::optional<CRServerStatusManager::FetchResult> fetched;
    delegate->applicationDidReceiveRemoteNotificationFetchCompletionHandler({}, [&](auto r) { fetched = r; });
    EXPECT_EQ(app.applicationIconBadgeNumber(), 1);
    EXPECT_EQ(fetched, CRServerStatusManager::NoData) << "the sender was left without an answer";

    // With checking on, the status set above counts: 4 for the library and 4 for the news ticker
    // make 8.
    t.prefs().setCheckServerStatusEnabled(true);
    delegate->incrementBadgesAfterCheckStatus();
    EXPECT_EQ(app.applicationIconBadgeNumber(), 8);
    // Having no status at all gives 1, the same as with checking off. A status whose counters are
    // zero is another case and gives 0, as seen further down.
    core->services().serverStatusManager()->setLatestServerStatus(std::nullopt);
    delegate->incrementBadgesAfterCheckStatus();
    EXPECT_EQ(app.applicationIconBadgeNumber(), 1);

    // A change without new content clears the badge.
    setLatest(0);
    delegate->receiveServerStatusDidChangeNotification();
    EXPECT_EQ(app.applicationIconBadgeNumber(), 0);
    // ... and a banner still up hears that its content is no longer new.
    EXPECT_EQ(refreshes, 1);
    setLatest(2);
    delegate->receiveServerStatusDidChangeNotification();
    EXPECT_EQ(refreshes, 1) << "new content is the banner's to show, not to take back";
}

TEST_F(CorvaneAppDelegateTest, AClassicStatusWithOnlyMessagesBadgesThem) {
    auto& app = ui::Application::shared();
    t.prefs().setCheckServerStatusEnabled(true);
    // The classic status document lists its messages and counts none.
    CRServerStatus status;
    // The counters stay untouched, so the 2 expected below can only come from the length of this
    // list.
    status.statusMessages.resize(2);
    status.statusMessages[0].messageID = "m1";
    status.statusMessages[1].messageID = "m2";
    core->services().serverStatusManager()->setLatestServerStatus(status);
    delegate->receiveServerStatusDidChangeNotification();
    EXPECT_EQ(app.applicationIconBadgeNumber(), 2);
    // The second generation's count is of the new messages, whatever is listed.
    t.prefs().setIsOAuthEnabled(true);
    // Both messages stay listed, so a badge of 1 shows that the counter replaces the length of the
    // list and is not added to it.
    status.newContentStatusMessages = 1;
    core->services().serverStatusManager()->setLatestServerStatus(status);
    delegate->incrementBadgesAfterCheckStatus();
    EXPECT_EQ(app.applicationIconBadgeNumber(), 1);
}

TEST_F(CorvaneAppDelegateTest, NewContentShowsTheBannerOnceOrANotificationInTheBackground) {
    t.prefs().setCheckServerStatusEnabled(true);
    auto& app = ui::Application::shared();
    app.setApplicationState(ui::ApplicationState::Active);
    setLatest(2);
    delegate->receiveServerStatusDidChangeNotification();
    // The status has not changed since the call before, so this one must not raise a second
    // banner.
    delegate->receiveServerStatusDidChangeNotification();
    EXPECT_EQ(banners, 1);
    EXPECT_EQ(app.applicationIconBadgeNumber(), 4);

    // The same status now takes the other path: in the background it becomes a local notification,
    // although the banner has already shown it.
    app.setApplicationState(ui::ApplicationState::Background);
    delegate->receiveServerStatusDidChangeNotification();
    auto& center = *core->notificationCenter();
    base::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(center.deliveredNotifications().empty()) << "delivered before its second";
    // Moving the clock past the one second delay delivers nothing by itself; the run loop has to
    // run again to act on the time that has passed.
    t.clock.advance(1.1s);
    base::RunLoop::main().runUntilIdle();
    ASSERT_EQ(center.deliveredNotifications().size(), 1u);
    EXPECT_EQ(center.deliveredNotifications()[0].request.title, "Server Status");
    EXPECT_EQ(center.deliveredNotifications()[0].request.body, "New content available");
    // The same identifier replaces, rather than adds.
    delegate->showCheckStatusLocalNotification();
    t.clock.advance(1.1s);
    base::RunLoop::main().runUntilIdle();
    EXPECT_EQ(center.deliveredNotifications().size(), 1u);
}

TEST_F(CorvaneAppDelegateTest, URLsReachTheHandlerOnALaterTurn) {
    EXPECT_TRUE(delegate->applicationOpenURLOptions("corvane://config?serverurl=x"));
    // The call has already answered true, but the opener hears of the URL only when the main run
    // loop gets its turn.
    EXPECT_TRUE(opener->opened.empty());
    base::RunLoop::main().runUntilIdle();
    EXPECT_EQ(opener->opened, std::vector<std::string>{"corvane://config?serverurl=x"});
}

// A delegate without one of them would drop links, alerts or crash reports in silence.
TEST_F(CorvaneAppDelegateTest, MadeWithoutACollaboratorStopsTheStartUpNamingIt) {
    // This style starts the test program anew for the dying statement instead of going on in a
    // forked copy, which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exactly one collaborator is null in each statement, and the message has to name that one.
    // The pattern is a regular expression, so the parentheses of the message are escaped.
    EXPECT_DEATH(CorvaneAppDelegate(core, {nullptr, t.recorder, t.recorder}),
                 "without the URL opener \\(CRURLOpener\\)");
    EXPECT_DEATH(CorvaneAppDelegate(core, {opener, nullptr, t.recorder}),
                 "without the alert presenter \\(CRAlertPresenter\\)");
    EXPECT_DEATH(CorvaneAppDelegate(core, {opener, t.recorder, nullptr}),
                 "without the crash reporter \\(CRCrashReporter\\)");
}

TEST(CRPowerManagerDefaultTest, SleepRule) {
    // The rows follow one rule: the idle timer is allowed when sleep mode is on and either idling
    // while charging is allowed or the battery is neither charging nor full. Unknown therefore
    // counts like unplugged.
    struct Case {
        bool sleepMode, idleWhileCharging;
        Battery battery;
        bool allowed;
    } cases[] = {
        {false, true, Battery::Unplugged, false},  {true, true, Battery::Charging, true},
        {true, false, Battery::Charging, false},   {true, false, Battery::Full, false},
        {true, false, Battery::Unplugged, true},   {true, false, Battery::Unknown, true},
    };
    for (const auto& c : cases) {
        testing::AppCoreEnvironment t;
        t.prefs().setSleepMode(c.sleepMode);
        t.prefs().setAppGoesIdleDuringCharging(c.idleWhileCharging);
        t.battery->state = c.battery;
        // Preferences and battery are set beforehand because the manager applies the rule while it
        // is constructed; nothing else is called before the checks.
        CRPowerManagerDefault power(t.prefs(), t.battery, CRBackgroundTaskScheduler::create());
        EXPECT_EQ(power.isIdleTimerEnabled(), c.allowed);
        EXPECT_EQ(ui::Application::shared().isIdleTimerDisabled(), !c.allowed);
    }
}

// On the charger the screen stays on; unplugging does not bring the idle
// timer back until the core re-applies the rule.
TEST(CRPowerManagerDefaultTest, BatteryChangesOnlyWhileTheIdleTimerIsAllowed) {
    testing::AppCoreEnvironment t;
    t.prefs().setAppGoesIdleDuringCharging(false);
    t.battery->state = Battery::Unplugged;
    CRPowerManagerDefault power(t.prefs(), t.battery, CRBackgroundTaskScheduler::create());
    EXPECT_TRUE(power.isIdleTimerEnabled());
    t.battery->change(Battery::Charging);
    EXPECT_FALSE(power.isIdleTimerEnabled());
    t.battery->change(Battery::Unplugged);
    EXPECT_FALSE(power.isIdleTimerEnabled());
    // Reads the battery afresh. It is unplugged by now, so the timer is allowed again.
    power.applySleepRule();
    EXPECT_TRUE(power.isIdleTimerEnabled());
    // Ending twice is harmless.
    power.endBackgroundTask();
    power.endBackgroundTask();
    EXPECT_EQ(power.backgroundTaskIdentifier(), CRBackgroundTaskScheduler::kInvalidBackgroundTask);
}

} // namespace
} // namespace corvane

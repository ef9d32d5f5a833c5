/*
 * Tests the app core from the outside, through the environment that records what it asks of
 * others. A test sets preferences, makes the core and then drives it by direct calls, posted
 * life-cycle notifications, synchronisation states or manual time. Results are read from the event
 * list, the core's own list of completed steps, the log, the preferences and the schedulers.
 * Delayed work needs two moves in this order: advance the clock to make it due, then run the main
 * loop to let it happen. Tables whose rows need clean preferences build an environment per row.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/core/CRCorvaneAppCore.h"
#include "app/core/CRCoreServices.h"
#include "server/CRCurrentServer.h"
#include "base/NotificationCenter.h"
#include "core/services/CRConnectionNotifications.h"
#include "server/CRServerStatus.h"
#include "server/CRServerStatusManager.h"
#include "src/app/core/AppCoreTestSupport.h"
#include "ui/Application.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Same convention as AppCoreEnvironment::indexOf(), -1 for absent, but for any list; here it
// serves the core's completed steps, which are kept apart from the recorded events.
long position(const std::vector<std::string>& list, const std::string& name) {
    auto it = std::find(list.begin(), list.end(), name);
    return it == list.end() ? -1 : static_cast<long>(it - list.begin());
}

void post(base::NotificationName<> name) { base::NotificationCenter::defaultCenter().post(name); }

// The test framework creates a new fixture object for each test, so preferences, event list and
// clock start afresh every time.
class CRCorvaneAppCoreTest : public ::testing::Test {
protected:
    testing::AppCoreEnvironment t;
};

// A collaborator the start-up forgot is an error at construction that names
// it, never a step that silently does nothing.
TEST_F(CRCorvaneAppCoreTest, MadeWithoutACollaboratorIsAnErrorNamingIt) {
    using Collaborators = CRCorvaneAppCore::Collaborators;
    // Lambdas without captures convert to plain function pointers, which lets one table hold a
    // different member reset in each row. A new required collaborator needs a row here and an
    // entry in AppCoreEnvironment::collaborators().
    const struct {
        void (*drop)(Collaborators&);
        const char* named;
    } cases[] = {
        {[](Collaborators& c) { c.services.reset(); }, "CRCoreServices"},
        {[](Collaborators& c) { c.synchronizationManager.reset(); }, "CRSynchronizationManager"},
        {[](Collaborators& c) { c.modules.reset(); }, "CRModuleServices"},
        {[](Collaborators& c) { c.synchronization.reset(); }, "CRSynchronizationControl"},
        {[](Collaborators& c) { c.indexing.reset(); }, "CRIndexingControl"},
        {[](Collaborators& c) { c.peers.reset(); }, "CRPeerServices"},
        {[](Collaborators& c) { c.crashReporter.reset(); }, "CRCrashReporter"},
        {[](Collaborators& c) { c.alerts.reset(); }, "CRAlertPresenter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        // A complete set for each row, since the previous one was moved into create() with an
        // entry taken out.
        auto collaborators = t.collaborators();
        c.drop(collaborators);
        auto made = CRCorvaneAppCore::create(t.prefs(), std::move(collaborators));
        // An assertion that ends the test, because the error read next exists only when creation
        // failed.
        ASSERT_FALSE(made);
        const auto message = made.error().localizedDescription();
        EXPECT_NE(message.find(c.named), std::string::npos) << message;
        // Only the missing one is named.
        for (const auto& other : cases) {
            // Comparing the pointers is enough: a row equals itself, and no two rows have the same
            // text. The search below also needs names that do not contain each other;
            // CRSynchronizationManager and CRSynchronizationControl share a beginning, but neither
            // lies within the other.
            if (other.named == c.named) continue;
            EXPECT_EQ(message.find(other.named), std::string::npos) << message;
        }
    }
    // Two missing: both named in one message.
    auto collaborators = t.collaborators();
    collaborators.peers.reset();
    collaborators.alerts.reset();
    auto made = CRCorvaneAppCore::create(t.prefs(), std::move(collaborators));
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().localizedDescription().find("CRPeerServices"), std::string::npos);
    EXPECT_NE(made.error().localizedDescription().find("CRAlertPresenter"), std::string::npos);
    // The untouched set is accepted, even without options, so the refusals above come from the
    // removed entries and not from something else in the set.
    EXPECT_TRUE(CRCorvaneAppCore::create(t.prefs(), t.collaborators()));
}

// The order that matters: settings before the store, the store before the
// modules, sign-in before anything talks to the server, and the screen kept
// awake until the core runs.
TEST_F(CRCorvaneAppCoreTest, ConfigureCoreRunsItsStepsInOrder) {
    auto& p = t.prefs();
    // These settings bring in the conditional steps: OAuth together with a signed-in user gives
    // "permissions", and the server status check gives "lastServerStatus". Without them the
    // expected list below would be shorter.
    p.setIsOAuthEnabled(true);
    p.setSignedInUser(std::string("Test Pilot"));
    p.setCheckServerStatusEnabled(true);
    // With these two set, the sleep rule applied at the end of the start-up leaves the idle timer
    // running, which the check after configureCore() expects.
    p.setSleepMode(true);
    p.setAppGoesIdleDuringCharging(true);
    auto core = t.make();
    core->configureCore();

    const auto& steps = core->completedSteps();
    // The whole list is compared, so a step that is added, dropped or moved has to be changed here
    // too. The step "appIcon" is complete once the change is planned; the recorded event of the
    // same name comes from the icon host seconds later.
    const std::vector<std::string> expected{"start",       "keepAwake",        "managedConfiguration",
                                            "credentials", "signedInUser",     "folders",
                                            "store",       "modules",          "permissions",
                                            "lastServerStatus", "observers",   "coreTasks",
                                            "idleTimer",   "appIcon"};
    EXPECT_EQ(steps, expected);
    EXPECT_LT(t.indexOf("folders"), t.indexOf("store"));
    EXPECT_LT(t.indexOf("store"), t.indexOf("modules"));
    EXPECT_LT(t.indexOf("modules"), t.indexOf("permissions"));
    EXPECT_TRUE(t.storeOpenedWhileAwake) << "the screen may dim during start-up";
    EXPECT_FALSE(ui::Application::shared().isIdleTimerDisabled()) << "the sleep rule is not applied after start-up";
    // No managed values are set in this test; ManagedValuesAreLoggedByKeyOnly covers the case
    // where there are some.
    EXPECT_TRUE(t.env.log().contains("No MDM values found"));
    EXPECT_TRUE(t.env.log().contains("Signed in user: Test Pilot"));
    EXPECT_TRUE(t.env.log().contains("Core is configured and running!"));

    // Synchronisation starts only once the app is active, after the sign-in step.
    EXPECT_EQ(t.indexOf("synchronizeEnvironment"), -1);
    post(ui::Application::kDidBecomeActiveNotification);
    // This also proves that synchronisation was asked for at all: if it were absent, its position
    // would be -1 and could not exceed that of "modules".
    EXPECT_GT(t.indexOf("synchronizeEnvironment"), t.indexOf("modules"));
    EXPECT_LT(position(steps, "credentials"), position(steps, "coreTasks"));

    // The app icon follows about 4 s later, not during the start-up.
    EXPECT_EQ(t.count("appIcon"), 0);
    // 3.9 s stays just short of the delay and another 0.2 s makes 4.1 s, just past it, so the test
    // does not hang on the exact boundary. The loop is run both times, as an icon change that came
    // too early would otherwise go unnoticed.
    t.clock.advance(3.9s);
    base::RunLoop::main().runUntilIdle();
    EXPECT_EQ(t.count("appIcon"), 0);
    t.clock.advance(0.2s);
    base::RunLoop::main().runUntilIdle();
    EXPECT_EQ(t.count("appIcon"), 1);

    // A second call changes nothing.
    core->configureCore();
    // A start-up that ran twice would add to the 14 steps and open the store again.
    EXPECT_EQ(core->completedSteps().size(), expected.size());
    EXPECT_EQ(t.count("store"), 1);
}

// The two steps have separate conditions. Permissions need both the second-generation back end and
// a signed-in user, while the stored status follows its own setting alone. The second row shows
// them apart: nobody is signed in and status checks are on, so there is no permission request but
// one "lastServerStatus" step.
TEST_F(CRCorvaneAppCoreTest, PermissionsAndStoredStatusOnlyWhenTheyApply) {
    struct Case {
        bool secondGeneration;
        const char* user;
        bool statusChecks;
        bool permissions;
    } cases[] = {
        {true, "Test Pilot", false, true},
        {true, nullptr, true, false},   // nobody signed in: no permission request
        {false, "Test Pilot", true, false}, // classic back end: none either
    };
    for (const auto& c : cases) {
        // A new environment for each row, so no user or setting carries over from the row before.
        testing::AppCoreEnvironment env;
        auto& p = env.prefs();
        p.setIsOAuthEnabled(c.secondGeneration);
        if (c.user) p.setSignedInUser(std::string(c.user));
        p.setCheckServerStatusEnabled(c.statusChecks);
        auto core = env.make();
        core->configureCore();
        SCOPED_TRACE(std::string(c.secondGeneration ? "second generation" : "classic") + (c.user ? ", signed in" : ""));
        EXPECT_EQ(env.count("permissions"), c.permissions ? 1 : 0);
        const auto& steps = core->completedSteps();
        // No collaborator is told of this step, so it is counted in the core's own list and not
        // among the recorded events.
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "lastServerStatus"), c.statusChecks ? 1 : 0);
        EXPECT_TRUE(env.env.log().contains(c.user ? "Signed in user: Test Pilot" : "Signed in user: "));
    }
}

TEST_F(CRCorvaneAppCoreTest, ManagedValuesAreLoggedByKeyOnly) {
    t.env.setManaged(base::ValueDictionary{{"UserPassword", base::Value("hunter2")}, {"serverURL", base::Value("x")}});
    // The preferences are started again so that they pick up the managed values. This has to come
    // before make(), which hands the core whichever preferences object is in place at that moment.
    t.env.prefs = t.env.start();
    auto core = t.make();
    core->configureCore();
    EXPECT_TRUE(t.env.log().contains("MDM Values: "));
    EXPECT_TRUE(t.env.log().contains("UserPassword"));
    // The key may appear in the log but its value must not, as managed values can hold passwords.
    EXPECT_FALSE(t.env.log().contains("hunter2"));
}

// The life-cycle observers alternate: once active only the background is
// heard, in the background the foreground and activation.
TEST_F(CRCorvaneAppCoreTest, LifeCycleStopsAndRestartsTheCoreTasks) {
    auto& p = t.prefs();
    p.setTcpModeEnabled(true);
    p.setMultiPeerModeEnabled(true);
    auto core = t.make();
    core->registerCheckServerChangesBackgroundTask(); // as the app delegate does at launch
    core->configureCore();
    // Both were started by configureCore() itself, before any activation was posted.
    EXPECT_EQ(t.count("startDeviceConnection"), 1);
    EXPECT_EQ(t.count("startMultiPeer"), 1);
    post(ui::Application::kDidBecomeActiveNotification);
    EXPECT_FALSE(core->isAppDidBecomeActiveSet());
    EXPECT_TRUE(core->isDidEnterBackgroundNotificationSet());

    // Nothing runs: no background task, but the refresh is scheduled.
    post(ui::Application::kDidEnterBackgroundNotification);
    EXPECT_EQ(t.count("closeDeviceConnection"), 1);
    EXPECT_EQ(t.count("saveStore"), 1);
    EXPECT_EQ(core->scheduler()->activeBackgroundTaskCount(), 0u);
    auto begin = core->scheduler()->pendingTaskRequestEarliestBeginDate(CRCorvaneAppCore::kCheckServerChangesTask);
    ASSERT_TRUE(begin);
    // The refresh may begin 300 s, five minutes, after the app went to the background.
    // BackgroundRunWithAnUnseenNotificationAsksNoServer relies on the same delay when it advances
    // the clock by 301 s.
    EXPECT_NEAR(begin->timeIntervalSince(base::Date::now()), 300.0, 0.001);
    EXPECT_FALSE(core->isDidEnterBackgroundNotificationSet());
    EXPECT_TRUE(core->isWillEnterForegroundNotificationSet());
    EXPECT_TRUE(core->isAppDidBecomeActiveSet());

    // Back in front, then away again while indexing: the task is held until
    // the foreground ends it, after the core tasks have started again.
    post(ui::Application::kWillEnterForegroundNotification);
    post(ui::Application::kDidBecomeActiveNotification);
    // The connection was closed in the background, so coming back opens it a second time. The
    // observer of its setting is put in place once and stays there, hence the count of 1 on the
    // next line.
    EXPECT_EQ(t.count("startDeviceConnection"), 2);
    EXPECT_EQ(t.count("observeDeviceConnectionSetting"), 1);
    // The recorder reads this by reference, so the core sees indexing under way the next time it
    // asks and has a reason to hold a background task.
    t.indexState = 1;
    post(ui::Application::kDidEnterBackgroundNotification);
    EXPECT_EQ(core->scheduler()->activeBackgroundTaskCount(), 1u);
    EXPECT_NE(core->powerManager().backgroundTaskIdentifier(), CRBackgroundTaskScheduler::kInvalidBackgroundTask);
    // Activation is deliberately not posted: the return to the foreground alone has to end the
    // task and clear its identifier.
    post(ui::Application::kWillEnterForegroundNotification);
    EXPECT_EQ(core->scheduler()->activeBackgroundTaskCount(), 0u);
    EXPECT_EQ(core->powerManager().backgroundTaskIdentifier(), CRBackgroundTaskScheduler::kInvalidBackgroundTask);
}

// In the first row the ditto flag wins over multi-peer and TCP, though both are on, and the index
// is stopped because text search is off. In the second, with ditto off, each of the others starts
// by its own setting. In the third, text search is on but the last run crashed, so the index is
// neither started nor stopped.
TEST_F(CRCorvaneAppCoreTest, CoreTasksFollowTheirSettings) {
    struct Case {
        bool ditto, multiPeer, tcp, fts, crashed;
        std::vector<std::string> started;
    } cases[] = {
        {true, true, true, false, false, {"stopIndexing", "startPeerSyncStore"}},
        {false, true, true, true, false,
         {"startIndexing", "startMultiPeer", "observeDeviceConnectionSetting", "startDeviceConnection"}},
        {false, false, false, true, true, {}}, // after a crash the index is left alone
    };
    for (const auto& c : cases) {
        testing::AppCoreEnvironment env;
        auto& p = env.prefs();
        p.setDittoEnabled(c.ditto);
        p.setMultiPeerModeEnabled(c.multiPeer);
        p.setTcpModeEnabled(c.tcp);
        p.setFtsEnabled(c.fts);
        // The setting and the raw key get the same value, so that the two agree in every row.
        p.setBoolForKey(c.fts, "fullTextSearchEnabled");
        // The recorder was built with the environment, but it holds a reference and so reports
        // this value.
        env.crashed = c.crashed;
        auto core = env.make();
        // Called directly, without configureCore(), so the event list holds nothing from the
        // start-up and can be compared as a whole, order included.
        core->startCoreTasks();
        EXPECT_EQ(env.events, c.started);
    }
}

TEST_F(CRCorvaneAppCoreTest, SynchronisationRunsPauseIndexAndKeepTheDeviceAwake) {
    auto& p = t.prefs();
    p.setSleepMode(true);
    p.setAppGoesIdleDuringCharging(true);
    p.setFtsEnabled(true);
    p.setBoolForKey(true, "fullTextSearchEnabled");
    auto core = t.make();
    core->configureCore();
    // Entries from the start-up are dropped, so what follows is caused by the synchronisation
    // state alone.
    t.events.clear();
    // Without this starting point the next check on the idle timer would prove nothing.
    ASSERT_FALSE(ui::Application::shared().isIdleTimerDisabled());

    // No synchronisation takes place; setting the state is enough to make the core react.
    t.sync->setSyncState(CRSynchronizationManager::Running);
    EXPECT_TRUE(ui::Application::shared().isIdleTimerDisabled());
    EXPECT_EQ(t.events, std::vector<std::string>{"stopIndexing"});
    // Running to running does nothing.
    t.sync->setSyncState(CRSynchronizationManager::Running);
    EXPECT_EQ(t.events.size(), 1u);

    t.sync->setSyncState(CRSynchronizationManager::Finished);
    EXPECT_FALSE(ui::Application::shared().isIdleTimerDisabled());
    // Leaving Running brings the index back, with text search switched on at the top of the test.
    // The count must still be 1 after the later change to Idle.
    EXPECT_EQ(t.count("startIndexing"), 1);
    // Between two states that are not running nothing happens.
    t.sync->setSyncState(CRSynchronizationManager::Idle);
    EXPECT_EQ(t.count("startIndexing"), 1);
}

TEST_F(CRCorvaneAppCoreTest, ServerCheckLogLineWithoutPeriodicCheck) {
    auto& p = t.prefs();
    p.setCheckServerStatusEnabled(true);
    p.setSignedInUser(std::string("Pilot"));
    // An interval of 0 minutes means no repeated check. The start is still logged, but the status
    // manager must not be left running periodically.
    p.setCheckStatusIntervalMinutes(0);
    auto core = t.make();
    core->startCheckingServerChanges();
    EXPECT_TRUE(t.env.log().contains("starting periodic server status check"));
    EXPECT_FALSE(core->services().serverStatusManager()->isRunningPeriodically());
}

TEST_F(CRCorvaneAppCoreTest, NewContentNotificationNamesTheModulesInOrder) {
    CRServerStatus status;
    status.newContentEForms = 2;
    status.newContentLibrary = 1;
    status.newContentNotices = 0;
    // A count above zero names its module, and the order is fixed: Documents comes before eForms
    // although eForms has the higher count. Notices has a count of 0 and is left out.
    EXPECT_EQ(CRCorvaneAppCore::modulesWithServerChanges(status), (std::vector<std::string>{"Documents", "eForms"}));
    // A classic status brings its messages in its list, the second
    // generation's counts them: either names the notifications, last.
    CRServerStatus classic = status;
    // Two default messages will do, since their presence decides and not what they say.
    classic.statusMessages.resize(2);
    CRServerStatus counted = status;
    counted.newContentStatusMessages = 1;
    for (const auto& withMessages : {classic, counted})
        EXPECT_EQ(CRCorvaneAppCore::modulesWithServerChanges(withMessages),
                  (std::vector<std::string>{"Documents", "eForms", "Notifications"}));

    auto core = t.make();
    // The argument has three forms. Names are joined by a comma without a space, an empty list
    // still gives the "Released content: " text with nothing after it, and only the absence of a
    // list gives the general request to synchronise.
    struct Case {
        std::optional<std::vector<std::string>> modules;
        const char* body;
    } cases[] = {
        {std::vector<std::string>{"Documents", "eForms"}, "Released content: Documents,eForms"},
        {std::vector<std::string>{}, "Released content: "},
        {std::nullopt, "Please open the CorvaneApp and start synchronization."},
    };
    // All three are scheduled before the loop runs, so they would overwrite one another if they
    // shared an identifier.
    for (const auto& c : cases) core->scheduleServerHasChangesNotificationWithModulesWithServerChangesArray(c.modules);
    base::RunLoop::main().runUntilIdle();
    const auto& delivered = core->notificationCenter()->deliveredNotifications();
    // Ends the test on a wrong count, because the loop below reads three entries by index.
    ASSERT_EQ(delivered.size(), 3u) << "notifications replaced each other";
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(delivered[i].request.body, cases[i].body);
        EXPECT_EQ(delivered[i].request.title, "New content available.");
        EXPECT_EQ(delivered[i].request.categoryIdentifier, "alarm");
    }
}

// A "new content" notification the user has not seen yet: the background run
// asks nothing and only schedules the next one.
TEST_F(CRCorvaneAppCoreTest, BackgroundRunWithAnUnseenNotificationAsksNoServer) {
    auto& p = t.prefs();
    p.setCheckServerStatusEnabled(true);
    p.setSignedInUser(std::string("Pilot"));
    auto core = t.make();
    // With a server, a user and status checks in place, a request that is not made cannot be put
    // down to missing settings.
    core->services().currentServer()->setEndpoint(CRServerEndpoint{"https://crew.example.test"});
    core->registerCheckServerChangesBackgroundTask();
    core->scheduleServerHasChangesNotificationWithModulesWithServerChangesArray(std::nullopt);
    base::RunLoop::main().runUntilIdle();
    // The notification has to be delivered before the task is launched, as the run decides by what
    // it finds there.
    ASSERT_EQ(core->notificationCenter()->deliveredNotifications().size(), 1u);

    core->scheduleCheckServerChangesBackgroundTask();
    // One second past the 300 s delay, so the scheduled request is due.
    t.clock.advance(301s);
    auto& scheduler = *core->scheduler();
    // Waits for a condition and not just for an idle loop, so the launch may take several turns.
    // The 5 s limit makes the test fail instead of hanging if it never comes.
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return scheduler.launchedTaskCount() == 1; }, 5s));
    // A pending date after the launch is the sign that the run has scheduled its successor.
    ASSERT_TRUE(base::RunLoop::main().runUntil(
        [&] { return scheduler.pendingTaskRequestEarliestBeginDate(CRCorvaneAppCore::kCheckServerChangesTask).has_value(); },
        5s));
    EXPECT_FALSE(core->services().serverStatusManager()->isCheckingStatus());
    EXPECT_FALSE(t.env.log().contains("requesting server status"));
}

TEST_F(CRCorvaneAppCoreTest, PeerChangesRecordOnlyConnectedPeersWithAStableKey) {
    auto core = t.make();
    core->configureCore();
    auto send = [](std::string peerID, std::int64_t state) {
        base::NotificationCenter::defaultCenter().post(kPeerDidChangeStateNotification, nullptr,
                                                       CRPeerStateChange{std::move(peerID), state});
    };
    // State 1 is not yet a connection and must leave the preference unset; state 2 is the one that
    // records the peer.
    send("iPad of Anna", 1);
    EXPECT_FALSE(t.prefs().lastConnectedPeerID());
    send("iPad of Anna", 2);
    auto first = t.prefs().lastConnectedPeerID();
    ASSERT_TRUE(first);
    // The key the multipeer transport compares on reconnection (a 64-bit
    // FNV-1a hash of the name, as signed decimal text), not one of its own.
    EXPECT_EQ(*first, "-3877011789794827256");
    // Cleared so that the next value has to be worked out again; equality then shows that the same
    // name gives the same key.
    t.prefs().setLastConnectedPeerID(std::nullopt);
    send("iPad of Anna", 2);
    EXPECT_EQ(t.prefs().lastConnectedPeerID(), first);
}

TEST_F(CRCorvaneAppCoreTest, AppUpdateNeedsBothVersions) {
    auto core = t.make();
    struct Case {
        const char* minimum;
        const char* current;
        bool available;
    } cases[] = {{"2.1", "2.0", true}, {"2.0", "2.0", false}, {"", "2.0", false}, {"2.1", "", false}};
    for (const auto& c : cases) {
        CRServerStatus status;
        status.minAppVersion = std::string(c.minimum);
        CRServerStatus::setLastServerStatus(t.prefs(), status);
        t.prefs().setCurrentAppVersion(std::string(c.current));
        EXPECT_EQ(core->isAppUpdateAvailable(), c.available) << c.minimum << " vs " << c.current;
    }
    // The last row is still in force, with a minimum of 2.1 and an empty current version, so no
    // alert may appear. Setting the current version to 1.0 then completes the pair, and the alert
    // names the 2.1 stored by that row.
    core->showAppUpdateAlertIfNeeded();
    EXPECT_TRUE(t.alerts.empty());
    t.prefs().setCurrentAppVersion(std::string("1.0"));
    core->showAppUpdateAlertIfNeeded();
    ASSERT_EQ(t.alerts.size(), 1u);
    EXPECT_EQ(t.alerts[0], "CorvaneApp Update: New update of the CorvaneApp is available: 2.1");
}

// Callbacks that arrive after the core has gone find nothing to call.
TEST_F(CRCorvaneAppCoreTest, NotificationsAfterTheCoreIsGoneDoNothing) {
    auto core = t.make();
    core->configureCore();
    // Both references have to go, the environment's and the test's own; either one would keep the
    // core alive.
    t.core.reset();
    core.reset();
    // Emptied after the core is gone, so an entry found at the end can only come from a callback
    // that outlived it.
    t.events.clear();
    // Three ways back into the core are tried: a life-cycle notification, a change of the
    // synchronisation state, and the delayed icon change, for which 5 s is past the delay of about
    // 4 s.
    post(ui::Application::kDidBecomeActiveNotification);
    t.sync->setSyncState(CRSynchronizationManager::Running);
    t.clock.advance(5s);
    base::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(t.events.empty());
}

} // namespace
} // namespace corvane

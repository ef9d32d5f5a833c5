#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SyncServicesTestSupport.h"
#include "SyncTestSupport.h"
#include "base/DispatchQueue.h"
#include "base/NotificationCenter.h"
#include "core/services/CRPreferences.h"
#include "server/CRCurrentServer.h"
#include "server/CRSessionNotifications.h"
#include "server/CRSynchronizationManager.h"
#include "src/core/services/CRPreferencesTestSupport.h"
#include "sync/engine/CRSynchronization.h"
#include "sync/engine/CRSynchronizeController.h"

namespace corvane {
namespace {

using testing::pumpUntil;
using testing::ScriptedModule;

// Overrides nothing, so what the tests see is the base class's own behaviour. The class name
// itself is tested: className() and description() must both contain it.
class PlainModule : public CRSynchronizeModule {};
// Differs from the plain module only in the settings key its release ID lives under, which lets
// one test tell a reset of the default key from a reset of a module's own key.
class KeyedModule : public CRSynchronizeModule {
public:
    std::string recentModuleReleaseIDAttributeName() const override { return "recentKeyedReleaseID"; }
};

class SynchronizeModuleBaseTest : public ::testing::Test {
protected:
    // Declared before the settings because members are built in order and destroyed in reverse:
    // the settings come from this environment and must go before it does.
    testing::PreferencesEnvironment env;
    std::unique_ptr<CRPreferences> prefs = env.start();
};

// A module without a credentials check counts as not signed in, so whoever creates a module has to
// install the check before it can run.
TEST_F(SynchronizeModuleBaseTest, NewModuleIsIdleAndNeedsCredentialsUnlessRunning) {
    auto module = std::make_shared<PlainModule>();
    EXPECT_EQ(module->syncState(), CRSyncStateIdle);
    EXPECT_EQ(module->progress(), 0.0);
    EXPECT_EQ(module->totalDuration(), 1.0);
    EXPECT_EQ(module->canSynchronizeState(), CRCanSyncStateNotSignedIn);
    EXPECT_FALSE(module->canSynchronize());
    // Still no credentials check here, yet the answer changes from not signed in to running: the
    // running state is looked at first.
    module->setSyncState(CRSyncStateRunning);
    EXPECT_EQ(module->canSynchronizeState(), CRCanSyncStateRunning);
    // An earlier run that has ended does not block the next one; with the check in place, a
    // finished module may synchronise again.
    module->setSyncState(CRSyncStateFinished);
    module->setCredentialsCheck([] { return true; });
    EXPECT_TRUE(module->canSynchronize());
    EXPECT_EQ(module->className(), "PlainModule");
    EXPECT_NE(module->description().find("(PlainModule) delegate:"), std::string::npos);
    // The description prints the state as its number, 5 for finished, and the progress with six
    // decimals.
    EXPECT_NE(module->description().find("synching:5 progress:0.000000"), std::string::npos);
}

// Every field a previous run can leave behind is filled first, so a field that activate() forgot
// to reset would show up here as a stale error, report or progress value.
TEST_F(SynchronizeModuleBaseTest, ActivateClearsTheLastRun) {
    auto module = std::make_shared<PlainModule>();
    module->setSyncState(CRSyncStateFailed);
    module->setError(base::Error("x", 1));
    module->setWarning(base::Error("x", 2));
    module->setProgress(0.7);
    module->setSecondaryReport("file 3");
    module->activate();
    EXPECT_EQ(module->syncState(), CRSyncStateWaiting);
    EXPECT_FALSE(module->error());
    EXPECT_FALSE(module->warning());
    EXPECT_EQ(module->progress(), 0.0);
    EXPECT_EQ(module->report(), "waiting for synchronization");
    EXPECT_EQ(module->secondaryReport(), "");
}

// Two events must drop the remembered release IDs: a logout and a change of the testing switch.
// Neither module is called directly; both have to react by themselves once they have been given
// the settings.
TEST_F(SynchronizeModuleBaseTest, ReleaseIdIsResetOnLogoutAndTestingSwitch) {
    auto plain = std::make_shared<PlainModule>();
    auto keyed = std::make_shared<KeyedModule>();
    plain->setPreferences(prefs.get());
    keyed->setPreferences(prefs.get());
    // Both keys are written again before the second event, since the first one has already emptied
    // them and the second check would otherwise pass without any reset.
    auto seed = [&] {
        prefs->setStringForKey("r1", "recentModuleReleaseID");
        prefs->setStringForKey("r2", "recentKeyedReleaseID");
    };
    seed();
    base::NotificationCenter::defaultCenter().post(kUserDidLogoutNotification, nullptr, std::nullopt);
    EXPECT_FALSE(prefs->stringForKey("recentModuleReleaseID"));
    EXPECT_FALSE(prefs->stringForKey("recentKeyedReleaseID"));
    seed();
    // The value is inverted rather than set to a fixed one, so it is a real change whatever the
    // setting held before.
    prefs->setBoolForKey(!prefs->boolForKey("testing_productive_preference"), "testing_productive_preference");
    EXPECT_FALSE(prefs->stringForKey("recentModuleReleaseID"));
    EXPECT_FALSE(prefs->stringForKey("recentKeyedReleaseID"));
}

TEST_F(SynchronizeModuleBaseTest, AlertTextsFollowTheCanSyncState) {
    struct Row {
        std::int64_t state;
        const char* title;
        const char* messageStart;
    };
    // The numbers are the can-synchronise states. 9 stands for a value the function has no text
    // for: it falls back to the ready text instead of failing. Only state 4 has a title of its
    // own, the other refusals share one.
    for (const Row& row : {Row{0, "Ready for synchronisation", "Ready for synchronisation"},
                           Row{1, "Cannot start synchronisation", "Synchronisation is still running"},
                           Row{2, "Cannot start synchronisation", "No Internet connectivity"},
                           Row{3, "Cannot start synchronisation", "Please, first sign in"},
                           Row{4, "WiFi Required", "Corvane downloads updates over WiFi only"},
                           Row{9, "Ready for synchronisation", "Ready for synchronisation"}}) {
        auto [title, message] = CRSynchronizeModule::alertTextsForCanSyncState(row.state);
        EXPECT_EQ(title, row.title) << row.state;
        // rfind with position 0 can only match at the very start, so this is a prefix test; the
        // rest of the message may change freely.
        EXPECT_EQ(message.rfind(row.messageStart, 0), 0u) << row.state;
    }
}

// Adding and removing report whether anything changed: the second add of the same module returns
// false and leaves one entry, and the second removal returns false as well.
TEST_F(SynchronizeModuleBaseTest, ControllerKeepsEachModuleOnce) {
    class Controller : public CRSynchronizeController {};
    auto controller = std::make_shared<Controller>();
    // With no modules a controller can be stopped but has nothing it could synchronise.
    EXPECT_TRUE(controller->canStop());
    EXPECT_FALSE(controller->canSynchronize());
    auto a = std::make_shared<ScriptedModule>("A");
    EXPECT_TRUE(controller->addSynchronizeModule(a));
    EXPECT_FALSE(controller->addSynchronizeModule(a));
    EXPECT_EQ(controller->synchronizeModules().size(), 1u);
    a->ignoreStop = true;
    a->setSyncState(CRSyncStateRunning);
    // canStop() stays true with a running module that ignores stop requests, so it is no promise
    // that the module will really end.
    EXPECT_TRUE(controller->canStop());
    EXPECT_TRUE(controller->removeSynchronizeModule(a));
    EXPECT_FALSE(controller->removeSynchronizeModule(a));
}

// The engine with every service recorded.
class SynchronizationTest : public ::testing::Test {
protected:
    // Starts from services that all succeed and replaces the ones the tests want to watch or make
    // fail. The callbacks capture the fixture and read its fields when they are called, so a test
    // can change signedIn or an error between two runs of the same engine.
    void SetUp() override {
        currentServer->setEndpoint(CRServerEndpoint{"http://127.0.0.1:1/"});
        services = testing::servicesSucceedingAtOnce(prefs.get());
        services.endpoint = currentServer;
        services.hasCredentials = [this] { return signedIn; };
        // Answers before it returns, as the other recorded services do, so the engine has to cope
        // with a completion that arrives inside its own call. A classic run asks for it twice,
        // before and after the logger starts.
        services.configureConnection = [this](auto done) {
            calls.push_back("configure");
            done(connectError);
        };
        services.registerDevice = [this](auto done) {
            calls.push_back("register");
            done(registerError);
        };
        services.authenticatedUserName = [] { return std::optional<std::string>("pilot"); };
        services.checkStatus = [this](auto done) {
            calls.push_back("status");
            done(std::nullopt);
        };
        services.startLogger = [this] { calls.push_back("logStart"); };
        services.endLogger = [this] { calls.push_back("logEnd"); };
        services.uploadLogFiles = [this](auto done) {
            calls.push_back("upload");
            done(std::nullopt);
        };
        // Counted apart and not added to the list of calls, so the expected call orders below do
        // not show when the catalogue is loaded.
        services.updateMenuXMLSynchronously = [this]() -> std::optional<base::Error> {
            catalogueLoads++;
            return catalogueError;
        };
        // Title and message are joined with a bar so that one string comparison covers both.
        services.showAlert = [this](const std::string& t, const std::string& m) { alerts.push_back(t + "|" + m); };
        services.displayLogin = [this] { ++logins; };
        services.acquireToken = [this](auto done) {
            calls.push_back("token");
            done(std::optional<std::string>("tok"), tokenError);
        };
        services.switchModulesOnOrOffViaPermissions = [this] { calls.push_back("permissions"); };
    }

    // Copies no state from an earlier engine, so tests that loop build a new one in each round.
    // Changes to the services belong before this call. The short grace period keeps the tests with
    // a module that ignores stop from waiting long.
    std::shared_ptr<CRSynchronization> makeEngine() {
        auto engine = testing::createEngine(services);
        engine->setStopGracePeriod(0.2);
        stepsToken = engine->observeSyncState([](auto, auto) {});
        return engine;
    }
    // The end states are the highest numbers: cancelled 4, finished 5 and failed 6, so one
    // comparison covers all three. A repeated run on the same engine is waited for only because
    // synchronize() has already left the old end state when it returns; otherwise this would be
    // true at once.
    bool runToEnd(CRSynchronization& engine, double seconds = 10.0) {
        return pumpUntil([&] { return engine.syncState() >= CRSyncStateCancelled; }, seconds);
    }
    // Tells only that a service was asked, not when or how often. Tests for which the order counts
    // compare the whole list.
    bool called(const std::string& name) const { return std::find(calls.begin(), calls.end(), name) != calls.end(); }

    // The order of these first members matters: the settings come from the environment and the
    // server refers to the settings, so each must outlive the ones declared after it.
    testing::PreferencesEnvironment env;
    std::unique_ptr<CRPreferences> prefs = env.start();
    std::shared_ptr<CRCurrentServer> currentServer = std::make_shared<CRCurrentServer>(*prefs);
    CRSynchronizationServices services;
    // The engine asks again on each start, so a test can sign the user out and in without building
    // a new engine.
    bool signedIn = true;
    // An empty value means that the service succeeds; this holds for all four errors.
    std::optional<base::Error> connectError;
    std::optional<base::Error> registerError;
    std::optional<base::Error> catalogueError;
    std::optional<base::Error> tokenError;
    int catalogueLoads = 0;
    int logins = 0;
    std::vector<std::string> calls;
    std::vector<std::string> alerts;
    base::ObserverToken stepsToken;
};

// The reference for a classic run with nothing going wrong: every step is taken, the module runs
// once, and the settings record the user, the end state and the dates.
TEST_F(SynchronizationTest, ClassicFullRunGoesThroughEveryStepAndFinishes) {
    auto engine = makeEngine();
    auto docs = std::make_shared<ScriptedModule>("CRSynchronizeDocuments");
    docs->setTotalDuration(50.0);
    engine->registerSynchronizeModule(docs);
    std::vector<std::int64_t> faceStates;
    // The token has to stay in scope for the whole run, as the observation is tied to it.
    auto faceToken = engine->stateFace()->observeSyncState([&](auto, auto n) { faceStates.push_back(n); });
    engine->synchronize();
    ASSERT_TRUE(runToEnd(*engine));
    EXPECT_EQ(engine->syncState(), CRSyncStateFinished);
    EXPECT_EQ(engine->progress(), 1.0);
    // The step stays at Finalize after the run has ended; it does not go back to None by itself.
    EXPECT_EQ(engine->syncStep(), CRSynchronization::Step::Finalize);
    // The second configure comes after the logger has started and before the device is registered.
    // Logs are uploaded only after the logger has been ended.
    EXPECT_EQ(calls, (std::vector<std::string>{"configure", "logStart", "configure", "register", "status", "logEnd",
                                               "upload"}));
    EXPECT_EQ(catalogueLoads, 1);
    EXPECT_EQ(docs->runs, 1);
    EXPECT_EQ(prefs->signedInUser(), std::optional<std::string>("pilot"));
    EXPECT_EQ(prefs->synchronizeLastSyncState(), CRSyncStateFinished);
    EXPECT_TRUE(prefs->synchronizeLastSuccessfulSyncDate());
    EXPECT_TRUE(prefs->menuXMLDownloadTimeStamp());
    EXPECT_TRUE(alerts.empty());
    // The state face passes on each change once: two states on the way, then 5 for finished. A
    // repeated or missing number would mean doubled or lost notifications.
    EXPECT_EQ(faceStates, (std::vector<std::int64_t>{1, 2, 5}));
}

// A failed connection check jumps straight to the log step: the module and the catalogue are left
// out, but logEnd and upload still happen although logStart never did. The failure is also
// recorded as the last state in the settings.
TEST_F(SynchronizationTest, ConnectivityErrorSkipsToTheEndWithOneAlert) {
    connectError = base::Error("NSURLErrorDomain", -1004, "Could not connect");
    auto engine = makeEngine();
    auto docs = std::make_shared<ScriptedModule>("CRSynchronizeDocuments");
    engine->registerSynchronizeModule(docs);
    engine->synchronize();
    ASSERT_TRUE(runToEnd(*engine));
    EXPECT_EQ(engine->syncState(), CRSyncStateFailed);
    EXPECT_EQ(docs->runs, 0);
    EXPECT_EQ(catalogueLoads, 0);
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_EQ(calls, (std::vector<std::string>{"configure", "logEnd", "upload"}));
    EXPECT_EQ(prefs->synchronizeLastSyncState(), CRSyncStateFailed);
}

// Codes 905, 906 and 908 end the run as failed, with one alert, one login screen and no log
// upload. Another error, here 500, is tolerated: the run goes on, uploads its logs and finishes.
TEST_F(SynchronizationTest, RegistrationErrorsStopTheRunOnlyForCredentialCodes) {
    for (long code : {905L, 906L, 908L, 500L}) {
        // All four rounds share one fixture, so the records are emptied first; without this the
        // counts of one code would leak into the next.
        calls.clear();
        alerts.clear();
        logins = 0;
        registerError = base::Error("CorvaneServer", code, "refused");
        auto engine = makeEngine();
        engine->synchronize();
        ASSERT_TRUE(runToEnd(*engine)) << code;
        if (code == 500) {
            EXPECT_EQ(engine->syncState(), CRSyncStateFinished);
            EXPECT_TRUE(called("upload"));
            EXPECT_EQ(logins, 0);
        } else {
            EXPECT_EQ(engine->syncState(), CRSyncStateFailed) << code;
            EXPECT_FALSE(called("upload")) << code;
            EXPECT_EQ(logins, 1) << code;
            EXPECT_EQ(alerts.size(), 1u);
        }
    }
}

// Also when the module's end reaches the engine only after the module has
// set its final state and the engine could already see every module done.
TEST_F(SynchronizationTest, ModuleErrorIsWrappedAndFailsTheRun) {
    // The two rounds differ only in when the module's report arrives. Both must give the same
    // failure, so the engine may not conclude success from the module states alone.
    for (bool reportLater : {false, true}) {
        SCOPED_TRACE(reportLater ? "reported a task later" : "reported at once");
        alerts.clear();
        auto engine = makeEngine();
        auto docs = std::make_shared<ScriptedModule>("CRSynchronizeDocuments");
        docs->failWith = base::Error("CorvaneServer", 42, "Download failed", "MD5 mismatch");
        docs->reportLater = reportLater;
        engine->registerSynchronizeModule(docs);
        engine->synchronize();
        ASSERT_TRUE(runToEnd(*engine));
        EXPECT_EQ(engine->syncState(), CRSyncStateFailed);
        ASSERT_TRUE(engine->error());
        // The wrapping error keeps the module's code, 42, but has a general description of its
        // own. The module's description and reason move into the failure reason, joined by a dash.
        EXPECT_EQ(engine->error()->code(), 42);
        EXPECT_EQ(engine->error()->localizedDescription(), "Synchronization Error");
        EXPECT_NE(engine->error()->failureReason().find("Download failed - MD5 mismatch"), std::string::npos);
        // Nor is the late report taken a second time.
        pumpUntil([] { return false; }, 0.05);
        // Still one alert after the extra wait, in which a late report would have had time to
        // raise a second.
        EXPECT_EQ(alerts.size(), 1u);

        // The next run starts afresh.
        docs->failWith.reset();
        // The same engine and module are used again, so this also shows that the earlier error is
        // cleared and that the module really runs a second time.
        engine->synchronize();
        ASSERT_TRUE(runToEnd(*engine));
        EXPECT_EQ(engine->syncState(), CRSyncStateFinished);
        EXPECT_FALSE(engine->error());
        EXPECT_EQ(docs->runs, 2);
    }
}

// The other module's end closes the step before the first one's report arrives.
TEST_F(SynchronizationTest, AWarningReportedAfterTheStepEndedIsKept) {
    auto engine = makeEngine();
    auto docs = std::make_shared<ScriptedModule>("CRSynchronizeDocuments");
    docs->warnWith = base::Error("CorvaneServer", 7, "Two documents were skipped");
    // Only the module with the warning reports late; the other reports at once, which is what lets
    // the step close first.
    docs->reportLater = true;
    auto news = std::make_shared<ScriptedModule>("CRSynchronizeHome");
    engine->registerSynchronizeModule(docs);
    engine->registerSynchronizeModule(news);
    engine->synchronize();
    ASSERT_TRUE(runToEnd(*engine));
    EXPECT_EQ(engine->syncState(), CRSyncStateFinished);
    EXPECT_EQ(news->runs, 1);
    ASSERT_TRUE(engine->warning());
    EXPECT_NE(engine->warning()->failureReason().find("Two documents were skipped"), std::string::npos)
        << engine->warning()->failureReason();
}

// Error 951 from the catalogue is forgiven when no documents module is registered, and the run
// finishes. With CRSynchronizeDocuments among the modules the same error fails it. The module is
// recognised by its class name, so renaming it would change the outcome.
TEST_F(SynchronizationTest, CatalogueBusyIsDroppedOnlyWithoutDocuments) {
    catalogueError = base::Error("CorvaneServer", 951, "busy");
    for (const char* name : {"CRSomethingElse", "CRSynchronizeDocuments"}) {
        auto engine = makeEngine();
        engine->registerSynchronizeModule(std::make_shared<ScriptedModule>(name));
        // Registered in both rounds, so the number of modules is the same and only the first one's
        // name can make the difference.
        engine->registerSynchronizeModule(std::make_shared<ScriptedModule>("CROther"));
        engine->synchronize();
        ASSERT_TRUE(runToEnd(*engine));
        EXPECT_EQ(engine->syncState(), std::string(name) == "CRSomethingElse" ? CRSyncStateFinished : CRSyncStateFailed)
            << name;
    }
}

TEST_F(SynchronizationTest, StopDuringModulesCancelsWaitingOnesAndSkipsUpload) {
    auto engine = makeEngine();
    auto first = std::make_shared<ScriptedModule>("CRFirst");
    auto second = std::make_shared<ScriptedModule>("CRSecond");
    // Keeps the module running until it is stopped or told to finish, which gives the test a
    // moment in which the run is under way.
    first->endAtOnce = false;
    // The second never gets its turn: the first is still running when stopped.
    services.shouldIncludeSynchronizeModuleInFullSync = nullptr;
    engine->registerSynchronizeModule(first);
    engine->registerSynchronizeModule(second);
    engine->synchronize();
    ASSERT_TRUE(pumpUntil([&] { return first->syncState() == CRSyncStateRunning; }));
    second->setSyncState(CRSyncStateWaiting); // as if it were queued behind the first
    engine->stop();
    ASSERT_TRUE(runToEnd(*engine));
    EXPECT_EQ(engine->syncState(), CRSyncStateCancelled);
    // The running module is asked to stop exactly once, while the waiting one is simply marked as
    // cancelled.
    EXPECT_EQ(first->stops, 1);
    EXPECT_EQ(second->syncState(), CRSyncStateCancelled);
    EXPECT_TRUE(called("logEnd"));
    // A stopped run ends the logger but does not send the logs, unlike one that failed on
    // connectivity. It also shows no alert, since the stop was asked for.
    EXPECT_FALSE(called("upload"));
    EXPECT_TRUE(alerts.empty());
}

TEST_F(SynchronizationTest, AModuleThatIgnoresStopDoesNotHoldTheRun) {
    auto engine = makeEngine();
    auto stuck = std::make_shared<ScriptedModule>("CRStuck");
    stuck->endAtOnce = false;
    stuck->ignoreStop = true;
    engine->registerSynchronizeModule(stuck);
    engine->synchronize();
    ASSERT_TRUE(pumpUntil([&] { return stuck->syncState() == CRSyncStateRunning; }));
    engine->stop();
    // The module never reports here, so only the engine's grace period of 0.2 s can end the run;
    // five seconds leave ample room for that.
    ASSERT_TRUE(runToEnd(*engine, 5.0));
    EXPECT_EQ(engine->syncState(), CRSyncStateCancelled);
    // Its late report changes nothing.
    stuck->finish();
    // Runs everything the late report may have queued; without it the next check could pass just
    // because nothing had been handled yet.
    base::RunLoop::main().runUntilIdle();
    EXPECT_EQ(engine->syncState(), CRSyncStateCancelled);
}

TEST_F(SynchronizationTest, SwitchedOffModuleIsSkippedInsteadOfWaitedFor) {
    services.shouldIncludeSynchronizeModuleInFullSync = [](const CRSynchronizeModule& m) {
        return m.className() != "CROff";
    };
    auto engine = makeEngine();
    auto off = std::make_shared<ScriptedModule>("CROff");
    engine->registerSynchronizeModule(off);
    // Asking for the module by name does not override the switch. The module ends as cancelled
    // without having run, and the run, with nothing left to wait for, still counts as finished.
    engine->synchronizeSynchronizeModulesByName({"CROff"});
    ASSERT_TRUE(runToEnd(*engine));
    EXPECT_EQ(engine->syncState(), CRSyncStateFinished);
    EXPECT_EQ(off->runs, 0);
    EXPECT_EQ(off->syncState(), CRSyncStateCancelled);
}

// Modules share their part of the progress by total duration. The heavy one weighs 3 and the light
// one the default 1, so half of the heavy one is 1.5 of 4, or 0.375, and the engine shows 0.2 +
// 0.8 * 0.375 = 0.5.
TEST_F(SynchronizationTest, ModuleProgressFillsTheModuleBandByWeight) {
    auto engine = makeEngine();
    auto heavy = std::make_shared<ScriptedModule>("CRHeavy");
    auto light = std::make_shared<ScriptedModule>("CRLight");
    heavy->endAtOnce = light->endAtOnce = false;
    heavy->setTotalDuration(3.0);
    engine->registerSynchronizeModule(heavy);
    engine->registerSynchronizeModule(light);
    engine->synchronize();
    ASSERT_TRUE(pumpUntil([&] { return light->syncState() == CRSyncStateRunning; }));
    // The module step starts at 0.15; the formula based on 0.2 takes over once a module reports
    // progress.
    EXPECT_DOUBLE_EQ(engine->progress(), 0.15);
    heavy->setProgress(0.5);
    EXPECT_NEAR(engine->progress(), 0.2 + 0.8 * (1.5 / 4.0), 1e-9);
    light->setReport("downloading");
    // A module's report text is passed on as the engine's own.
    EXPECT_EQ(engine->report(), "downloading");
    heavy->finish();
    light->finish();
    ASSERT_TRUE(runToEnd(*engine));
    EXPECT_EQ(engine->syncState(), CRSyncStateFinished);
}

TEST_F(SynchronizationTest, SecondRunIsRefusedWhileOneRuns) {
    auto engine = makeEngine();
    auto slow = std::make_shared<ScriptedModule>("CRSlow");
    slow->endAtOnce = false;
    engine->registerSynchronizeModule(slow);
    engine->synchronize();
    ASSERT_TRUE(pumpUntil([&] { return slow->syncState() == CRSyncStateRunning; }));
    engine->setAllowsCellularForCurrentSync(true);
    EXPECT_EQ(engine->canSynchronizeState(), CRCanSyncStateRunning);
    engine->synchronize();
    // The refused start also takes back the permission to use cellular data, so it cannot carry
    // over to a later run. The module already running is not started again.
    EXPECT_FALSE(engine->allowsCellularForCurrentSync());
    EXPECT_EQ(slow->runs, 1);
    slow->finish();
    ASSERT_TRUE(runToEnd(*engine));
}

// The engine belongs to the main queue: a run started, or stopped, from a
// worker thread would race the step machine, so it ends the process there.
TEST_F(SynchronizationTest, StartingOrStoppingOffTheMainThreadIsFatal) {
    // The threadsafe style starts the test program afresh for each death check instead of only
    // forking it, which matters here because the checked code creates threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto engine = makeEngine();
    // Waits for the worker to end, so whatever the work does, including queueing a block, has
    // happened before the test goes on.
    auto offMain = [](auto work) {
        std::thread worker(work);
        worker.join();
    };
    EXPECT_DEATH(offMain([&] { engine->synchronize(); }), "CRSynchronization used off its sequence \"main\"");
    EXPECT_DEATH(offMain([&] { engine->stop(); }), "CRSynchronization used off its sequence \"main\"");
    // Posted to the main queue, as a caller on another thread must do, it runs.
    std::weak_ptr<CRSynchronization> weak = engine;
    // The queued block holds only a weak reference, so it does not keep the engine alive and does
    // nothing if the engine has gone. It runs on the main thread once runToEnd() pumps the queue.
    offMain([weak] {
        base::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock()) self->synchronize();
        });
    });
    ASSERT_TRUE(runToEnd(*engine));
    EXPECT_EQ(engine->syncState(), CRSyncStateFinished);
}

// The status its caller has just read is that run's alone: the run does not
// ask again, a refused run does not hand it to the next, and the next run asks.
TEST_F(SynchronizationTest, AStatusJustReadIsNotAskedAgainByThatRunOnly) {
    // The two lists differ only in the status entry, so a run that skips the question must still
    // take every other step in the same order.
    const std::vector<std::string> withoutStatus{"configure", "logStart", "configure", "register", "logEnd", "upload"};
    const std::vector<std::string> withStatus{"configure", "logStart", "configure", "register",
                                              "status",    "logEnd",   "upload"};
    auto engine = makeEngine();
    engine->registerSynchronizeModule(std::make_shared<ScriptedModule>("CRSynchronizeDocuments"));
    engine->synchronizeWithStatusJustRead();
    ASSERT_TRUE(runToEnd(*engine));
    EXPECT_EQ(engine->syncState(), CRSyncStateFinished);
    EXPECT_EQ(engine->progress(), 1.0);
    EXPECT_EQ(calls, withoutStatus);

    calls.clear();
    // Signed out, the start is refused before any service is asked. The next ordinary run then has
    // to ask for the status, which shows that the refused start left no mark behind.
    signedIn = false;
    engine->synchronizeWithStatusJustRead();
    EXPECT_TRUE(calls.empty());
    signedIn = true;
    engine->synchronize();
    ASSERT_TRUE(runToEnd(*engine));
    EXPECT_EQ(engine->syncState(), CRSyncStateFinished);
    EXPECT_EQ(calls, withStatus);
}

TEST_F(SynchronizationTest, NotSignedInRefusesToStart) {
    signedIn = false;
    auto engine = makeEngine();
    EXPECT_EQ(engine->canSynchronizeState(), CRCanSyncStateNotSignedIn);
    engine->synchronize();
    // A refusal is not a failure: the state stays idle and no service is called, so waiting for an
    // end state here would time out.
    EXPECT_EQ(engine->syncState(), CRSyncStateIdle);
    EXPECT_TRUE(calls.empty());
}

// With OAuth on, the run neither starts nor uploads a log, registers no device and loads no
// catalogue. It configures the connection once and refreshes the token, for which a signed-in user
// has to be in the settings.
TEST_F(SynchronizationTest, SecondGenerationSkipsClassicStepsAndRefreshesTheToken) {
    prefs->setIsOAuthEnabled(true);
    prefs->setSignedInUser(std::string("pilot"));
    auto engine = makeEngine();
    engine->registerSynchronizeModule(std::make_shared<ScriptedModule>("CRDocumentSynchronizer"));
    std::vector<double> progress;
    auto token = engine->observeProgress([&](double, double p) { progress.push_back(p); });
    engine->synchronize();
    ASSERT_TRUE(runToEnd(*engine));
    EXPECT_EQ(engine->syncState(), CRSyncStateFinished);
    EXPECT_EQ(calls, (std::vector<std::string>{"configure", "token", "permissions", "status"}));
    EXPECT_EQ(catalogueLoads, 0);
    // 0 at start, then 0.02, 0.05, 0.03, 0.15, module band, 0.95, 1.0.
    std::vector<double> expectedStart{0.0, 0.02, 0.05, 0.03, 0.15};
    ASSERT_GE(progress.size(), expectedStart.size());
    // The progress steps back from 0.05 to 0.03, so an observer must not assume that it only
    // grows.
    EXPECT_EQ(std::vector<double>(progress.begin(), progress.begin() + 5), expectedStart);
    // Counted from the end because the number of values the modules add in between is not fixed.
    // The size check above keeps the index valid.
    EXPECT_EQ(progress[progress.size() - 2], 0.95);

    // A run of named modules refreshes the token without applying permissions.
    calls.clear();
    engine->synchronizeSynchronizeModulesByName({"CRDocumentSynchronizer"});
    ASSERT_TRUE(runToEnd(*engine));
    EXPECT_TRUE(called("token"));
    EXPECT_FALSE(called("permissions"));
}

// The start itself is allowed, as hasCredentials still says yes; the run fails inside with 901
// because there is neither a signed-in user nor a first-generation sign-in. Unlike a refused
// registration in a classic run, this shows an alert but no login screen.
TEST_F(SynchronizationTest, SecondGenerationWithoutAnyCredentialsFailsNotAuthorized) {
    prefs->setIsOAuthEnabled(true);
    auto engine = makeEngine();
    engine->synchronize();
    ASSERT_TRUE(runToEnd(*engine));
    EXPECT_EQ(engine->syncState(), CRSyncStateFailed);
    ASSERT_TRUE(engine->error());
    EXPECT_EQ(engine->error()->code(), 901);
    EXPECT_EQ(alerts, (std::vector<std::string>{"Error|Error Not authorized"}));
    EXPECT_EQ(logins, 0);
}

// Without a signed-in user the second generation falls back to the
// first-generation sign-in; the permissions apply only when sign-in then says
// it holds a token.
TEST_F(SynchronizationTest, SecondGenerationFirstGenSignInAppliesPermissionsOnlyWhenSignedIn) {
    prefs->setIsOAuthEnabled(true);
    for (const bool holdsToken : {true, false}) {
        SCOPED_TRACE(holdsToken);
        calls.clear();
        services.hasFirstGenCredentials = [] { return true; };
        services.firstGenSignIn = [this](auto done) {
            calls.push_back("firstGen");
            done(std::nullopt);
        };
        services.isSignedIn = [holdsToken] { return holdsToken; };
        auto engine = makeEngine();
        engine->synchronize();
        ASSERT_TRUE(runToEnd(*engine));
        // The run finishes in both rounds: without a token only the permissions are left out. The
        // token refresh is not asked for either, since the first-generation sign-in takes its
        // place.
        EXPECT_EQ(engine->syncState(), CRSyncStateFinished);
        EXPECT_TRUE(called("firstGen"));
        EXPECT_FALSE(called("token"));
        EXPECT_EQ(called("permissions"), holdsToken);
    }
}

TEST_F(SynchronizationTest, SecondGenerationStopGoesStraightToCancellation) {
    prefs->setIsOAuthEnabled(true);
    prefs->setSignedInUser(std::string("pilot"));
    auto engine = makeEngine();
    auto slow = std::make_shared<ScriptedModule>("CRSlow");
    slow->endAtOnce = false;
    engine->registerSynchronizeModule(slow);
    engine->synchronize();
    ASSERT_TRUE(pumpUntil([&] { return slow->syncState() == CRSyncStateRunning; }));
    engine->stop();
    ASSERT_TRUE(runToEnd(*engine));
    EXPECT_EQ(engine->syncState(), CRSyncStateCancelled);
    // The run ends in the Cancel step and not in Finalize, using the direct move that the step
    // table allows from the module step.
    EXPECT_EQ(engine->syncStep(), CRSynchronization::Step::Cancel);
}

// Here 1 reports the path as lost and 0 as back. A loss only starts a delay of 0.05 s, and a
// return within it calls the stop off.
TEST_F(SynchronizationTest, LostPathStopsTheRunAfterTheDelayUnlessItReturns) {
    auto engine = makeEngine();
    engine->setConnectivityStopDelay(0.05);
    auto slow = std::make_shared<ScriptedModule>("CRSlow");
    slow->endAtOnce = false;
    engine->registerSynchronizeModule(slow);
    engine->synchronize();
    ASSERT_TRUE(pumpUntil([&] { return slow->syncState() == CRSyncStateRunning; }));
    engine->handleReachabilityChange(1);
    engine->handleReachabilityChange(0);
    // Four times the delay, so a stop that had not been called off would have struck by now.
    pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(engine->syncState(), CRSyncStateRunning);
    engine->handleReachabilityChange(1);
    ASSERT_TRUE(runToEnd(*engine));
    // The state is cancelled and not failed, though nobody asked for a stop; the error is what
    // tells the reason.
    EXPECT_EQ(engine->syncState(), CRSyncStateCancelled);
    ASSERT_TRUE(engine->error());
    EXPECT_EQ(engine->error()->failureReason(), "No Internet connection. Synchronization was aborted.");
}

// A step's service the start-up forgot is an error naming it, not a step
// that seems to succeed.
TEST(SynchronizationServicesTest, AMissingStepServiceIsAnErrorNamingIt) {
    testing::PreferencesEnvironment env;
    auto prefs = env.start();
    using Services = CRSynchronizationServices;
    // Each row pairs a change to a complete set of services with the name the error must then
    // contain. The last row adds a service instead of removing one, because that one makes another
    // necessary.
    const struct {
        void (*drop)(Services&);
        const char* named;
    } cases[] = {
        {[](Services& s) { s.preferences = nullptr; }, "preferences"},
        {[](Services& s) { s.hasCredentials = nullptr; }, "hasCredentials"},
        {[](Services& s) { s.shouldIncludeSynchronizeModuleInFullSync = nullptr; },
         "shouldIncludeSynchronizeModuleInFullSync"},
        {[](Services& s) { s.configureConnection = nullptr; }, "configureConnection"},
        {[](Services& s) { s.registerDevice = nullptr; }, "registerDevice"},
        {[](Services& s) { s.authenticatedUserName = nullptr; }, "authenticatedUserName"},
        {[](Services& s) { s.checkStatus = nullptr; }, "checkStatus"},
        {[](Services& s) { s.acquireToken = nullptr; }, "acquireToken"},
        {[](Services& s) { s.switchModulesOnOrOffViaPermissions = nullptr; }, "switchModulesOnOrOffViaPermissions"},
        {[](Services& s) { s.updateMenuXMLSynchronously = nullptr; }, "updateMenuXMLSynchronously"},
        {[](Services& s) { s.showAlert = nullptr; }, "showAlert"},
        {[](Services& s) { s.displayLogin = nullptr; }, "displayLogin"},
        {[](Services& s) { s.isApplicationActive = nullptr; }, "isApplicationActive"},
        // Asked after a first-generation sign-in, so needed only with one.
        {[](Services& s) { s.firstGenSignIn = &Services::succeedsAtOnce; }, "isSignedIn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        // A fresh complete set for every row, so just the one change is in effect and the error
        // cannot name a gap left by an earlier row.
        auto services = testing::servicesSucceedingAtOnce(prefs.get());
        c.drop(services);
        auto made = CRSynchronization::create(services);
        ASSERT_FALSE(made);
        const auto message = made.error().localizedDescription();
        EXPECT_NE(message.find(c.named), std::string::npos) << message;
    }
    // The optional ones, where none is a state of their own, may stay empty.
    auto services = testing::servicesSucceedingAtOnce(prefs.get());
    services.startLogger = nullptr;
    services.uploadLogFiles = nullptr;
    services.newContentEnvironment = nullptr;
    EXPECT_TRUE(CRSynchronization::create(services));
}

// Every pair of steps against the table of the step machine: the runs above
// only reach the moves their paths make, this holds the rest.
TEST(SynchronizationStepsTest, OnlyTheTabledMovesAreAllowed) {
    using Step = CRSynchronization::Step;
    // Each step appears once, and the loop below tries every one as a target, which makes 11 by
    // 11, or 121, pairs. A new step has to be added both here and to the table.
    const std::vector<Step> steps = {Step::None,         Step::CheckConnectivity,   Step::StartLogger,
                                     Step::RegisterDevice, Step::CheckStatus,       Step::UploadConfirmations,
                                     Step::LoadMetadata,   Step::SynchronizeModules, Step::UploadLogs,
                                     Step::Finalize,       Step::Cancel};
    struct Row {
        Step from;
        std::set<Step> to;
    };
    // Any step may go back to None, and None is the only one that may move to itself. Each step
    // before UploadLogs may jump there or to Cancel, besides going on to its successor. After
    // Finalize or Cancel, None is the only way on.
    const std::vector<Row> rows = {
        {Step::None, {Step::None, Step::CheckConnectivity, Step::UploadLogs, Step::Cancel}},
        {Step::CheckConnectivity, {Step::None, Step::StartLogger, Step::UploadLogs, Step::Cancel}},
        {Step::StartLogger, {Step::None, Step::RegisterDevice, Step::UploadLogs, Step::Cancel}},
        {Step::RegisterDevice, {Step::None, Step::CheckStatus, Step::UploadLogs, Step::Cancel}},
        {Step::CheckStatus, {Step::None, Step::UploadConfirmations, Step::UploadLogs, Step::Cancel}},
        {Step::UploadConfirmations, {Step::None, Step::LoadMetadata, Step::UploadLogs, Step::Cancel}},
        {Step::LoadMetadata, {Step::None, Step::SynchronizeModules, Step::UploadLogs, Step::Cancel}},
        {Step::SynchronizeModules, {Step::None, Step::UploadLogs, Step::Cancel}},
        {Step::UploadLogs, {Step::None, Step::Finalize, Step::Cancel}},
        {Step::Finalize, {Step::None}},
        {Step::Cancel, {Step::None}},
    };
    // Catches a step without a row, whose moves would otherwise go untested without notice.
    ASSERT_EQ(rows.size(), steps.size());
    for (const auto& row : rows)
        for (Step to : steps)
            EXPECT_EQ(CRSynchronization::isAllowedStepTransition(row.from, to), row.to.count(to) == 1)
                << static_cast<int>(row.from) << " -> " << static_cast<int>(to);
    // The numbers are the ones the steps are known by.
    EXPECT_EQ(static_cast<int>(Step::CheckConnectivity), 1);
    EXPECT_EQ(static_cast<int>(Step::SynchronizeModules), 7);
    EXPECT_EQ(static_cast<int>(Step::Cancel), 10);
}

// An engine that lets the test make a move the table refuses.
class StepMachineProbe : public CRSynchronization {
public:
    explicit StepMachineProbe(CRSynchronizationServices services) : CRSynchronization(std::move(services)) {}
    using CRSynchronization::moveToStep;
};

TEST(SynchronizationStepsTest, AMoveOutsideTheTableIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::PreferencesEnvironment env;
    auto prefs = env.start();
    auto probe = std::make_shared<StepMachineProbe>(testing::servicesSucceedingAtOnce(prefs.get()));
    // The fatal move happens in a child process, so the probe here is still at None afterwards and
    // the allowed move that follows starts from there.
    EXPECT_DEATH(probe->moveToStep(CRSynchronization::Step::Finalize),
                 "CRSynchronization moved from step None to step Finalize");
    probe->moveToStep(CRSynchronization::Step::CheckConnectivity);
    EXPECT_EQ(probe->syncStep(), CRSynchronization::Step::CheckConnectivity);
    // Skips the steps between the connection check and the catalogue. The message must name both
    // ends of the move, so that a crash report shows which one was refused.
    EXPECT_DEATH(probe->moveToStep(CRSynchronization::Step::LoadMetadata),
                 "from step CheckConnectivity to step LoadMetadata");
}

} // namespace
} // namespace corvane

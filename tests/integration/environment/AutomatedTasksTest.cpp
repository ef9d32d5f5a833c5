/*
 * Checks when the automated sync tasks agree to run and what a run then does, for the base task
 * and for the environment variables, confirmations and catalogue tasks built on the same engine
 * face. A test typically sets preferences, a stored server status or pending data, asks
 * canPerformTask, calls tick by hand and looks at what was requested or started. The fake engine
 * writes down module names instead of synchronising. Time moves through a manual clock, so a
 * task's own timer is stopped as soon as the task is made; otherwise it could tick between two
 * steps of a test.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "base/Clock.h"
#include "base/NotificationCenter.h"
#include "core/services/CRPersistency.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "integration/environment/EnvironmentTestSupport.h"
#include "server/CRServerStatus.h"
#include "server/CRSynchronizeModule.h"
#include "src/app/model/ModelTestSupport.h"
#include "store/ManagedObjectContext.h"
#include "support/MissingMembers.h"
#include "sync/engine/CRConfirmationsAutomatedSync.h"
#include "sync/engine/CRDownloadMenuXMLAutomatedSync.h"
#include "sync/engine/CREnvironmentVarsAutomatedSync.h"

namespace corvane {
namespace {

using testing::pumpUntil;

// A token source that answers at once with a fixed token, or an error.
class FixedTokenSource : public CRAccessTokenSource {
public:
    // Tests reset this to make the source refuse and assign it again to make it answer. It is read
    // at the moment of the request, so a change also reaches a task that was built earlier.
    std::optional<std::string> token = std::string("tok");
    std::atomic<int> asked{0};
    void acquireTokenWithCompletionHandler(Completion completion) override {
        ++asked;
        // The completion is called before this method returns, so a task has to cope with its
        // token arriving while it is still inside the call that asked for it.
        if (token)
            completion(token, std::nullopt);
        else
            completion(std::nullopt, base::Error("Token", 1, "no token"));
    }
};

// The engine's face, recording what the tasks start.
struct FakeEngine {
    bool free = true;
    std::vector<std::vector<std::string>> started;
    std::map<std::string, std::shared_ptr<CRSynchronizeModule>> modules;
    // The three callables capture this object and read its fields when called. A test can
    // therefore flip free or register a module after the task was made, but the FakeEngine must
    // outlive every task that holds its face; here it is a fixture member while the tasks are
    // locals of the tests.
    CRAutomatedSyncEngine face() {
        return {[this] { return free; },
                [this](const std::vector<std::string>& names) { started.push_back(names); },
                [this](const std::string& name) -> std::shared_ptr<CRSynchronizeModule> {
                    auto it = modules.find(name);
                    // An unknown name gives null, which lets a test show what a task does when a
                    // module is not registered.
                    return it == modules.end() ? nullptr : it->second;
                }};
    }
};

// A module that has a name and a place to note the mode it was given, enough for a task to look it
// up and prepare it.
class NamedModule : public CRSynchronizeModule {
public:
    explicit NamedModule(std::string name) : m_name(std::move(name)) {}
    std::string className() const override { return m_name; }
    // Starts at 0 so that a later 1 proves the mode callback reached this very module.
    std::int64_t mode = 0;

private:
    std::string m_name;
};

class AutomatedTasksTest : public testing::EnvironmentFixture {
protected:
    void SetUp() override {
        // The base fixture goes first, since the environment server and the preferences used by
        // the tests belong to it.
        EnvironmentFixture::SetUp();
        tokens = std::make_shared<FixedTokenSource>();
        env().setAdapters({{"g1", "Crew", std::string("{}")}});
    }
    // Builds a new task around the fixture's shared engine and token source, so a test steers the
    // task afterwards by changing those two or the preferences.
    std::shared_ptr<CREnvironmentVarsAutomatedSync> environmentTask() {
        auto task = testing::madeOrFailure(CREnvironmentVarsAutomatedSync::initWithSynchronizerName(
            prefs->get(), prefs->paths(), engine.face(), tokens, prefs->transfer(), {}));
        task->stopTimer(); // the test ticks by hand
        return task;
    }
    // A tick may return with its requests still under way. This pumps until the run has ended and
    // fails the test if the limit of 20 is reached first.
    void waitIdle(CREnvironmentVarsAutomatedSync& task) {
        EXPECT_TRUE(pumpUntil([&] { return !task.isRunning(); }, 20));
    }

    // Time stands still unless a test advances it, which makes exact limits such as 120 and 121
    // seconds testable.
    base::ScopedManualClock clock;
    FakeEngine engine;
    std::shared_ptr<FixedTokenSource> tokens;
};

// Follows one task along the clock: a run at 0 s, refused at 120 s, allowed at 121 s. The call
// count of "adapters" shows whether a tick really reached the server.
TEST_F(AutomatedTasksTest, SecondGenerationRefreshesAtMostEveryTwoMinutes) {
    prefs->get().setIsOAuthEnabled(true);
    prefs->get().setIsEnvironmentVarsAutomatedSyncEnabled(true);
    auto task = environmentTask();
    ASSERT_TRUE(task->canPerformTask());
    task->tick();
    waitIdle(*task);
    EXPECT_EQ(env().callCount("adapters"), 1);
    EXPECT_TRUE(std::filesystem::exists(prefs->paths().corvaneEnvironmentVarsJSONFilePath()));

    clock.advance(base::Duration(120.0));
    EXPECT_FALSE(task->canPerformTask()); // strictly more than 120 seconds
    clock.advance(base::Duration(1.0));
    EXPECT_TRUE(task->canPerformTask());

    // A refused token ends the run at once, without a request.
    tokens->token.reset();
    task->tick();
    waitIdle(*task);
    EXPECT_EQ(env().callCount("adapters"), 1);

    // The engine busy with a synchronisation: nothing starts.
    tokens->token = "tok";
    // 200 s is well past the 120 s limit, so the refusal below can come only from the busy engine
    // and not from the interval.
    clock.advance(base::Duration(200.0));
    engine.free = false;
    EXPECT_FALSE(task->canPerformTask());
}

TEST_F(AutomatedTasksTest, NeverRunsWhenSwitchedOff) {
    // Both generations are tried, because they decide by different conditions and the switch has
    // to win over either.
    for (bool secondGeneration : {true, false}) {
        prefs->get().setIsOAuthEnabled(secondGeneration);
        prefs->get().setIsEnvironmentVarsAutomatedSyncEnabled(false);
        CRServerStatus status;
        // A reported change would be a reason for the classic generation to run, so the false
        // below is owed to the switch and not to a lack of work.
        status.newContentEnvironment = 1;
        CRServerStatus::setLastServerStatus(prefs->get(), status);
        EXPECT_FALSE(environmentTask()->canPerformTask()) << secondGeneration;
    }
}

// OAuth is not switched on here, so the task goes by the stored server status. The count goes from
// 2 to 0 through one run, after which the task has no reason to run again.
TEST_F(AutomatedTasksTest, ClassicRunsOncePerReportedChange) {
    prefs->get().setIsEnvironmentVarsAutomatedSyncEnabled(true);
    auto task = environmentTask();
    EXPECT_FALSE(task->canPerformTask()); // no stored status

    env().setEnvironmentVarsXML("<EnvironmentVars xmlns='' type='dict'><A>1</A></EnvironmentVars>");
    CRServerStatus status;
    status.newContentEnvironment = 2;
    CRServerStatus::setLastServerStatus(prefs->get(), status);
    ASSERT_TRUE(task->canPerformTask());
    task->tick();
    waitIdle(*task);
    EXPECT_EQ(env().callCount("GetEnvironmentVars"), 1);
    EXPECT_TRUE(std::filesystem::exists(prefs->paths().corvaneTempEnvironmentVarsPlistFilePath()));
    // The run itself resets the stored count. Without that the next tick would fetch the same
    // variables again.
    EXPECT_EQ(CRServerStatus::lastServerStatus(prefs->get())->newContentEnvironment, 0);
    EXPECT_FALSE(task->canPerformTask());

    // A failed request also clears the flag: the next change report tries again.
    CRServerStatus::setLastServerStatus(prefs->get(), status);
    env().setFault("GetEnvironmentVars", testing::reply(500, "x"));
    // The local status still holds 2, and storing it again raised the flag that the first run had
    // cleared. This tick therefore has work to do and meets the fault.
    task->tick();
    waitIdle(*task);
    EXPECT_EQ(CRServerStatus::lastServerStatus(prefs->get())->newContentEnvironment, 0);
}

// A task the start-up forgot a part of the engine's face, the token source,
// the server or the mode switch of is refused, naming it, rather than one that
// never starts a run.
TEST_F(AutomatedTasksTest, ATaskWithoutWhatItRunsIsRefusedNamingIt) {
    using Engine = CRAutomatedSyncEngine;
    // Passes a refusal through untouched and stops the timer of a task that was made after all, so
    // that no timer keeps ticking behind the checks. It is generic because the tasks made here
    // have different types.
    auto stopped = [](auto made) {
        if (made) (*made)->stopTimer();
        return made;
    };
    // Each row pairs the text expected in the refusal with a change that empties one member. The
    // last lambda builds a task from the altered copy, leaving the fixture's engine as it was.
    testing::expectEachMissingMemberNamed<Engine>(
        engine.face(),
        {{"canSynchronize", [](Engine& e) { e.canSynchronize = nullptr; }},
         {"synchronizeModulesByName", [](Engine& e) { e.synchronizeModulesByName = nullptr; }},
         {"synchronizeModuleByName", [](Engine& e) { e.synchronizeModuleByName = nullptr; }}},
        [&](Engine e) { return stopped(CRAutomatedSync::initWithSynchronizerName(prefs->get(), std::move(e), "X")); });

    // Bundles the arguments of the environment task's factory into one value, so the same helper
    // can empty one of them at a time.
    struct Parts {
        Engine engine;
        std::shared_ptr<CRAccessTokenSource> tokens;
        CRTransferServices transfer;
    };
    testing::expectEachMissingMemberNamed<Parts>(
        {engine.face(), tokens, prefs->transfer()},
        {{"engine (", [](Parts& p) { p.engine.canSynchronize = nullptr; }},
         {"tokenSource", [](Parts& p) { p.tokens = nullptr; }},
         {"the server (endpoint)", [](Parts& p) { p.transfer.endpoint = nullptr; }}},
        [&](Parts p) {
            return stopped(CREnvironmentVarsAutomatedSync::initWithSynchronizerName(prefs->get(), prefs->paths(), std::move(p.engine),
                                                                                    p.tokens, p.transfer, {}));
        });

    auto persistency = std::make_shared<CRPersistency>(prefs->paths(), std::nullopt, modeltest::fullModel());
    // The null in last place is the mode switch, and the refusal must name it as setDocSyncMode.
    auto refused =
        CRConfirmationsAutomatedSync::initWithSynchronizerName(prefs->get(), *persistency, engine.face(), nullptr);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().localizedDescription().find("setDocSyncMode"), std::string::npos);
}

// Uses the base task with the name "X". With state 6 stored as finished at 0 s, it is refused at 0
// s and allowed at 300 s; after its own start at 300 s it is refused again until the state changes
// to 5.
TEST_F(AutomatedTasksTest, TheBaseWaitsFiveMinutesAfterAFailedRun) {
    auto task = testing::madeOrFailure(
        CRAutomatedSync::initWithSynchronizerName(prefs->get(), engine.face(), std::string("X")));
    task->stopTimer();
    prefs->get().setSynchronizeLastSyncState(6);
    prefs->get().setSynchronizeLastSyncFinishDate(base::Date::now());
    EXPECT_FALSE(task->canPerformTask());
    // Exactly 300 s is enough, unlike the 120 s limit of the environment task, which has to be
    // exceeded.
    clock.advance(base::Duration(300.0));
    EXPECT_TRUE(task->canPerformTask());
    task->tick();
    EXPECT_EQ(engine.started, (std::vector<std::vector<std::string>>{{"X"}}));
    EXPECT_FALSE(task->canPerformTask()); // counted from its own start too
    // The clock has not moved since the start, so the state alone lifts the pause: it holds for 6
    // and not for 5.
    prefs->get().setSynchronizeLastSyncState(5);
    EXPECT_TRUE(task->canPerformTask());
}

// Shows that the task needs both the setting and a pending confirmation, then what a start does in
// each generation.
TEST_F(AutomatedTasksTest, ConfirmationsStartAConfirmationsOnlyRun) {
    auto persistency = std::make_shared<CRPersistency>(prefs->paths(), std::nullopt, modeltest::fullModel());
    auto documents = std::make_shared<NamedModule>("CRSynchronizeDocuments");
    engine.modules["CRSynchronizeDocuments"] = documents;
    auto task = testing::madeOrFailure(CRConfirmationsAutomatedSync::initWithSynchronizerName(
        prefs->get(), *persistency, engine.face(), [](CRSynchronizeModule& m, std::int64_t mode) {
            // The cast to a reference throws if the task hands over some module other than the
            // named one, so a wrong lookup cannot pass unnoticed.
            dynamic_cast<NamedModule&>(m).mode = mode;
            return true;
        }));
    task->stopTimer();
    prefs->get().setIsConfirmImmediately(true);
    EXPECT_FALSE(task->canPerformTask()); // nothing pending

    auto main = persistency->managedObjectContext();
    auto* d = main->insertNewObject<Document>(Document::kEntityName);
    auto* v = main->insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
    v->setDocument(d);
    v->confirm();
    // The confirmation is saved before the task is asked, so that it is in the store and not just
    // in this context.
    ASSERT_TRUE(main->save().ok());
    prefs->get().setIsConfirmImmediately(false);
    EXPECT_FALSE(task->canPerformTask());
    prefs->get().setIsConfirmImmediately(true);
    ASSERT_TRUE(task->canPerformTask());

    // Set so that its absence after the tick proves the start removed it. With no time stamp the
    // catalogue counts as never downloaded.
    prefs->get().setMenuXMLDownloadTimeStamp(base::Date::now());
    task->tick();
    EXPECT_EQ(documents->mode, 1);
    EXPECT_EQ(engine.started, (std::vector<std::vector<std::string>>{{"CRSynchronizeDocuments"}}));
    EXPECT_FALSE(prefs->get().menuXMLDownloadTimeStamp());

    // Second generation: the confirmations synchroniser alone, when registered.
    // (The same pending set waits its retry pause first; see below.)
    clock.advance(base::Duration(CRConfirmationsAutomatedSync::kFirstRetryPause));
    prefs->get().setIsOAuthEnabled(true);
    task->tick();
    // With OAuth on and the confirmations synchroniser not registered, nothing starts; the task
    // does not fall back to the documents module.
    EXPECT_EQ(engine.started.size(), 1u);
    engine.modules["CRConfirmationsSynchronizer"] = std::make_shared<NamedModule>("CRConfirmationsSynchronizer");
    // The clock stands where it was at the previous tick, so the attempt that found no module did
    // not use up a retry pause.
    task->tick();
    EXPECT_EQ(engine.started.back(), (std::vector<std::string>{"CRConfirmationsSynchronizer"}));
}

TEST_F(AutomatedTasksTest, TheCatalogueIsFetchedAgainOnceItsIntervalHasPassed) {
    auto task = testing::madeOrFailure(CRDownloadMenuXMLAutomatedSync::initWithSynchronizerName(
        prefs->get(), engine.face(), std::string("CRSynchronizeDocuments")));
    task->stopTimer();
    // Zero switches the task off even though nothing was ever downloaded, which would otherwise be
    // reason enough to run.
    prefs->get().setTimeIntervalForMenuXMLDownloadAutomatedSync(0);
    EXPECT_FALSE(task->canPerformTask());
    prefs->get().setTimeIntervalForMenuXMLDownloadAutomatedSync(10);
    EXPECT_TRUE(task->canPerformTask()); // never downloaded
    prefs->get().setMenuXMLDownloadTimeStamp(base::Date::now());
    EXPECT_FALSE(task->canPerformTask());
    // The setting counts minutes: 10 gives 600 s, and reaching exactly that is enough.
    clock.advance(base::Duration(10 * 60.0));
    EXPECT_TRUE(task->canPerformTask());
}

// A server that takes the upload but never acknowledges it in its catalogue
// leaves the confirmation pending: the task sends that same set again only
// after a pause that doubles up to an hour, and a new confirmation goes at once.
TEST_F(AutomatedTasksTest, UnacknowledgedConfirmationsAreRetriedWithAGrowingPause) {
    auto persistency = std::make_shared<CRPersistency>(prefs->paths(), std::nullopt, modeltest::fullModel());
    engine.modules["CRSynchronizeDocuments"] = std::make_shared<NamedModule>("CRSynchronizeDocuments");
    auto task = testing::madeOrFailure(CRConfirmationsAutomatedSync::initWithSynchronizerName(
        prefs->get(), *persistency, engine.face(), [](CRSynchronizeModule&, std::int64_t) { return true; }));
    ASSERT_TRUE(task);
    task->stopTimer();
    prefs->get().setIsConfirmImmediately(true);
    auto main = persistency->managedObjectContext();
    // Adds one more confirmed version, which changes the pending set. The lambda returns nothing
    // because ASSERT_TRUE leaves its function with a plain return.
    auto confirmOne = [&] {
        auto* d = main->insertNewObject<Document>(Document::kEntityName);
        auto* v = main->insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
        v->setDocument(d);
        v->confirm();
        ASSERT_TRUE(main->save().ok());
    };
    confirmOne();
    // The first start needs no pause, since this set has not been sent before.
    task->tick();
    ASSERT_EQ(engine.started.size(), 1u);

    // Each row: the pause before the next start, which the 2 s ticks never shorten.
    std::size_t starts = 1;
    // The pause doubles from 60 to 1920; the next step would be 3840 and is held at 3600. The
    // second 3600 shows that it stays there.
    for (double pause : {60.0, 120.0, 240.0, 480.0, 960.0, 1920.0, 3600.0, 3600.0}) {
        // For a pause of 60 this ticks at 2, 4 and so on up to 58 s, and the step after the loop
        // lands on 60 exactly. All the pauses are multiples of 2, so the sums are exact.
        for (double waited = 2.0; waited < pause; waited += 2.0) {
            clock.advance(base::Duration(2.0));
            task->tick();
        }
        ASSERT_EQ(engine.started.size(), starts) << "started again before " << pause << " s";
        clock.advance(base::Duration(2.0));
        task->tick();
        ASSERT_EQ(engine.started.size(), ++starts) << "not started again after " << pause << " s";
    }

    // Another confirmation changes what is pending: sent at the next tick,
    // and the pause starts over.
    confirmOne();
    // Two seconds after the last start the old set would still have to wait out its 3600 s, so a
    // start here comes from the changed set.
    clock.advance(base::Duration(2.0));
    task->tick();
    EXPECT_EQ(engine.started.size(), ++starts);
    // Only the first pause is waited here and not 3600 s, which shows that the growth began anew
    // with the changed set.
    clock.advance(base::Duration(CRConfirmationsAutomatedSync::kFirstRetryPause));
    task->tick();
    EXPECT_EQ(engine.started.size(), ++starts);
}

} // namespace
} // namespace corvane

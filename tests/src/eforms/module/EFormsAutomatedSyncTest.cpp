/*
 * Checks when the automated eForms upload starts a run and when it holds back. The fixture builds
 * the task through its factory, with engine callbacks and an outbox count that read the fixture's
 * own fields. A test changes a field, calls tick() by hand and looks at the names collected in
 * started. SetUp stops the timer, so a run seen here comes from a tick the test made.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "core/services/CRPreferences.h"
#include "eforms/module/CREFormsAutomatedSync.h"
#include "src/core/services/CRPreferencesTestSupport.h"

namespace corvane {
namespace {

// The automated eForms upload on a clock of the test's own, ticked by hand.
class EFormsAutomatedSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefs->setUploadEFormsImmediately(true);
        CRAutomatedSyncEngine engine{[this] { return free; },
                                     [this](const std::vector<std::string>& names) { started.push_back(names); },
                                     [](const std::string&) { return nullptr; }};
        auto made = CREFormsAutomatedSync::initWithSynchronizerName(*prefs, engine, [this] { return pending; });
        ASSERT_TRUE(made.ok());
        task = *made;
        task->stopTimer();
        // With state 5 a tick may start a run straight away; the retry test swaps it for 6, which
        // together with a finish date holds the task back.
        prefs->setSynchronizeLastSyncState(5);
    }

    // Declared first so that it is in place before the preferences are made and is destroyed after
    // them.
    base::ScopedManualClock clock;
    testing::PreferencesEnvironment env;
    std::unique_ptr<CRPreferences> prefs = env.start();
    bool free = true;
    std::size_t pending = 1;
    std::vector<std::vector<std::string>> started;
    std::shared_ptr<CREFormsAutomatedSync> task;
};

TEST_F(EFormsAutomatedSyncTest, SendsTheOutboxOnlyWhenAskedForAndThereIsSomethingToSend) {
    struct Case {
        const char* what;
        bool immediately, engineFree;
        std::size_t outbox;
        bool runs;
    };
    const Case cases[] = {{"an outbox form, immediate upload, the engine free", true, true, 1, true},
                          {"nothing in the outbox", true, true, 0, false},
                          {"immediate upload off", false, true, 2, false},
                          {"a run already going", true, false, 1, false}};
    for (const auto& c : cases) {
        // The rows share one task, so the run of the first row is cleared; left in place it would
        // make the idle rows look as if they had run.
        started.clear();
        prefs->setUploadEFormsImmediately(c.immediately);
        free = c.engineFree;
        pending = c.outbox;
        task->tick();
        EXPECT_EQ(!started.empty(), c.runs) << c.what;
        if (!started.empty()) {
            EXPECT_EQ(started[0], std::vector<std::string>{"CRSynchronizeEReports"}) << c.what;
        }
    }
}

TEST_F(EFormsAutomatedSyncTest, AFailedRunIsNotRetriedForThreeHundredSeconds) {
    prefs->setSynchronizeLastSyncState(6);
    prefs->setSynchronizeLastSyncFinishDate(base::Date::now());
    task->tick();
    EXPECT_TRUE(started.empty());
    // Exactly 300 seconds after the finish date the wait is over, not just after it.
    clock.advance(base::Duration(300.0));
    task->tick();
    EXPECT_EQ(started.size(), 1u);
}

TEST_F(EFormsAutomatedSyncTest, AnEngineWithoutItsMembersOrACountMakesNoTask) {
    // Here the engine's callbacks are empty and the count is valid; the second check turns that
    // round, so each refusal has a single cause.
    EXPECT_FALSE(CREFormsAutomatedSync::initWithSynchronizerName(*prefs, CRAutomatedSyncEngine{}, [] { return 0u; }).ok());
    CRAutomatedSyncEngine engine{[] { return true; }, [](const std::vector<std::string>&) {},
                                 [](const std::string&) { return nullptr; }};
    EXPECT_FALSE(CREFormsAutomatedSync::initWithSynchronizerName(*prefs, engine, {}).ok());
}

} // namespace
} // namespace corvane

/*
 * Tests the synchronisation screens from the inside out: first the state view bound to one module,
 * then the statistics table that keeps one state view per active module, and last the whole screen
 * over a real step machine. The first two groups use a bare controller whose modules and states
 * the test sets by hand; the last lets scripted modules run and waits for the outcome. View
 * updates arrive through the main queue, so a test changes a state, drains or pumps, and then
 * reads the views. The screen's services read fixture members when called, which lets a test
 * change credentials or network after the screen is made.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Localization.h"
#include "base/Value.h"
#include "core/services/CRPreferences.h"
#include "server/CRCurrentServer.h"
#include "src/core/services/CRPreferencesTestSupport.h"
#include "src/sync/engine/SyncServicesTestSupport.h"
#include "src/sync/engine/SyncTestSupport.h"
#include "support/MissingMembers.h"
#include "sync/engine/CRSynchronization.h"
#include "sync/engine/CRSynchronizeController.h"
#include "sync/screens/CRSynchronizeStateView.h"
#include "sync/screens/CRSynchronizeStatisticViewController.h"
#include "sync/screens/CRSynchronizeViewController.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/ProgressView.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"

namespace corvane {
namespace {

using testing::ScriptedModule;
using testing::pumpUntil;

// A run whose active modules a test sets directly.
class TestController : public CRSynchronizeController {
public:
    void setActive(ModuleList modules) { setActiveSynchronizeModules(std::move(modules)); }
};

// Lets the views' main-queue updates run.
void drain() { pumpUntil([] { return false; }, 0.05); }

// The view has two sources: the run it is made with and the module it is bound to later. A test
// must bind before it expects the module's changes to show. The run is declared before the view
// because the view's initialiser uses it.
class StateViewTest : public ::testing::Test {
protected:
    std::shared_ptr<TestController> run = std::make_shared<TestController>();
    std::shared_ptr<ScriptedModule> module = std::make_shared<ScriptedModule>("CRSynchronizeDocuments");
    std::shared_ptr<CRSynchronizeStateView> view = CRSynchronizeStateView::make(run);
};

// The spinner turns in both the waiting and the running state, and the next wait makes a cancelled
// view usable again.
TEST_F(StateViewTest, SpinnerFollowsStateAndCancelIsEnabledAgainByTheNextWait) {
    view->bindToSynchronizeModule(module);
    module->setSyncState(CRSyncStateWaiting);
    drain();
    EXPECT_TRUE(view->activityIndicator().isAnimating());
    module->setSyncState(CRSyncStateRunning);
    drain();
    EXPECT_TRUE(view->activityIndicator().isAnimating());

    // Same old and new state: nothing changes.
    view->syncStateDidChange(CRSyncStateRunning, CRSyncStateRunning);
    drain();
    EXPECT_TRUE(view->activityIndicator().isAnimating());

    // A tap stops the running module and disables the button; the module's
    // end hides the spinner.
    view->cancelButtonTapped();
    // Checked before the drain: the stop reaches the module within the tap itself, while the
    // view's own changes may come through the queue.
    EXPECT_EQ(module->stops, 1);
    drain();
    EXPECT_FALSE(view->cancelButton().isEnabled());
    EXPECT_TRUE(view->activityIndicator().isHidden());
    EXPECT_FALSE(view->activityIndicator().isAnimating());
    // Waiting is what a module enters before its next run, so the button disabled by the earlier
    // tap must come back here.
    module->setSyncState(CRSyncStateWaiting);
    drain();
    EXPECT_TRUE(view->cancelButton().isEnabled());

    // A tap while the module cannot stop is ignored.
    module->setSyncState(CRSyncStateFinished);
    // No drain comes between the module's end and this tap, so ignoring the tap must not depend on
    // a queued view update. The count staying at 1 shows that no second stop was sent.
    view->cancelButtonTapped();
    EXPECT_EQ(module->stops, 1);
    EXPECT_TRUE(view->cancelButton().isEnabled());
}

// Progress comes from the module but is let through by the state of the run: 0.4 arrives while the
// run is running and is shown, 0.9 arrives after it finished and is dropped, so the bar stays at
// 0.4.
TEST_F(StateViewTest, ProgressShowsOnlyWhileTheRunRuns) {
    view->bindToSynchronizeModule(module);
    run->setSyncState(CRSyncStateRunning);
    module->setProgress(0.4);
    drain();
    // 0.4 has no exact binary value, so the comparison is made in float with gtest's small
    // tolerance.
    EXPECT_FLOAT_EQ(view->progressView().progress(), 0.4f);
    run->setSyncState(CRSyncStateFinished);
    module->setProgress(0.9);
    drain();
    EXPECT_FLOAT_EQ(view->progressView().progress(), 0.4f);
}

// With one active module the view shows a fixed line and an empty second label, whatever the
// module reports. With two, the bound module's own reports appear.
TEST_F(StateViewTest, TextsDependOnTheNumberOfActiveModules) {
    view->bindToSynchronizeModule(module);
    run->setActive({module});
    module->setReport("documents: 3 from 10");
    module->setSecondaryReport("manual.pdf");
    drain();
    EXPECT_EQ(view->primaryLogLabel().text(), "updating system information..");
    EXPECT_EQ(view->secondaryLogLabel().text(), "");

    // The second module is not bound to the view and reports nothing; it is there for the count
    // alone. New report texts are set afterwards, so the labels have a change to follow.
    run->setActive({module, std::make_shared<ScriptedModule>("CRSynchronizeEnvironment")});
    module->setReport("documents: 4 from 10");
    module->setSecondaryReport("chart.pdf");
    drain();
    EXPECT_EQ(view->primaryLogLabel().text(), "documents: 4 from 10");
    EXPECT_EQ(view->secondaryLogLabel().text(), "chart.pdf");
}

TEST_F(StateViewTest, AModuleGoneBeforeTheViewIsHarmless) {
    view->bindToSynchronizeModule(module);
    EXPECT_TRUE(view->isObservingModule());
    // Drops the test's own pointer to the module while the view is still bound. The calls that
    // follow have no expectations: getting through them without a crash is the check.
    module.reset();
    view->updateFromSynchronizeModule();
    view->cancelButtonTapped();
    // The view goes before the drain, so updates still queued for it run when it no longer exists.
    view.reset();
    drain();
}

// State changes are passed to the controller by hand, so a test chooses the old and the new state
// freely and the run's own state stays untouched. The view is loaded first because the tests read
// the table directly.
class StatisticsTest : public ::testing::Test {
protected:
    void SetUp() override { controller->loadViewIfNeeded(); }
    std::shared_ptr<TestController> run = std::make_shared<TestController>();
    std::shared_ptr<CRSynchronizeStatisticViewController> controller =
        std::make_shared<CRSynchronizeStatisticViewController>(run, nullptr);
};

// Follows the rows through two runs: none while waiting, three at the first start, the same three
// at its end, and one after the next start.
TEST_F(StatisticsTest, RowsAreBuiltWhenARunStartsAndReplacedByTheNext) {
    auto docs = std::make_shared<ScriptedModule>("CRSynchronizeDocuments");
    auto env = std::make_shared<ScriptedModule>("CRSynchronizeEnvironment");
    auto apps = std::make_shared<ScriptedModule>("CRSynchronizeApplications");
    run->setActive({docs, env, apps});

    // Only the start of a run builds rows; before, every row is an empty cell.
    controller->syncStateDidChange(CRSyncStateIdle, CRSyncStateWaiting);
    EXPECT_TRUE(controller->cellDictionary().empty());
    // The row count follows the active modules at once, although no state view has been built yet.
    // The table can therefore ask for rows 0 to 2 early and must get a cell for them.
    EXPECT_EQ(controller->tableView().numberOfRowsInSection(0), 3);
    EXPECT_EQ(controller->stateViewForRow(0), nullptr);
    EXPECT_NE(controller->tableViewCellForRowAtIndexPath(controller->tableView(), {0, 0}), nullptr);

    controller->syncStateDidChange(CRSyncStateWaiting, CRSyncStateRunning);
    ASSERT_EQ(controller->cellDictionary().size(), 3u);
    // A key is a fixed prefix followed by the row index, so row 2 ends in 2. The dictionary is
    // looked up by this key, not by module.
    EXPECT_EQ(CRSynchronizeStatisticViewController::rowKey(2), "SynchronizeStatisticsViewCell2");
    std::vector<std::string> titles;
    for (int row = 0; row < 3; ++row) {
        EXPECT_TRUE(controller->cellDictionary().count(CRSynchronizeStatisticViewController::rowKey(row)));
        EXPECT_EQ(controller->tableViewHeightForRowAtIndexPath(controller->tableView(), {0, row}), 80.0);
        titles.push_back(controller->stateViewForRow(row)->progressLabel().text());
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"CRSynchronizeDocuments", "CRSynchronizeEnvironment",
                                                "CRSynchronizeApplications"}));
    // Kept to compare identity after the run: the same object must still be there, not an equal
    // new one.
    auto firstRunView = controller->stateViewForRow(0);

    // The end of the run keeps the rows.
    controller->syncStateDidChange(CRSyncStateRunning, CRSyncStateFinished);
    EXPECT_EQ(controller->stateViewForRow(0), firstRunView);

    // A second run with one module: its rows replace all of the first run's,
    // whose views stop following their modules.
    std::weak_ptr<CRSynchronizeStateView> weakFirst = firstRunView;
    // The test lets go of its strong pointer, so the weak one can expire only if the controller
    // and its cells let go as well.
    firstRunView.reset();
    run->setActive({env});
    // Here the old state is Finished, not Waiting: entering Running is what builds the rows,
    // wherever the run comes from.
    controller->syncStateDidChange(CRSyncStateFinished, CRSyncStateRunning);
    // Three keys shrink to one, so the entries of rows 1 and 2 are removed and not merely left
    // unused. The environment module, row 1 in the first run, is now row 0.
    EXPECT_EQ(controller->cellDictionary().size(), 1u);
    EXPECT_TRUE(weakFirst.expired());
    EXPECT_EQ(controller->stateViewForRow(0)->progressLabel().text(), "CRSynchronizeEnvironment");
    EXPECT_EQ(controller->tableView().numberOfRowsInSection(0), 1);
}

// The screen over a real step machine whose services all succeed at once.
class SynchronizeScreenTest : public ::testing::Test {
protected:
    // The engine and its module are set up first, because the screen takes the engine through
    // screenServices when it is created.
    void SetUp() override {
        currentServer->setEndpoint(CRServerEndpoint{"http://127.0.0.1:1/"});
        prefs->setSignedInUser(std::string("crew"));
        auto services = testing::servicesSucceedingAtOnce(prefs.get());
        services.endpoint = currentServer;
        // Reads the member through this at each call, so a test that flips credentials later
        // changes the answer for the engine and, through the similar lambda below, for the screen.
        services.hasCredentials = [this] { return credentials; };
        engine = testing::createEngine(services);
        engine->setStopGracePeriod(0.2);
        engine->registerSynchronizeModule(docs);

        screenServices.preferences = prefs.get();
        screenServices.documentsFolder = env.paths().applicationDocumentsFolderPath();
        screenServices.stepMachine = engine;
        screenServices.hasCredentials = [this] { return credentials; };
        screenServices.displayLogin = [this](std::function<void(bool, bool)> done) {
            ++logins;
            // The completion is stored instead of called, so a test can look at the screen while
            // the login is still open.
            loginDone = std::move(done);
        };
        screenServices.currentSSID = [this] { return ssid; };
        screenServices.synchronizerClassNameOfModule = [](const std::string& name) -> std::string {
            // One module name has a synchroniser; any other gives an empty string, which stands
            // for none.
            return name == "moduleDocumentation" ? "CRSynchronizeDocuments" : "";
        };
        auto made = CRSynchronizeViewController::create(screenServices);
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with a null
        // screen.
        ASSERT_TRUE(made) << made.error().localizedDescription();
        screen = *made;
        screen->loadViewIfNeeded();
        screen->viewWillAppear(false);
    }
    void TearDown() override {
        screen.reset();
        engine.reset();
    }
    // The engine keeps its end state until another run begins. After a second start this can
    // therefore return at once on the first run's result, unless the test waits for a sign of the
    // new run first.
    bool runEnds() { return pumpUntil([&] { return engine->syncState() >= CRSyncStateCancelled; }); }

    testing::PreferencesEnvironment env;
    std::unique_ptr<CRPreferences> prefs = env.start();
    std::shared_ptr<CRCurrentServer> currentServer = std::make_shared<CRCurrentServer>(*prefs);
    std::shared_ptr<ScriptedModule> docs = std::make_shared<ScriptedModule>("CRSynchronizeDocuments");
    std::shared_ptr<CRSynchronization> engine;
    CRSynchronizeScreenServices screenServices;
    std::shared_ptr<CRSynchronizeViewController> screen;
    bool credentials = true;
    int logins = 0;
    std::function<void(bool, bool)> loginDone;
    std::optional<std::string> ssid;
};

// A screen the start-up forgot a service of is refused, naming it; the path
// check, the badges, the finish hook and the logo may stay out.
TEST_F(SynchronizeScreenTest, AMissingServiceIsAnErrorNamingIt) {
    using Services = CRSynchronizeScreenServices;
    auto complete = screenServices;
    // These four are unset here, and SetUp has already made a screen from the same services, which
    // shows that they are optional. If the fixture ever filled one in, that proof would be lost,
    // so the test stops.
    ASSERT_FALSE(complete.isPathSatisfied || complete.clearHomeTabBadge || complete.didFinishSynchronization ||
                 complete.corporateLogoImage);
    // Each row pairs the name expected in the error with a step that takes away just that member.
    // For documentsFolder, a plain value with no null, missing means empty.
    testing::expectEachMissingMemberNamed<Services>(
        complete,
        {{"preferences", [](Services& s) { s.preferences = nullptr; }},
         {"stepMachine", [](Services& s) { s.stepMachine = nullptr; }},
         {"hasCredentials", [](Services& s) { s.hasCredentials = nullptr; }},
         {"displayLogin", [](Services& s) { s.displayLogin = nullptr; }},
         {"currentSSID", [](Services& s) { s.currentSSID = nullptr; }},
         {"synchronizerClassNameOfModule", [](Services& s) { s.synchronizerClassNameOfModule = nullptr; }},
         {"documentsFolder", [](Services& s) { s.documentsFolder.clear(); }}},
        [](Services s) { return CRSynchronizeViewController::create(std::move(s)); });
}

// Follows the card through a good run and then a failing one, started from the same button.
TEST_F(SynchronizeScreenTest, ARunTurnsTheCardAndEndsWithItsOutcome) {
    EXPECT_EQ(screen->synchronizeButton().titleForState(ui::ControlState::Normal).value_or(""), "Synchronize");
    EXPECT_TRUE(screen->synchronizeBackView().isHidden());

    // The module stays running until told, so the back can be seen.
    docs->endAtOnce = false;
    screen->synchronizeButtonAction();
    // The module is awaited first and the card second, because the screen learns of the run
    // through the queue and may turn later than the engine starts.
    ASSERT_TRUE(pumpUntil([&] { return docs->syncState() == CRSyncStateRunning; }));
    ASSERT_TRUE(pumpUntil([&] { return !screen->synchronizeBackView().isHidden(); }));
    EXPECT_TRUE(screen->synchronizeButton().isHidden());
    EXPECT_EQ(screen->synchronizeStateView().progressLabel().text(), "Total progress:");
    // The statistics page lists the run's modules.
    EXPECT_TRUE(pumpUntil([&] { return screen->statisticsViewController().stateViewForRow(0) != nullptr; }));
    docs->finish();
    ASSERT_TRUE(runEnds());
    // The engine's end does not mean the screen has shown it yet, so the status text gets its own
    // wait.
    ASSERT_TRUE(pumpUntil([&] { return !screen->statusTextField().text().empty(); }));
    EXPECT_EQ(screen->statusTextField().text(), "synchronization successfully finished");
    EXPECT_TRUE(screen->synchronizeBackView().isHidden());
    EXPECT_FALSE(screen->synchronizeButton().isHidden());

    // A failing module ends the next run in the error state.
    docs->endAtOnce = true;
    docs->failWith = base::Error("CRSynchronizeDocuments", 7, "broken");
    screen->synchronizeButtonAction();
    // Waits for the exact text instead of calling runEnds: the engine may still hold the first
    // run's end state, and the status field may still hold its text.
    ASSERT_TRUE(pumpUntil([&] { return screen->statusTextField().text() == "synchronization Error"; }));
    EXPECT_EQ(engine->syncState(), CRSyncStateFailed);
}

TEST_F(SynchronizeScreenTest, WithoutCredentialsTheButtonSignsInInsteadOfSynchronising) {
    credentials = false;
    // The title was chosen in SetUp while credentials was true, so the screen has to be told to
    // choose again.
    screen->updateLoginSynchronizeButton();
    EXPECT_EQ(screen->synchronizeButton().titleForState(ui::ControlState::Normal).value_or(""), "Login");
    // Told apart from the login screen's own "Login" button.
    EXPECT_EQ(screen->synchronizeButton().accessibilityLabel(), "Sign in to synchronize");
    screen->synchronizeButtonAction();
    EXPECT_EQ(logins, 1);
    // While the login is open the button is disabled, so a second tap cannot open another login;
    // the engine stays idle.
    EXPECT_FALSE(screen->synchronizeButton().isEnabled());
    EXPECT_EQ(engine->syncState(), CRSyncStateIdle);
    // Set before the completion is called, because the screen asks hasCredentials again to pick
    // the title, which must then return to "Synchronize".
    credentials = true;
    ASSERT_TRUE(loginDone);
    loginDone(true, false);
    EXPECT_TRUE(screen->synchronizeButton().isEnabled());
    EXPECT_EQ(screen->synchronizeButton().titleForState(ui::ControlState::Normal).value_or(""), "Synchronize");
}

// A priority run needs four things together: the switch on, at least one priority module, a known
// box network, and a current network whose name is part of the box name, ignoring case.
TEST_F(SynchronizeScreenTest, PrioritySynchronisationNeedsTheBoxNetwork) {
    struct Case {
        const char* name;
        std::optional<std::string> box;
        bool enabled;
        bool modules;
        std::optional<std::string> current;
        bool expected;
    };
    // The first row meets every condition: "Cockpit-BOX-7" in lower case contains "box-7". Each
    // other row changes one thing from it, so a wrong answer points to one condition. The empty
    // name needs its own row because an empty string is contained in any string.
    const std::vector<Case> cases = {
        {"box name contains the current one, other case", "Cockpit-BOX-7", true, true, "box-7", true},
        {"current network empty", "Cockpit-BOX-7", true, true, "", false},
        {"not on Wi-Fi", "Cockpit-BOX-7", true, true, std::nullopt, false},
        {"switched off", "Cockpit-BOX-7", false, true, "box-7", false},
        {"no priority modules", "Cockpit-BOX-7", true, false, "box-7", false},
        {"no box network", std::nullopt, true, true, "box-7", false},
        {"another network", "Cockpit-BOX-7", true, true, "hotel", false},
    };
    for (const auto& c : cases) {
        prefs->setBoxssid(c.box);
        prefs->setIsPrioritySyncEnabled(c.enabled);
        // Without modules an empty array is stored, so the value from the previous case is
        // overwritten and cannot leak into this one.
        prefs->setObjectForKey(base::Value(c.modules ? base::ValueArray{base::Value("moduleDocumentation")}
                                                     : base::ValueArray{}),
                               "priorityModules");
        // The screen is the same one for all cases; it asks for the network and the preferences
        // each time isPrioritySync is called.
        ssid = c.current;
        EXPECT_EQ(screen->isPrioritySync(), c.expected) << c.name;
    }
}

TEST_F(SynchronizeScreenTest, NamedModulesRunOnlyTheirSynchronisers) {
    auto other = std::make_shared<ScriptedModule>("CRSynchronizeApplications");
    engine->registerSynchronizeModule(other);
    // "moduleUnknown" maps to an empty class name. It is passed over: it neither fails the run nor
    // widens it to all modules, as the zero runs of the other module show.
    screen->startDownloadWithModuleNames(std::vector<std::string>{"moduleDocumentation", "moduleUnknown"});
    ASSERT_TRUE(runEnds());
    EXPECT_EQ(docs->runs, 1);
    EXPECT_EQ(other->runs, 0);
    // Lets the screen take in the end of this run before the next is started.
    ASSERT_TRUE(pumpUntil([&] { return !screen->statusTextField().text().empty(); }));

    // None: everything.
    screen->startDownloadWithModuleNames(std::nullopt);
    // The engine may still show the first run's end here, so runEnds alone could return too early.
    // A run of the other module proves that the second one is under way.
    ASSERT_TRUE(pumpUntil([&] { return other->runs == 1; }));
    ASSERT_TRUE(runEnds());
    EXPECT_EQ(docs->runs, 2);
}

// The logo's name is the app's name as the strings table gives it, so that an
// operator's table renames it and a screen reader reads what the crew calls it.
TEST_F(SynchronizeScreenTest, TheLogoIsNamedFromTheStringsTable) {
    base::setLocalizationTable(base::StringsTable{{"Corvane", "Corvane EFB"}});
    auto made = CRSynchronizeViewController::create(screenServices);
    if (made) (*made)->loadViewIfNeeded();
    // The strings table is global. It is put back before the assertions, because a failing
    // ASSERT_TRUE leaves the test at once and would pass the changed table on to later tests.
    base::setLocalizationTable(base::StringsTable{});
    ASSERT_TRUE(made) << made.error().localizedDescription();
    EXPECT_EQ((*made)->companyLogoImageView().accessibilityLabel(), "Corvane EFB");
}

} // namespace
} // namespace corvane

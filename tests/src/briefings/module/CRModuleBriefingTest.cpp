/*
 * Runs the briefing module against real preferences and a real datastore and checks its badge, its
 * new-data alert, its sign-out check and clean-up, and its loadsheet task. The fixture opens the
 * store and builds modules whose alert service records the title and keeps the dismissal callback,
 * so a test decides when an alert closes. Tests put briefings and a server status in place first,
 * then call the module, and run the main queue before they look at the alerts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/model/DatastoreEntities.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/module/CRLoadsheetAutomatedSync.h"
#include "briefings/module/CRModuleBriefing.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "server/CRServerStatus.h"
#include "src/app/modules/ModuleTestSupport.h"
#include "src/core/services/CRPreferencesTestSupport.h"
#include "store/ManagedObjectContext.h"

using namespace corvane;
using corvane::testing::drainMainQueue;
using corvane::testing::PreferencesEnvironment;

namespace {

class CRModuleBriefingTest : public ::testing::Test {
protected:
    // The entity classes are registered before the persistency and its context are made, because
    // the tests insert those entities into that context.
    void SetUp() override {
        prefs = env.start();
        registerDatastoreEntities();
        persistency = std::make_shared<CRPersistency>(env.paths());
        context = persistency->managedObjectContext();
        ASSERT_TRUE(context);
    }
    // Runs work a test left on the main queue while the fixture's members still exist, so none of
    // it reaches the next test.
    void TearDown() override { drainMainQueue(); }

    // Builds a new module on each call. It gets a raw pointer to the persistency and an alert
    // callback that captures the fixture, so it must not be used after the fixture is gone.
    std::shared_ptr<CRModuleBriefing> module() {
        CRModuleBriefing::Services s;
        s.persistency = persistency.get();
        s.paths = env.paths();
        s.makeWidget = [] { return nullptr; };
        s.showAlert = [this](const std::string& title, const std::string&, std::function<void()> dismissed) {
            alerts.push_back(title);
            pendingDismiss = std::move(dismissed);
        };
        auto m = std::make_shared<CRModuleBriefing>(*prefs, s);
        m->setName("moduleBriefing");
        m->setIsEnabled(true);
        return m;
    }
    // Saves one briefing with its own description, linked from both sides. The state is the stored
    // text: "2" is active and "5" finalized in these tests.
    void briefing(const std::string& state) {
        auto* d = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
        auto* b = context->insertNewObject<Briefing>(Briefing::kEntityName);
        b->setStateText(state);
        b->setBriefingDescription(d);
        d->setCurrentBriefing(b);
        ASSERT_TRUE(context->save().ok());
    }
    void status(std::int64_t newBriefings) {
        CRServerStatus s;
        s.newContentBriefing = newBriefings;
        CRServerStatus::setLastServerStatus(*prefs, s);
    }

    // Members are destroyed in reverse order, so the context goes before the persistency, and both
    // before the preferences and the environment.
    PreferencesEnvironment env;
    std::unique_ptr<CRPreferences> prefs;
    std::shared_ptr<CRPersistency> persistency;
    std::shared_ptr<store::ManagedObjectContext> context;
    std::vector<std::string> alerts;
    std::function<void()> pendingDismiss;
};

TEST_F(CRModuleBriefingTest, BadgeShowsTheServersCountOfNewBriefings) {
    auto m = module();
    // The row order matters: "3" sets a badge first, so the count of 0 has to clear it and not
    // merely leave it unset.
    const std::vector<std::pair<std::optional<std::int64_t>, std::optional<std::string>>> rows = {
        {3, "3"}, {0, std::nullopt}, {std::nullopt, std::nullopt}};
    for (const auto& [count, badge] : rows) {
        if (count) status(*count);
        else CRServerStatus::setLastServerStatus(*prefs, std::nullopt);
        m->updateBadge();
        EXPECT_EQ(m->badgeValue(), badge) << (count ? *count : -1);
    }
    // A disabled module keeps its badge.
    status(5);
    // The badge is empty after the last row, so an update that ignored the disabled flag would
    // show "5" here.
    m->setIsEnabled(false);
    m->updateBadge();
    EXPECT_EQ(m->badgeValue(), std::nullopt);
}

TEST_F(CRModuleBriefingTest, NewDataWhileActiveShowsOneAlertAtATime) {
    auto m = module();
    status(2);
    m->notifyUserIfRequired();
    drainMainQueue();
    EXPECT_TRUE(alerts.empty()) << "no active briefing: only the badge";
    briefing("2");
    // Two calls before the queue runs: the second finds an alert already under way, so one title
    // is recorded. The next alert can come only after the dismissal callback has run.
    m->notifyUserIfRequired();
    m->notifyUserIfRequired();
    drainMainQueue();
    EXPECT_EQ(alerts.size(), 1u);
    ASSERT_TRUE(pendingDismiss);
    pendingDismiss();
    m->notifyUserIfRequired();
    drainMainQueue();
    EXPECT_EQ(alerts.size(), 2u);
}

TEST_F(CRModuleBriefingTest, SignOutNamesWhatWouldBeLostAndClearsTheBriefings) {
    auto m = module();
    EXPECT_EQ(m->checkModuleDataBeforeLogout(), std::nullopt);
    briefing("5");
    EXPECT_EQ(m->checkModuleDataBeforeLogout(),
              std::optional<std::string>("There are finalized briefings that are not synchronized yet"));
    // Now a finalized and an active briefing both exist, and the message names the active one.
    briefing("2");
    EXPECT_EQ(m->checkModuleDataBeforeLogout(), std::optional<std::string>("There is one acitve briefing"));

    // A notification without the user's name leaves everything.
    m->userWillLogoutNotification(std::nullopt);
    auto left = context->fetchObjectsForEntityNameWithPredicate(BriefingDescription::kEntityName);
    ASSERT_TRUE(left.ok());
    EXPECT_EQ(left->size(), 2u);
    // A non-zero value, so that reading 0 after the sign-out proves it was reset.
    prefs->setIntegerForKey(6, "briefingSyncLastSyncState");
    // The user's files: a package, an unpacked one, and one no record names.
    context->insertNewObject<BriefingDefinition>(BriefingDefinition::kEntityName);
    ASSERT_TRUE(context->save().ok());
    const std::filesystem::path folder = env.paths().corvaneBriefingsFolderPath();
    std::filesystem::create_directories(folder / "unpacked");
    std::filesystem::create_directories(env.paths().corvaneTmpBriefingsTemporaryFolderPath());
    // The files lie at several depths, including extracted and temporary folders, so removing only
    // the packages named by records would leave some behind.
    for (auto name : {"OFP.zip", "unpacked/flightplan.html", "left-over.part", "Extracted/OFP/flightplan.html",
                      "Extracted/Temporary/OFP.zip"}) {
        std::filesystem::create_directories((folder / name).parent_path());
        std::ofstream(folder / name) << "x";
    }
    m->userWillLogoutNotification(std::string("crew"));
    for (const char* entity :
         {BriefingDescription::kEntityName, Briefing::kEntityName, BriefingDefinition::kEntityName}) {
        left = context->fetchObjectsForEntityNameWithPredicate(entity);
        ASSERT_TRUE(left.ok());
        EXPECT_TRUE(left->empty()) << entity << " records are left";
    }
    std::vector<std::string> files;
    // The iterator throws if the folder does not exist, so the sign-out must empty the folder but
    // keep it.
    for (auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (!entry.is_directory()) files.push_back(entry.path().string());
    EXPECT_TRUE(files.empty()) << "briefing files are left: " << ::testing::PrintToString(files);
    EXPECT_EQ(prefs->integerForKey("briefingSyncLastSyncState"), 0);
}

TEST_F(CRModuleBriefingTest, LoadsheetTaskExistsOnlyWhenTheOperatorSynchronisesLoadsheetsAndNeverRuns) {
    EXPECT_EQ(module()->loadsheetAutomatedSync(), nullptr);
    // The preference is set before a second module is built; the module made above had no task.
    prefs->setSyncBriefingLoadsheet(true);
    auto m = module();
    ASSERT_NE(m->loadsheetAutomatedSync(), nullptr);
    EXPECT_FALSE(m->loadsheetAutomatedSync()->isTimerRunning());
    EXPECT_FALSE(m->loadsheetAutomatedSync()->canPerformTask());
}

} // namespace

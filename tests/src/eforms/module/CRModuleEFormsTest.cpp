/*
 * Exercises the eForms module on a store and files of its own: what it says and clears around a
 * sign-out, what its badge shows, what it repairs at start-up and whether its home widget is
 * freed. The fixture builds the preferences, then the store, then the module on top of both, with
 * a private notification centre. Tests that need records insert them through report and save the
 * context before they call the module; count then reads the outcome back by state.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/NotificationCenter.h"
#include "core/services/CRPersistency.h"
#include "eforms/model/EReport.h"
#include "eforms/model/EReportQueries.h"
#include "eforms/module/CRModuleEForms.h"
#include "eforms/module/CREFormsWidgetViewController.h"
#include "platform/ui/ScreenLifetime.h"
#include "server/CRServerStatus.h"
#include "server/CRSessionNotifications.h"
#include "server/CRSynchronizeModule.h"
#include "src/app/model/ModelTestSupport.h"
#include "src/core/services/CRPreferencesTestSupport.h"
#include "store/ManagedObjectContext.h"
#include "support/TempDir.h"
#include "zip/Archive.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Queries = coredata::EReportQueries;

class CRModuleEFormsTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefs = env.start();
        // Switched off before the module is made, so that it starts with preferences that ask for
        // no server status check.
        prefs->setCheckServerStatusEnabled(false);
        persistency = std::make_unique<CRPersistency>(env.paths(), std::nullopt, modeltest::fullModel());
        context = persistency->managedObjectContext();
        ASSERT_TRUE(context);
        module = std::make_shared<CRModuleEForms>(*prefs, persistency.get(), env.paths(), nullptr, nullptr, center);
        module->setName(CRModuleEForms::kModuleName);
        module->setIsEnabled(true);
    }

    // The record belongs to the context and is not saved yet; the caller saves once its records
    // are set up.
    EReport* report(const std::string& name, const char* state) {
        auto* r = EReport::insertNewObjectInContext(*context);
        r->setDisplayName(name);
        r->setState(std::string(state));
        return r;
    }
    // The query answers nullopt when no record has the state, which counts as 0 here.
    std::size_t count(const char* state) {
        return Queries::eReportsWithStateInManagedObjectContext(state, *context).value_or(std::vector<EReport*>{}).size();
    }

    // Members are destroyed from the bottom up: the module goes first, then the context and the
    // store, and the preferences, the environment and the centre follow only after what was built
    // on them. Keep this order when adding one.
    base::NotificationCenter center;
    testing::PreferencesEnvironment env;
    std::unique_ptr<CRPreferences> prefs;
    std::unique_ptr<CRPersistency> persistency;
    std::shared_ptr<store::ManagedObjectContext> context;
    std::shared_ptr<CRModuleEForms> module;
};

TEST_F(CRModuleEFormsTest, TheOutboxWarnsBeforeASignOutOnce) {
    // With an empty store there is no message. Two submitted forms later still give a single
    // message, not one for each form.
    EXPECT_FALSE(module->checkModuleDataBeforeLogout());
    report("a", EReport::kStateSubmitted);
    report("b", EReport::kStateSubmitted);
    report("c", EReport::kStateSaved);
    ASSERT_TRUE(context->save().ok());
    EXPECT_EQ(module->checkModuleDataBeforeLogout(), "There are still eForms in Outbox");
}

TEST_F(CRModuleEFormsTest, SigningOutClearsEveryFormWithItsFiles) {
    auto* form = report("a", EReport::kStateSent);
    // Both paths follow from the identity the record received on insertion, so the files can be
    // laid out before the save.
    testsupport::writeFile(*form->zipFilePath(env.paths()), "zip");
    testsupport::writeFile(*form->templateFilePath(env.paths()), "<form/>");
    // Taken while the record exists; by the time the files are looked for it has been deleted.
    const fs::path archive = *form->zipFilePath(env.paths()), folder = *form->workingFolderPath(env.paths());
    report("t", EReport::kStateDefinition);
    ASSERT_TRUE(context->save().ok());
    // A notification without the user's name deletes nothing.
    module->userWillLogoutNotification(std::nullopt);
    EXPECT_EQ(count(EReport::kStateSent) + count(EReport::kStateDefinition), 2u);
    module->userWillLogoutNotification(std::string("pilot"));
    EXPECT_EQ(count(EReport::kStateSent) + count(EReport::kStateDefinition), 0u);
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(CRModuleEFormsTest, TheBadgeShowsTheNewEFormsOfTheServerStatus) {
    // Only a positive count shows. Since 3 comes first, the round with 0 also proves that a badge
    // already set is taken away again.
    for (const auto& [count, badge] : std::vector<std::pair<std::int64_t, std::optional<std::string>>>{
             {3, "3"}, {0, std::nullopt}, {-1, std::nullopt}}) {
        CRServerStatus status;
        status.newContentEForms = count;
        // updateBadge takes no count but works from the last status kept in the preferences, so
        // the status has to be stored before the call.
        CRServerStatus::setLastServerStatus(*prefs, status);
        module->updateBadge();
        EXPECT_EQ(module->badgeValue(), badge) << count;
    }
}

TEST_F(CRModuleEFormsTest, StartUpRepairsTheStoredForms) {
    // A definition archive under its hash, from which a form gets its own.
    testsupport::TempDir scratch;
    ASSERT_TRUE(archive::writeArchive(scratch / "d.zip", {{"template.xml", "<form/>"}}).ok());
    // A fixed text, not computed from d.zip: the archive is found by its name alone.
    const std::string hash = "0123456789abcdef0123456789abcdef";
    fs::create_directories(env.paths().corvaneEReportsFolderPath());
    fs::copy_file(scratch / "d.zip", fs::path(env.paths().corvaneEReportsFolderPath()) / (hash + ".zip"));
    auto* stale = report("stale", EReport::kStateDefinition);      // neither fileGuid nor update date
    auto* listed = report("listed", EReport::kStateDefinition);
    listed->setFileGuid(std::string("F"));
    auto* imported = report("imported", EReport::kStateDefinition);
    imported->setUpdateDate_(base::Date::now());
    // This form has a hash but neither archive nor working folder, so the repair has to build its
    // archive from the one stored under that hash.
    auto* draft = report("draft", EReport::kStateSaved);
    draft->setFileHash(hash);
    // The opposite case: a working folder is there, but no hash was set.
    auto* kept = report("kept", EReport::kStateSaved);
    testsupport::writeFile(*kept->templateFilePath(env.paths()), "<form>kept</form>");
    (void)stale;
    ASSERT_TRUE(context->save().ok());

    // The order of the two calls counts, as the one with true deletes a template and the count of
    // 3 could not be checked after it.
    CRModuleEForms::repairEReports(env.paths(), *context, false);
    EXPECT_EQ(count(EReport::kStateDefinition), 3u); // the classic back end deletes no template
    CRModuleEForms::repairEReports(env.paths(), *context, true);
    // Only stale goes. Its fileGuid alone keeps listed, and its update date alone keeps imported.
    EXPECT_EQ(count(EReport::kStateDefinition), 2u);
    EXPECT_TRUE(fs::exists(*draft->zipFilePath(env.paths())));
    EXPECT_TRUE(draft->updateDate_());
    // A form with its working folder keeps it untouched, and gets no archive.
    EXPECT_EQ(testsupport::readFile(*kept->templateFilePath(env.paths())), "<form>kept</form>");
    EXPECT_FALSE(fs::exists(*kept->zipFilePath(env.paths())));
    // The repair saves its own changes, so its caller has nothing left to save.
    EXPECT_FALSE(context->hasChanges());
}

// The home widget is freed with its owner, also after the synchroniser moved,
// the store saved and a user signed in, each of which has it count again:
// what it observes holds it weakly, and no count left running keeps it.
TEST_F(CRModuleEFormsTest, TheWidgetIsFreedWithItsOwnerAlsoAfterItCountedAgain) {
    report("template", EReport::kStateDefinition);
    report("draft", EReport::kStateSaved);
    ASSERT_TRUE(context->save().ok());
    // The synchroniser belongs to the test and outlives the widget, so a strong hold on the widget
    // from its side would show up as a widget that is not freed.
    auto synchronizer = std::make_shared<CRSynchronizeModule>();
    uitest::ScreenWindow window;
    uitest::expectFreedByItsOwner(
        *window, {"eForms widget", [&] { return CRModuleEForms::makeWidget(*persistency, synchronizer, nullptr, center); },
                  [&](ui::ViewController& shown) {
                      auto& widget = static_cast<CREFormsWidgetViewController&>(shown);
                      // The rows are not there at once, so the loop runs until the first four have
                      // arrived; without this wait the changes below could overtake the first
                      // count.
                      ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return widget.widgetRows().size() == 4; },
                                                                 base::Duration(5)));
                      synchronizer->setSyncState(CRSyncStateRunning);
                      synchronizer->setProgress(0.5);
                      // The error is what brings the fifth row that the last wait looks for.
                      synchronizer->setError(base::Error("sync", 1, "failed"));
                      report("outbox", EReport::kStateSubmitted);
                      ASSERT_TRUE(context->save().ok());
                      center.post(kUserDidLoginNotification);
                      ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return widget.widgetRows().size() == 5; },
                                                                 base::Duration(5)))
                          << "counted again, with the synchroniser's error";
                  },
                  false});
}

} // namespace
} // namespace corvane

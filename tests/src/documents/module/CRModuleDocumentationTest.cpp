/*
 * Exercises the documentation module against a temporary store, settings object and
 * synchronisation engine supplied by the fixture. A test builds a service set, creates the module
 * from it, and then drives it by direct calls, posted notifications or changes of the engine's
 * state. Results are read back from the badge, the preferences, the menu files and the store.
 * Badge counts and the set-up walk finish later on the main queue, so those tests wait with
 * runUntil or drain the queue, and refresh objects they already hold before reading them.
 */
#include <filesystem>
#include <fstream>

#include "core/services/CREntityNames.h"
#include "core/services/CoreDataQueries.h"
#include "documents/index/CRIndexManager.h"
#include "documents/index/CRIndexerDocumentation.h"
#include "documents/model/DocumentQueries.h"
#include "documents/module/CRLibraryWidgets.h"
#include "documents/module/CRModuleDocumentation.h"
#include "server/CRServerStatus.h"
#include "server/CRSessionNotifications.h"
#include "src/documents/module/LibraryModuleTestSupport.h"
#include "support/MissingMembers.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

class CRModuleDocumentationTest : public LibraryModuleFixture {
protected:
    // Builds a set that is complete except for the index manager, which stays null. The bundle
    // identifier is copied here, so a test that needs another one must assign the field before it
    // calls this or makeModule. The reset callback captures the fixture and counts its calls in
    // synchronizerResets.
    CRModuleDocumentation::Services services() {
        CRModuleDocumentation::Services services;
        services.persistency = persistency.get();
        services.paths = env.paths();
        services.synchronization = engine;
        services.resetSynchronize = [this] { ++synchronizerResets; };
        services.immediateUploadBundleIdentifiers = {"app.operator.one"};
        services.bundleIdentifier = bundleIdentifier;
        return services;
    }
    // A refused creation is recorded as a test failure with the error's text and gives null, so a
    // broken service set shows its reason in the log.
    std::shared_ptr<CRModuleDocumentation> make(CRModuleDocumentation::Services services) {
        auto made = CRModuleDocumentation::create(*prefs, std::move(services));
        if (!made) ADD_FAILURE() << made.error().localizedDescription();
        return made ? *made : nullptr;
    }
    // Creating the module does not set it up: tests that need the start-up repairs or the reaction
    // to notifications call setupModuleWithAppUpdateState themselves.
    std::shared_ptr<CRModuleDocumentation> makeModule(bool enabled = true) {
        auto module = make(services());
        module->setName("moduleDocumentation");
        module->setIsEnabled(enabled);
        return module;
    }
    // Asks for the badge and waits until the computation has landed.
    std::optional<std::string> badgeOf(CRModuleDocumentation& module) {
        // The count runs asynchronously, so the value is read after isUpdatingBadge has dropped.
        // On a timeout the expectation fails and the badge as it then stands is returned, which
        // still lets the caller's comparison report.
        module.updateBadge();
        EXPECT_TRUE(runUntil([&] { return !module.isUpdatingBadge(); }));
        return module.badgeValue();
    }
    int synchronizerResets = 0;
    std::string bundleIdentifier = "app.example.generic";
};

// A module the start-up forgot a service of is neither made nor registered,
// and the error names it; the index may stay out.
TEST_F(CRModuleDocumentationTest, AMissingServiceIsAnErrorNamingIt) {
    using Services = CRModuleDocumentation::Services;
    auto complete = services();
    // Confirms that the set counts as complete without an index, so a refusal below comes from the
    // member that was taken away.
    ASSERT_FALSE(complete.indexManager);
    // Each pair joins the name the error must contain with the edit that removes that member.
    expectEachMissingMemberNamed<Services>(
        complete,
        {{"persistency", [](Services& s) { s.persistency = nullptr; }},
         {"synchronization", [](Services& s) { s.synchronization = nullptr; }},
         {"resetSynchronize", [](Services& s) { s.resetSynchronize = nullptr; }},
         {"paths", [](Services& s) { s.paths = {}; }}},
        [this](Services s) { return CRModuleDocumentation::create(*prefs, std::move(s)); });
    // Registration is a second way in and has to make the same check, so it is tried with one
    // member removed.
    complete.resetSynchronize = nullptr;
    auto registered = CRModuleDocumentation::registerClass(*prefs, complete);
    ASSERT_FALSE(registered);
    EXPECT_NE(registered.error().localizedDescription().find("resetSynchronize"), std::string::npos);
}

// The library's widgets need both of the documents synchroniser's counts.
TEST_F(CRModuleDocumentationTest, TheLibraryWidgetsAreRefusedWithoutTheSynchronisersCounts) {
    using Counts = CRDocumentsSynchronizerCounts;
    // Both counts return 0 because it matters here whether they are present, not what they report.
    Counts complete;
    complete.documentsFinished = [](CRSynchronizeModule&) -> std::size_t { return 0; };
    complete.downloadErrorCount = [](CRSynchronizeModule&) -> std::size_t { return 0; };
    expectEachMissingMemberNamed<Counts>(complete,
                                         {{"documentsFinished", [](Counts& c) { c.documentsFinished = nullptr; }},
                                          {"downloadErrorCount", [](Counts& c) { c.downloadErrorCount = nullptr; }}},
                                         [this](Counts c) {
                                             // The module manager callback yields null and the
                                             // last argument is null as well, but the error is
                                             // still expected to name the missing count.
                                             return makeLibraryWidgetLiveSources(
                                                 *prefs, *persistency,
                                                 [] { return std::shared_ptr<CRAppModuleManager>(); }, std::move(c),
                                                 nullptr);
                                         });
}

TEST_F(CRModuleDocumentationTest, TheBadgeCountsDocumentsStillToDownloadThenTheServersNewContent) {
    // The badge takes one source or the other and does not add them: with 2 missing documents and
    // 5 new items it reads "2", and with none missing and 3 new items it reads "3". An empty
    // newContent means that no server status is stored at all, which differs from a stored status
    // of 0.
    struct Case {
        const char* name;
        int missing;
        int downloaded;
        std::optional<std::int64_t> newContent;
        std::optional<std::string> badge;
    };
    const std::vector<Case> cases = {
        {"missing documents win", 2, 1, 5, "2"},
        {"then the server's new content", 0, 1, 3, "3"},
        {"nothing new and no status clears it", 0, 1, std::nullopt, std::nullopt},
        {"a status without new content clears it", 0, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        // The cases share one store, so the documents of the case before must go or they would be
        // counted again.
        coredata::CoreDataQueries::deleteAllObjectsForEntityAndContext(CREntityNames::kDocument, *context);
        auto* folder = makeFolder("F");
        for (int i = 0; i < c.missing; ++i) makeDocument(folder, false);
        for (int i = 0; i < c.downloaded; ++i) makeDocument(folder, true);
        save();
        if (c.newContent) {
            CRServerStatus status;
            status.newContentLibrary = *c.newContent;
            CRServerStatus::setLastServerStatus(*prefs, status);
        } else {
            // The case before this one stored a status of 3; unless the key is removed, that
            // number would reach the badge here.
            prefs->setObjectForKey(std::nullopt, "lastServerStatus");
        }
        auto module = makeModule();
        // Starting from a visible value proves the clearing: with an unset badge, the two cases
        // that expect none would pass even if nothing was written.
        module->setBadgeValue(std::string("stale"));
        EXPECT_EQ(badgeOf(*module), c.badge) << c.name;
        // The number covers missing documents alone, so it is 0 in the second case although the
        // badge shows "3".
        EXPECT_EQ(module->calculateBadgeNumber(), c.missing) << c.name;
    }

    // A module that is switched off never counts.
    auto off = makeModule(false);
    // The old text must survive both the call and a drained queue, which would bring out a result
    // that arrived late.
    off->setBadgeValue(std::string("old"));
    off->updateBadge();
    EXPECT_FALSE(off->isUpdatingBadge());
    drainMainQueue();
    EXPECT_EQ(off->badgeValue(), "old");
}

// Walks three update states through the same set-up. State 0 keeps the menu hash and the
// confirmation dates, even for a bundle on the immediate list; 1 clears the hash and copies the
// dates; 3 with a listed bundle also switches on both immediate settings. The interrupted download
// is ended in each of them.
TEST_F(CRModuleDocumentationTest, SetUpAfterAnUpdateRepairsDocumentState) {
    auto* folder = makeFolder("F");
    auto* running = makeDocument(folder, false);
    running->setIsDownloading(true);
    running->setDownloadedBytes_(4096);
    auto* confirmed = makeDocument(folder, true);
    // An hour in the past, so that a copied server date can be told from one taken at the time of
    // set-up.
    const base::Date serverDate = base::Date::now().addingTimeInterval(-3600);
    confirmed->lastVersion()->setConfirmationDate(serverDate);
    save();

    struct Case {
        std::uint64_t state;
        std::string bundle;
        bool hashCleared;
        bool datesCopied;
        bool immediate;
    };
    for (const auto& c : std::vector<Case>{{0, "app.operator.one", false, false, false},
                                           {1, "app.example.generic", true, true, false},
                                           {3, "app.operator.one", true, true, true}}) {
        // Settings and objects are shared by the cases, so whatever set-up may change is put back
        // first. Otherwise a hash cleared for state 1 would look cleared for state 3 without any
        // work.
        prefs->setStringForKey(std::string("abc"), CRModuleDocumentation::kMenuXmlHashKey);
        prefs->setIsConfirmImmediately(false);
        prefs->setUploadEFormsImmediately(false);
        running->setIsDownloading(true);
        confirmed->lastVersion()->setLocalConfirmationDate(std::nullopt);
        save();
        // Must come before makeModule, which copies the identifier into the module's services.
        bundleIdentifier = c.bundle;
        auto module = makeModule();
        module->setupModuleWithAppUpdateState(c.state);
        // The walk saves through a child context; wait for the main context to hear it.
        ASSERT_TRUE(runUntil([&] {
            // The object is refreshed on each poll, since the change is made in another context.
            // An unset flag counts as still downloading, so the wait ends on an explicit false.
            context->refreshObject(running, true);
            return !running->isDownloading().value_or(true);
        })) << c.state;
        drainMainQueue();
        // The version is held from before the set-up and needs its own refresh for the copied date
        // to show.
        context->refreshObject(confirmed->lastVersion(), true);
        EXPECT_EQ(running->downloadedBytes_(), 0) << "a download that ran when the app stopped is over";
        // A cleared hash reads back as an empty string. For state 0 "abc" remains, the comparison
        // is false, and that matches hashCleared.
        EXPECT_EQ(prefs->stringForKey(CRModuleDocumentation::kMenuXmlHashKey) == std::string(), c.hashCleared) << c.state;
        EXPECT_EQ(confirmed->lastVersion()->localConfirmationDate().has_value(), c.datesCopied) << c.state;
        if (c.datesCopied) {
            EXPECT_EQ(confirmed->lastVersion()->localConfirmationDate(), serverDate);
        }
        EXPECT_EQ(prefs->isConfirmImmediately(), c.immediate) << c.state;
        EXPECT_EQ(prefs->uploadEFormsImmediately(), c.immediate) << c.state;
    }
}

TEST_F(CRModuleDocumentationTest, SignOutEmptiesTheLibraryOnlyForAUser) {
    makeDocument(makeFolder("F"), true);
    save();
    // Both the menu file and its backup must exist beforehand, or their absence after the sign-out
    // would prove nothing. The folders are created first because an output stream does not make
    // them.
    for (const auto& path : {env.paths().corvaneMenuXMLFilePath(), env.paths().corvaneMenuXMLBackupFilePath()}) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "<Menu/>";
    }
    prefs->setStringForKey(std::string("abc"), CRModuleDocumentation::kMenuXmlHashKey);
    auto module = makeModule();
    // State 0 leaves the menu hash alone, so "abc" is still there for the sign-out to clear.
    // Draining the queue keeps later set-up work out of the checks that follow.
    module->setupModuleWithAppUpdateState(0);
    drainMainQueue();

    // Without a user name the notification is not a sign-out of this user.
    base::NotificationCenter::defaultCenter().post(kUserWillLogoutNotification, nullptr, std::nullopt);
    EXPECT_EQ(coredata::DocumentQueries::getAllDocuments(*context).size(), 1u);
    EXPECT_TRUE(fs::exists(env.paths().corvaneMenuXMLFilePath()));
    EXPECT_EQ(synchronizerResets, 0);

    base::NotificationCenter::defaultCenter().post(kUserWillLogoutNotification, nullptr,
                                                   std::string("pilot"));
    // Checked straight after the post with no wait: the library has to be empty by the time the
    // notification call returns.
    EXPECT_TRUE(coredata::DocumentQueries::getAllDocuments(*context).empty());
    EXPECT_TRUE(coredata::DocumentQueries::getAllFolders(*context).empty());
    EXPECT_TRUE(coredata::DocumentQueries::getAllDocuments(*persistency->createChildManagedObjectContext()).empty())
        << "the emptied library is saved";
    EXPECT_FALSE(fs::exists(env.paths().corvaneMenuXMLFilePath()));
    EXPECT_FALSE(fs::exists(env.paths().corvaneMenuXMLBackupFilePath()));
    EXPECT_EQ(prefs->stringForKey(CRModuleDocumentation::kMenuXmlHashKey), std::string());
    // Exactly one reset, since the post without a user name left the counter at 0.
    EXPECT_EQ(synchronizerResets, 1);
}

TEST_F(CRModuleDocumentationTest, TheEndOfARunRecountsAndEndsDownloads) {
    auto* folder = makeFolder("F");
    auto* downloading = makeDocument(folder, false);
    // The second missing document stays missing throughout: it makes the first badge "2" and
    // leaves "1" once the other has arrived.
    makeDocument(folder, false);
    downloading->setIsDownloading(true);
    save();
    auto module = makeModule();
    module->setupModuleWithAppUpdateState(0);
    // The set-up's own walk ends the download left from the last start; wait for it.
    ASSERT_TRUE(runUntil([&] {
        context->refreshObject(downloading, true);
        // Waiting for the flag and the badge together makes sure that the set-up's walk and its
        // count are both over. A late walk could otherwise clear the mark set next, and the check
        // during the run would fail.
        return !downloading->isDownloading().value_or(true) &&
               module->badgeValue() == std::optional<std::string>("2");
    }));

    // Puts the store in the state of a run that has fetched the file but not yet ended: the
    // version is downloaded while the document is still marked as downloading.
    downloading->setIsDownloading(true);
    downloading->lastVersion()->setIsDownloaded(true);
    save();
    // While the run goes on, its download stays marked as running.
    engine->setSyncState(CRSynchronizationManager::Running);
    // Reporting the same state again must not be taken for the end of the run.
    engine->setSyncState(CRSynchronizationManager::Running);
    drainMainQueue();
    context->refreshObject(downloading, true);
    EXPECT_EQ(downloading->isDownloading(), true);
    engine->setSyncState(CRSynchronizationManager::Finished);
    // The end of the run must bring both effects: the mark is cleared and the badge falls from "2"
    // to "1".
    ASSERT_TRUE(runUntil([&] {
        context->refreshObject(downloading, true);
        return !downloading->isDownloading().value_or(true) && module->badgeValue() == std::optional<std::string>("1");
    }));
}

TEST_F(CRModuleDocumentationTest, TheModuleIndexesWithTheIndexItIsGiven) {
    // The default services carry no index, so this module must decline to index.
    auto without = makeModule();
    EXPECT_FALSE(without->shouldIndexContents());

    auto index = CRIndexManager::make(env.paths().corvaneIndexFolderPath());
    // The index database is set up before the module receives the index.
    index->setupIndexDB();
    auto withIndex = services();
    withIndex.indexManager = index;
    auto module = make(std::move(withIndex));
    ASSERT_TRUE(module->shouldIndexContents());
    // The cast checks the concrete type: the module must supply the documentation indexer, not
    // just some indexer.
    EXPECT_NE(dynamic_cast<CRIndexerDocumentation*>(module->moduleIndexer().get()), nullptr);
}

} // namespace
} // namespace corvane::testing

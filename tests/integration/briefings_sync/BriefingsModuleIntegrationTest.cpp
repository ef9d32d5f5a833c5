/*
 * Drives a briefings synchronisation, started by the test, against a sample server and judges it
 * by three things: the SQLite store, the package folder and the server's own record of calls. A
 * content folder is generated once per suite and copied for each test. A test usually calls run(),
 * which turns the module until its delegate reports the end, then reads the outcome with
 * library(), noPartialFiles() and downloads(). Derived fixtures reuse this for the classic
 * upload's refusals, for its finalisation and for a child process killed during its downloads. The
 * test parameter picks the back end: false is classic, true second-generation.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "BriefingService.h"
#include "SampleServer.h"
#include "base/RunLoop.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/model/BriefingSection.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/ArincMappingTopic.h"
#include "briefings/model/ArincMappingGroup.h"
#include "core/services/CRLogger.h"
#include "core/services/CRPathUtilities.h"
#include "integration/ModuleSyncSupport.h"
#include "sec/Digest.h"
#include "src/app/model/ModelTestSupport.h"
#include "src/server/ServerTestSupport.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "support/TempDir.h"
#include "sync/engine/CRSynchronizeBriefings.h"

extern char** environ;

namespace fs = std::filesystem;

namespace corvane {
namespace briefingsmodule {

using Queries = coredata::BriefingQueries;

std::string readText(const fs::path& path) {
    // Binary mode keeps the bytes unchanged, which matters because a package read here is hashed
    // again. A file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The briefings module (upload, then download) against the sample server
// with 50 generated briefings, on the classic and the second-generation
// back end.
class BriefingsModule : public ::testing::TestWithParam<bool> {
protected:
    // Passed to the generator and compared with the results, so both follow a change made here.
    // The expected merges are an integer division: 50 / 3 = 16.
    static constexpr std::size_t kBriefings = 50;
    static void SetUpTestSuite() {
        content = new testsupport::TempDir();
        // The generator is a separate program run through the shell with its output dropped. Any
        // exit status but 0 fails the suite's set-up.
        const std::string command = std::string(CORVANE_CONTENT_GENERATOR) + " --out " + content->path().string() +
                                    " --documents 0 --folders 1 --pages 1 --briefings " + std::to_string(kBriefings) +
                                    " > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    static void TearDownTestSuite() {
        delete content;
        // Derived fixtures inherit this static pointer and both suite functions, so each suite
        // makes a folder of its own and leaves the pointer null for the next one.
        content = nullptr;
    }
    bool rest() const { return GetParam(); }

    void SetUp() override {
        // The server works on a copy, so a test can rewrite the briefing list or add packages
        // without changing what the next test starts from.
        fs::copy(content->path(), m_content.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        auto started = testing::LoopbackServer::start(m_content.path(), "pilot");
        server = std::move(started.server);
        ASSERT_FALSE(started.url.empty());
        prefs = std::make_unique<testing::ServerPreferences>(started.url);
        // The test parameter takes effect here: this flag is what sets the second-generation runs
        // apart in the preferences, and the route names chosen in the tests follow the same
        // parameter.
        prefs->get().setIsOAuthEnabled(rest());
        prefs->tokenSource()->setToken(std::string("tok"));
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(modeltest::fullModel());
        // The store is a file in a folder of its own, not in memory, so that a second process can
        // open the same path, as the test with the killed child does.
        ASSERT_TRUE(coordinator->addPersistentStore((m_store.path() / "store.sqlite").string()).ok());
        CRSynchronizeBriefings::Services services;
        // The services and the log's device-info callback hold plain pointers to the preferences,
        // so `prefs` has to outlive the module.
        services.download.preferences = &prefs->get();
        services.download.paths = prefs->paths();
        services.download.coordinator = coordinator;
        services.download.transfer = prefs->transfer();
        // Network and credentials are answered with a fixed yes, so a run's outcome depends on the
        // server's replies and not on the host's network state.
        services.isNetworkSatisfied = [] { return true; };
        services.briefingLog = CRLogger::make(prefs->paths().corvaneLogsFolderPath(), [p = &prefs->get()] { return CRLogger::deviceInfoFrom(*p); });
        auto made = CRSynchronizeBriefings::create(services);
        ASSERT_TRUE(made.ok()) << made.error().debugDescription();
        module = *made;
        module->setCredentialsCheck([] { return true; });
        delegate = std::make_shared<testing::RunEnds>();
        module->setDelegate(delegate);
    }
    void TearDown() override {
        // The module goes first, while the preferences it points to and the server it talks to
        // still exist. GoogleTest calls TearDown even after a fatal failure in SetUp, so the
        // server may be null here.
        module.reset();
        if (server) server->stop();
    }

    sampleserver::BriefingService& service() { return server->briefingService(); }
    // A running total since the server started. Tests take a reading before a run and compare it
    // with one after: an equal number means that nothing was fetched, one more means a single
    // download.
    int downloads() const {
        return static_cast<int>(server->briefingService().briefingDownloads().size()) +
               server->briefingService().callCount(rest() ? "definition-download" : "-");
    }

    // Puts the passing credentials check in place again before every run, then turns the module to
    // its end. The returned number is the final sync state, compared with the CRSyncState values.
    std::int64_t run() {
        module->setCredentialsCheck([] { return true; });
        return testing::runToEnd(*module, *delegate);
    }

    // Each call makes a new context on the shared coordinator, so a check looks at what was saved
    // and not at objects an earlier context still holds. Queries return plain pointers, so callers
    // keep the context for as long as they use its objects.
    std::shared_ptr<store::ManagedObjectContext> context() {
        auto c = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        c->setPersistentStoreCoordinator(coordinator);
        return c;
    }

    // The counters other than `descriptions` take in only what passes a test, so comparing them
    // with `descriptions` shows how many briefings are listed but not usable.
    struct Library {
        std::size_t descriptions = 0, currentReady = 0, definitionsInPlace = 0, merged = 0;
    };
    Library library() {
        Library l;
        auto ctx = context();
        for (auto* d : Queries::allBriefingDefinitionsInManagedObjectContext(*ctx)) {
            auto path = d->localPath(prefs->paths());
            // The two fallbacks differ on purpose of the comparison: an unreadable file yields ""
            // and a missing hash yields "x", so a definition lacking both is still not counted as
            // in place.
            if (d->localURL_() && path && sec::md5HexOfFile(*path).valueOr("") == d->packageHash().value_or("x"))
                ++l.definitionsInPlace;
        }
        for (auto* d : Queries::allBriefingDescriptionsWithArchvivedInManagedObjectContext(true, *ctx)) {
            ++l.descriptions;
            auto* current = d->currentBriefing();
            // A description without a current briefing has been counted already, so it shows up as
            // a gap between `descriptions` and `currentReady`.
            if (!current) continue;
            auto path = current->localPath(prefs->paths());
            // A version merged on the device is named by its own id, not a hash.
            const bool merged = !current->mergedFromBriefings().empty();
            const bool whole = current->localURL_() && path &&
                               (merged || sec::md5HexOfFile(*path).valueOr("") == current->packageHash().value_or("x"));
            // A whole file is not enough. The briefing must also be openable and have sections,
            // which tells a package that was only downloaded from one that was unpacked and read
            // into the store.
            if (whole && current->canBeOpened() && !current->sections().empty()) ++l.currentReady;
        }
        // Goes over all briefings and not only the current ones, so a merged version counts even
        // where it is not its description's current briefing.
        for (auto* b : Queries::allBriefingsInManagedObjectContext(*ctx))
            if (!b->mergedFromBriefings().empty()) ++l.merged;
        return l;
    }

    // A query that yields no value counts as 0, the same as one that finds nothing.
    static std::size_t finalizedCount(store::ManagedObjectContext& ctx) {
        auto found = Queries::briefingsWithStateInManagedObjectContext(BriefingState::Finalized, ctx);
        return found ? found->size() : 0;
    }

    // Checks names directly inside the package folder, without going into subfolders. The ending
    // also catches a doubled one, such as "h.zip.tmp.tmp". If the folder cannot be opened, `ec`
    // ends the loop and the answer is true.
    bool noPartialFiles() {
        std::error_code ec;
        for (fs::directory_iterator it(prefs->paths().corvaneBriefingsFolderPath(), ec), end; !ec && it != end; ++it)
            if (it->path().filename().string().ends_with(".tmp")) return false;
        return true;
    }

    static testsupport::TempDir* content;
    // Members are destroyed in reverse order, so both temporary folders outlast the server, the
    // preferences and the store that use them.
    testsupport::TempDir m_content;
    testsupport::TempDir m_store;
    std::unique_ptr<sampleserver::SampleServer> server;
    std::unique_ptr<testing::ServerPreferences> prefs;
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<CRSynchronizeBriefings> module;
    std::shared_ptr<testing::RunEnds> delegate;
};

testsupport::TempDir* BriefingsModule::content = nullptr;

// Three runs share one store: the first fills it, the second must leave the download count as it
// was, and the third must raise it by exactly one after the server's list has changed.
TEST_P(BriefingsModule, AFullRunBringsEveryBriefingCheckedUnpackedAndInitialised) {
    EXPECT_EQ(run(), CRSyncStateFinished) << delegate->describe();
    EXPECT_FALSE(delegate->lastError()) << delegate->describe();
    auto l = library();
    EXPECT_EQ(l.descriptions, kBriefings);
    EXPECT_EQ(l.currentReady, kBriefings);
    EXPECT_EQ(l.definitionsInPlace, 2u);
    // Every third briefing's update package was merged into its full one.
    EXPECT_EQ(l.merged, kBriefings / 3);
    EXPECT_TRUE(noPartialFiles());
    EXPECT_EQ(prefs->get().briefingSyncLastSyncState(), CRSyncStateFinished);
    // Only a lower bound is checked, because the total covers more than one package per briefing:
    // on the second-generation back end the definition downloads are added as well.
    const int first = downloads();
    EXPECT_GE(first, static_cast<int>(kBriefings));

    // A second run downloads nothing.
    EXPECT_EQ(run(), CRSyncStateFinished);
    EXPECT_EQ(downloads(), first);

    // A new version of one briefing downloads only itself.
    const fs::path list = m_content.path() / "briefings" / "briefings.json";
    auto json = nlohmann::json::parse(readText(list));
    auto& briefing = json["briefings"][1];
    // `briefing` is a reference into the parsed list, but `version` is a copy. Editing it leaves
    // the existing entry alone, and the push_back further down adds it as a further version of the
    // same briefing.
    auto version = briefing["versions"][0];
    // Read before the guid is overwritten, because the old guid names the package file that the
    // new version is built from.
    const std::string source = version["guid"];
    version["guid"] = "0000ffff-0000-4000-8000-00000000beef";
    version["file_name"] = "XY1001_F260302200000.eff";
    version["modified_at"] = "2026-03-02T20:00:00+0000";
    version["created_at"] = "2026-03-02T20:00:00+0000";
    // Another package of the same flight: a new hash.
    const fs::path packages = m_content.path() / "briefings" / "packages";
    std::string bytes = readText(packages / (source + ".zip"));
    bytes += std::string(16, '\0'); // zip readers find the directory from the end: still a package
    std::ofstream(packages / (std::string(version["guid"]) + ".zip"), std::ios::binary) << bytes;
    // Hash and size are taken after the bytes were appended, so they describe the file just
    // written. The values copied from the old version would not match it.
    version["file_hash"] = sec::md5Hex(bytes);
    version["file_size"] = bytes.size();
    briefing["versions"].push_back(version);
    // The stream is a temporary, closed at the end of this statement, so the whole list is on disk
    // before the run starts. The package was written the same way just before.
    std::ofstream(list, std::ios::binary | std::ios::trunc) << json.dump();
    EXPECT_EQ(run(), CRSyncStateFinished) << delegate->describe();
    EXPECT_EQ(downloads(), first + 1);
}

TEST_P(BriefingsModule, AWrongOrCutPackageIsRefusedAndTheNextRunCompletes) {
    const std::string route = rest() ? "briefing-download" : "classic-download";
    // Both replies carry status 200, so the status gives the module no reason to refuse them. The
    // failure has to come from the body that arrived.
    for (auto fault : {testing::scriptedReply(200, std::string(4096, 'x'), "text/plain"), testing::scriptedReply(200, std::string(8192, 'y'), "text/plain", 100)}) {
        // Removes the first fault before the second is set, so each pass meets exactly one.
        service().clearFaults();
        service().setFault(route, fault);
        EXPECT_EQ(run(), CRSyncStateFailed);
        EXPECT_TRUE(delegate->lastError());
        EXPECT_EQ(library().currentReady, 0u);
        EXPECT_TRUE(noPartialFiles());
    }
    // The same module and store go on after two failed runs, so this also shows that a failure
    // leaves nothing behind that blocks a later success.
    service().clearFaults();
    EXPECT_EQ(run(), CRSyncStateFinished);
    EXPECT_EQ(library().currentReady, kBriefings);
}

TEST_P(BriefingsModule, WhatAnInterruptedRunLeftIsReplaced) {
    // A process killed during a download leaves partial files beside the
    // packages; none of them counts, and the next run fetches whole ones.
    ASSERT_EQ(run(), CRSyncStateFinished);
    std::string hash;
    {
        // The block ends the context before the next run. `current` belongs to that context, so
        // the hash is copied out for the checks below.
        auto ctx = context();
        auto* current = Queries::allBriefingDescriptionsWithArchvivedInManagedObjectContext(true, *ctx).front()->currentBriefing();
        hash = current->packageHash().value_or("");
        // The record and the file are both taken back: without a local URL in the store and
        // without the zip on disk, the run has to fetch the package again.
        current->setLocalURL_(std::nullopt);
        ASSERT_TRUE(ctx->save().ok());
    }
    const fs::path folder = prefs->paths().corvaneBriefingsFolderPath();
    fs::remove(folder / (hash + ".zip"));
    std::ofstream(folder / (hash + ".zip.tmp"), std::ios::binary) << "PK torn";
    std::ofstream(folder / (hash + ".zip.tmp.tmp"), std::ios::binary) << "PK torn too";
    EXPECT_EQ(run(), CRSyncStateFinished);
    EXPECT_TRUE(noPartialFiles());
    // Packages are stored under their own MD5, so the file's name gives the expected hash of its
    // content.
    EXPECT_EQ(sec::md5HexOfFile(folder / (hash + ".zip")).valueOr(""), hash);
    EXPECT_EQ(library().currentReady, kBriefings);
}

// The screens' context holds the listed briefings from before the run
// fetched their packages, and saves a change of its own to them (a peer's
// mark or state) before it has taken in the run's saves: the packages the
// run placed stay theirs, and the change is kept too.
TEST_P(BriefingsModule, AnotherContextsLaterSaveKeepsThePackagesTheRunPlaced) {
    const std::string route = rest() ? "briefing-download" : "classic-download";
    // Only the package route fails. The list still arrives, so the failed run leaves briefings in
    // the store that have no local URL, which is the state the second context must hold.
    service().setFault(route, testing::scriptedReply(500, "down", "text/plain"));
    ASSERT_EQ(run(), CRSyncStateFailed);
    auto screens = context();
    auto held = Queries::allBriefingsInManagedObjectContext(*screens);
    ASSERT_FALSE(held.empty());
    for (auto* b : held) ASSERT_FALSE(b->localURL_());
    service().clearFaults();
    ASSERT_EQ(run(), CRSyncStateFinished) << delegate->describe();
    ASSERT_EQ(library().currentReady, kBriefings);
    for (auto* b : held) b->setStateChangedByUser(std::string("peer device"));
    // The held objects were read before any package was placed, so this context still knows no
    // local URL for them. The save must write only the changed attribute: writing the stale values
    // too would clear the URLs, and `currentReady` would fall from 50.
    ASSERT_TRUE(screens->save().ok());
    EXPECT_EQ(library().currentReady, kBriefings);
    auto fresh = context();
    for (auto* b : held) {
        auto again = fresh->existingObjectWithID(b->objectID());
        ASSERT_TRUE(again.ok());
        // The lookup returns the general managed object type, hence the cast. Reading through a
        // fresh context shows that the mark reached the store and is not just held in `screens`.
        EXPECT_EQ(dynamic_cast<Briefing*>(*again)->stateChangedByUser(), std::optional<std::string>("peer device"));
    }
    // And the next run has nothing to fetch.
    const int before = downloads();
    EXPECT_EQ(run(), CRSyncStateFinished);
    EXPECT_EQ(downloads(), before);
}

TEST_P(BriefingsModule, AFinalisedBriefingIsUploadedAndArchived) {
    ASSERT_EQ(run(), CRSyncStateFinished);
    std::string crID;
    {
        // The state change is saved and the context released before the run, which finds the
        // finalised briefing through the store. The ID is copied out because `current` goes with
        // its context.
        auto ctx = context();
        auto* current = Queries::allBriefingDescriptionsWithArchvivedInManagedObjectContext(true, *ctx).front()->currentBriefing();
        current->changeBriefingState(BriefingState::Finalized);
        crID = current->crID().value_or("");
        ASSERT_TRUE(ctx->save().ok());
    }
    EXPECT_EQ(run(), CRSyncStateFinished) << delegate->describe();
    // Comparing the whole list, not looking for one entry, also rules out a second upload or one
    // for another briefing.
    EXPECT_EQ(service().finalizedBriefings(), std::vector<std::string>{crID});
    auto ctx = context();
    EXPECT_EQ(finalizedCount(*ctx), 0u);
}

// Every test of the fixture runs twice, once per value, and the generator puts the back end's name
// into the test name in place of an index.
INSTANTIATE_TEST_SUITE_P(BothBackEnds, BriefingsModule, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SecondGeneration" : "Classic"; });

// The classic upload's refusals: HTTP 901 to 908 on PutData.
class ClassicUploadRefusals : public BriefingsModule {};

TEST_P(ClassicUploadRefusals, LeaveTheBriefingFinalisedWithAnError) {
    ASSERT_EQ(run(), CRSyncStateFinished);
    {
        auto ctx = context();
        auto* current = Queries::allBriefingDescriptionsWithArchvivedInManagedObjectContext(true, *ctx).front()->currentBriefing();
        current->changeBriefingState(BriefingState::Finalized);
        ASSERT_TRUE(ctx->save().ok());
    }
    // One finalised briefing serves all eight codes: a refused upload leaves it finalised, so the
    // next pass tries the same one again. If a refusal archived it, the count below would drop to
    // 0.
    for (int code = 901; code <= 908; ++code) {
        // Takes away the reply of the code before, so that the run meets only the current one.
        server->clearScripts();
        server->scriptReply("PUT", "/CorvaneDownload/PutData", testing::scriptedReply(code, "refused", "text/plain"));
        EXPECT_EQ(run(), CRSyncStateFailed) << code;
        ASSERT_TRUE(delegate->lastError()) << code;
        // The code must appear in the error text, which ties the failure to this reply and not to
        // some other cause.
        EXPECT_NE(delegate->lastError()->debugDescription().find(std::to_string(code)), std::string::npos)
            << delegate->lastError()->debugDescription();
        auto ctx = context();
        EXPECT_EQ(finalizedCount(*ctx), 1u) << code;
    }
    EXPECT_TRUE(service().finalizedBriefings().empty());
}

INSTANTIATE_TEST_SUITE_P(Classic, ClassicUploadRefusals, ::testing::Values(false));

// The classic upload's finalisation is the classic finalisation request: a
// code 500 of FinalizeBriefing is an error that leaves the briefing
// finalised, except in the testing mode, where it counts as done and the
// briefing is archived.
class ClassicFinalisation : public BriefingsModule {};

TEST_P(ClassicFinalisation, AServer500IsAnErrorExceptInTestingMode) {
    ASSERT_EQ(run(), CRSyncStateFinished);
    struct Case {
        bool testing;
        int status;
        bool archived;
    };
    // Moves on with each case, so the three cases take the descriptions at index 0, 1 and 2. The
    // size check before the access keeps the index in range.
    std::size_t n = 0;
    // The third case limits the exception: with testing on, a 500 ends in a finished run with
    // nothing left finalised, while a 503 still fails and leaves one.
    for (const Case c : {Case{false, 500, false}, Case{true, 500, true}, Case{true, 503, false}}) {
        SCOPED_TRACE(std::to_string(c.status) + (c.testing ? " testing" : " production"));
        std::string crID;
        {
            auto ctx = context();
            auto descriptions = Queries::allBriefingDescriptionsWithArchvivedInManagedObjectContext(true, *ctx);
            ASSERT_GT(descriptions.size(), n);
            auto* current = descriptions[n++]->currentBriefing();
            current->changeBriefingState(BriefingState::Finalized);
            crID = current->crID().value_or("");
            ASSERT_TRUE(ctx->save().ok());
        }
        prefs->get().setIsTesting(c.testing);
        service().setFault("classic-finalize", testing::scriptedReply(c.status, "refused", "text/plain"));
        EXPECT_EQ(run(), c.archived ? CRSyncStateFinished : CRSyncStateFailed);
        auto ctx = context();
        EXPECT_EQ(finalizedCount(*ctx), c.archived ? 0u : 1u);
        service().clearFaults();
        // What stayed finalised goes at the next run, which the server now takes.
        if (!c.archived) {
            // Testing mode is off for the repeat, so its success cannot come from a tolerated 500.
            // The repeat also empties the set of finalised briefings, which the next case needs
            // for its expected count of 0 or 1.
            prefs->get().setIsTesting(false);
            EXPECT_EQ(run(), CRSyncStateFinished);
            auto again = context();
            EXPECT_EQ(finalizedCount(*again), 0u);
            auto calls = service().classicFinalizations();
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.back()["corvaneID"], crID);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Classic, ClassicFinalisation, ::testing::Values(false));

} // namespace briefingsmodule
} // namespace corvane


namespace corvane {
namespace briefingskill {

using briefingsmodule::BriefingsModule;

// The device of a killed run: started as a child process of the test (the
// same test binary), it runs the briefings download against the server and
// the container it is given, until it is killed.
TEST(BriefingsKilledChild, DISABLED_RunsTheDownload) {
    const char* container = std::getenv("CORVANE_KILL_CONTAINER");
    const char* server = std::getenv("CORVANE_KILL_SERVER");
    const char* storePath = std::getenv("CORVANE_KILL_STORE");
    // The DISABLED_ prefix keeps this out of ordinary runs. If someone enables disabled tests by
    // hand, the missing variables make it skip.
    if (!container || !server || !storePath) GTEST_SKIP();
    testing::ServerPreferences prefs(server);
    // Fixed to the second-generation back end, so the parent's fixture must be instantiated with
    // true as well.
    prefs->setIsOAuthEnabled(true);
    prefs.tokenSource()->setToken(std::string("tok"));
    auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(modeltest::fullModel());
    ASSERT_TRUE(coordinator->addPersistentStore(storePath).ok());
    CRSynchronizeBriefingsDownload::Services services;
    services.preferences = &prefs.get();
    // The container and the store are the parent's, so the files and records written here are what
    // the parent examines after the kill.
    services.paths = CRContainerPaths(container);
    services.coordinator = coordinator;
    services.transfer = prefs.transfer();
    auto module = *CRSynchronizeBriefingsDownload::create(services);
    module->setCredentialsCheck([] { return true; });
    module->activate();
    module->synchronize();
    // Relies on the order of the state values: anything from Cancelled upwards counts as an end.
    // The five minutes only bound a child that nobody kills, since the parent stops waiting for
    // packages after 60 seconds.
    base::RunLoop::main().runUntil([&] { return module->syncState() >= CRSyncStateCancelled; }, std::chrono::minutes(5));
}

// A fixture type of its own lets this test be instantiated for one back end, without the other
// tests of the base fixture.
class BriefingsKilled : public BriefingsModule {};

TEST_P(BriefingsKilled, AKillDuringThePackageDownloadsLeavesNoTornPackage) {
    // Each request waits a little, so that the downloads are under way when
    // the device is killed.
    server->setGlobalDelay(0.05);
    // These are the fixture's own container and store. Its module stays idle until the child has
    // been reaped, so the two never synchronise at the same time.
    const std::string container = prefs->paths().containerRoot();
    const std::string storePath = (m_store.path() / "store.sqlite").string();
    const std::string serverURL = "http://localhost:" + std::to_string(server->port());
    // The child receives `environ` as it stands when it is spawned, so the variables have to be
    // set before that call.
    setenv("CORVANE_KILL_CONTAINER", container.c_str(), 1);
    setenv("CORVANE_KILL_SERVER", serverURL.c_str(), 1);
    setenv("CORVANE_KILL_STORE", storePath.c_str(), 1);
    // On Linux this path leads to the running binary itself. The flag is needed because the
    // child's test is disabled, the filter picks that one test alone, and the null pointer ends
    // the list.
    const char* argv[] = {"/proc/self/exe", "--gtest_also_run_disabled_tests",
                          "--gtest_filter=BriefingsKilledChild.DISABLED_RunsTheDownload", nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
    // Killed once some packages are in place and others on their way.
    const fs::path folder = prefs->paths().corvaneBriefingsFolderPath();
    // Counts finished packages only: the extension of "h.zip.tmp" is ".tmp", so a download under
    // way is left out. The child changes the folder meanwhile, so errors go into `ec` and end the
    // loop without an exception.
    auto packagesInPlace = [&] {
        std::size_t n = 0;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".zip") ++n;
        return n;
    };
    // Bounds the wait if packages never come. The kill then follows all the same, and the check
    // for at least five packages reports the failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (packagesInPlace() < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(child, SIGKILL);
    // SIGKILL cannot be caught, so the child tidies up nothing. Waiting for it reaps the process
    // and makes sure it has stopped writing before the folder is read. The status tells a kill
    // from an ordinary exit.
    int status = 0;
    waitpid(child, &status, 0);
    unsetenv("CORVANE_KILL_CONTAINER");
    EXPECT_TRUE(WIFSIGNALED(status)) << "the device ended before it was killed";
    EXPECT_GE(packagesInPlace(), 5u);
    // The bound is 50 + 2 = 52: with that many packages the kill would no longer have interrupted
    // anything.
    EXPECT_LT(packagesInPlace(), kBriefings + 2) << "the kill came after the downloads";
    // No package in place is torn: each is whole under its own hash.
    std::error_code ec;
    // The file name without ".zip" is the expected MD5. A file that cannot be read gives "", which
    // matches no name, so it fails as well.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".zip") continue;
        EXPECT_EQ(sec::md5HexOfFile(it->path()).valueOr(""), it->path().stem().string()) << it->path();
    }
    // After the restart the next run completes.
    server->setGlobalDelay(0);
    // The fixture's module stands for the restarted device: it takes over the child's store and
    // folder, including any temporary files, which must be gone afterwards.
    EXPECT_EQ(run(), CRSyncStateFinished) << delegate->describe();
    EXPECT_TRUE(noPartialFiles());
    EXPECT_EQ(library().currentReady, kBriefings);
}

INSTANTIATE_TEST_SUITE_P(SecondGeneration, BriefingsKilled, ::testing::Values(true));

} // namespace briefingskill
} // namespace corvane

/*
 * Runs the briefing synchroniser, downloader, uploader and history fetch against a sample server
 * and checks the results in the store, the preferences and the server's record of requests. One
 * generated set of content serves a whole suite; each test copies it and starts its own server and
 * store, so nothing carries over from test to test. The calls under test end in completion
 * handlers, so the helpers pump the main run loop until a handler sets a flag. Most tests need a
 * metadata run first, because it fills the store with the briefings they work on. The upload
 * fixture extends the first one and adds two finalised briefings to send.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "BriefingHistoryService.h"
#include "BriefingService.h"
#include "SampleServer.h"
#include "base/RunLoop.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/sync/CRBriefingDownloadManager20.h"
#include "briefings/sync/CRBriefingHistoryFetchManager.h"
#include "briefings/sync/CRBriefingSynchronizer.h"
#include "briefings/sync/CRBriefingSynchronizerUpload.h"
#include "sec/Digest.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "src/app/model/ModelTestSupport.h"
#include "src/server/ServerTestSupport.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace corvane {
namespace briefingsync20 {

using Queries = coredata::BriefingQueries;

// The time limit sits inside the condition handed to the run loop, whose own limit of an hour is
// just a backstop. The condition is asked once more at the end, so one that comes true right at
// the deadline still counts. It is evaluated several times and must therefore have no side
// effects.
bool pumpUntil(const std::function<bool()>& condition, double seconds = 30.0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    base::RunLoop::main().runUntil([&] { return condition() || std::chrono::steady_clock::now() > deadline; },
                                   std::chrono::hours(1));
    return condition();
}

// The cut is a number of body bytes, used for transfers that stop short. Tests that leave times at
// 0 call clearFaults() before they expect a normal reply; the retry table passes 1, so its second
// attempt gets through without clearing.
sampleserver::ScriptedReply reply(int status, std::string body, std::optional<std::size_t> cut = std::nullopt,
                                  int times = 0) {
    sampleserver::ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = "application/json";
    r.truncateAfter = cut;
    r.times = times;
    return r;
}

// Binary mode keeps the bytes as they are on disk, which the MD5 comparison and the faulty package
// replies depend on. A file that cannot be opened gives an empty string.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One device on the second-generation back end against the sample server's
// briefing service with 50 generated briefings.
class BriefingSync20 : public ::testing::Test {
protected:
    // The expected numbers derive from this. With 50 briefings, 50 / 3 gives 16 update packages,
    // so there are 66 versions in total, and 50 / 2 gives 25 briefings with the signed-in user as
    // master.
    static constexpr std::size_t kBriefings = 50;
    // Generating the content is done once per suite. BriefingUpload20 inherits this function and
    // the static pointer, so its suite makes a directory of its own; that works because suites run
    // one after another and each tear-down deletes the directory and clears the pointer.
    static void SetUpTestSuite() {
        content = new testsupport::TempDir();
        const std::string command = std::string(CORVANE_CONTENT_GENERATOR) + " --out " + content->path().string() +
                                    " --documents 0 --folders 1 --pages 1 --briefings " + std::to_string(kBriefings) +
                                    " > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    static void TearDownTestSuite() {
        delete content;
        content = nullptr;
    }

    // The steps depend on each other: the server has to be started before its port is known, the
    // preferences need that port for their address, and make() needs both the preferences and the
    // coordinator.
    void SetUp() override {
        // Each test works on a copy, because a test may change the content: the change check moves
        // the file time of briefings.json, and that must not reach the next test.
        fs::copy(content->path(), m_content.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        sampleserver::SampleServerOptions options;
        options.contentRoot = m_content.path().string();
        options.bearerToken = "tok";
        server = std::make_unique<sampleserver::SampleServer>(options);
        auto port = server->start();
        ASSERT_TRUE(port.ok());
        prefs = std::make_unique<testing::ServerPreferences>("http://localhost:" + std::to_string(*port));
        // The token matches the one given to the server above. A test can take it away again
        // through the same token source.
        prefs->tokenSource()->setToken(std::string("tok"));
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(modeltest::fullModel());
        ASSERT_TRUE(coordinator->addPersistentStore((m_store.path() / "store.sqlite").string()).ok());
        synchronizer = make();
    }
    // The synchroniser is released while the server is still up. The null check covers a SetUp
    // that ended before the server was made, since the tear-down runs in that case too.
    void TearDown() override {
        synchronizer.reset();
        if (server) server->stop();
    }

    // The synchroniser gets a plain pointer to the preferences, so prefs has to outlive it. A
    // failed create is reported with EXPECT because ASSERT cannot be used in a function that
    // returns a value; the caller then gets null.
    std::shared_ptr<CRBriefingSynchronizer> make() {
        CRBriefingSynchronizer::Services services;
        services.preferences = &prefs->get();
        services.coordinator = coordinator;
        services.transfer = prefs->transfer();
        auto made = CRBriefingSynchronizer::create(services);
        EXPECT_TRUE(made.ok());
        return made.ok() ? *made : nullptr;
    }

    sampleserver::BriefingService& service() { return server->briefingService(); }

    // Turns the asynchronous run into a blocking call; no value means that it ended without an
    // error. The handler writes the result before the atomic flag, so once the flag is seen the
    // result can be read, whichever thread the handler ran on.
    std::optional<base::Error> runMetadata() {
        std::atomic<bool> done = false;
        std::optional<base::Error> result;
        synchronizer->readBriefingMetaDataWithCompletionHandler([&](std::optional<base::Error> error) {
            result = error;
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
        return result;
    }

    // Works like runMetadata(). The tests with refused replies look at synchronizer->error()
    // instead of the value returned here.
    std::optional<base::Error> confirm() {
        std::atomic<bool> done = false;
        std::optional<base::Error> result;
        synchronizer->confirmDownloadsWithCompletionHandler([&](std::optional<base::Error> error) {
            result = error;
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
        return result;
    }

    // A new context on the shared coordinator reads what has been saved to the store, not objects
    // that an earlier context still holds with older values.
    std::shared_ptr<store::ManagedObjectContext> context() {
        auto c = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        c->setPersistentStoreCoordinator(coordinator);
        return c;
    }

    // Here versions counts Briefing objects, full and update packages alike, while ready and
    // archived are the parts of it in those two states. A definition without a version guid enters
    // the set as an empty string.
    struct Counts {
        std::size_t definitions = 0, descriptions = 0, versions = 0, ready = 0, archived = 0, master = 0,
                    withDefinition = 0;
        std::set<std::string> definitionVersions;
    };
    // The result holds plain numbers and strings, so it stays usable after the context is gone and
    // can be compared with a later snapshot.
    Counts counts() {
        Counts c;
        auto ctx = context();
        for (auto* d : Queries::allBriefingDefinitionsInManagedObjectContext(*ctx)) {
            ++c.definitions;
            c.definitionVersions.insert(d->versionGuid().value_or(""));
        }
        // The true argument brings in the archived descriptions as well, so the count covers the
        // whole store.
        for (auto* d : Queries::allBriefingDescriptionsWithArchvivedInManagedObjectContext(true, *ctx)) {
            ++c.descriptions;
            if (d->isMaster().value_or(false)) ++c.master;
        }
        for (auto* b : Queries::allBriefingsInManagedObjectContext(*ctx)) {
            ++c.versions;
            if (b->state() == BriefingState::Ready) ++c.ready;
            if (b->state() == BriefingState::Archived) ++c.archived;
            if (b->briefingDefinition()) ++c.withDefinition;
        }
        return c;
    }

    // A key that was never written reads as an empty string, which the tests take as a sign that
    // no import has moved the marker yet.
    std::string releaseID() { return prefs->get().stringForKey(CRBriefingSynchronizer::kReleaseIDKey).value_or(""); }

    // The static directory belongs to the suite and the members below it to one test. Members are
    // destroyed in reverse order, so the synchroniser goes before the coordinator, the preferences
    // and the directory that holds the store file.
    static testsupport::TempDir* content;
    testsupport::TempDir m_content;
    testsupport::TempDir m_store;
    std::unique_ptr<sampleserver::SampleServer> server;
    std::unique_ptr<testing::ServerPreferences> prefs;
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<CRBriefingSynchronizer> synchronizer;
};

testsupport::TempDir* BriefingSync20::content = nullptr;

TEST_F(BriefingSync20, AFullRunBringsEveryBriefingWithItsDefinition) {
    // Starting at 7 makes the reset visible: a count that was 0 from the beginning would pass the
    // check below without the run having done anything.
    prefs->get().setCheckServerStatusNewBriefingCount(std::int64_t(7));
    EXPECT_FALSE(runMetadata());
    auto c = counts();
    EXPECT_EQ(c.definitions, 2u);
    EXPECT_EQ(c.descriptions, kBriefings);
    // Every third briefing also has an update package: archived while the
    // full one is current and ready.
    const std::size_t updates = kBriefings / 3;
    // 50 full packages and 16 updates make 66 versions. As 50 are ready and 16 archived, no
    // version is left in another state.
    EXPECT_EQ(c.versions, kBriefings + updates);
    EXPECT_EQ(c.ready, kBriefings);
    EXPECT_EQ(c.archived, updates);
    EXPECT_EQ(c.withDefinition, c.versions);
    // "pilot", who is signed in, is the master of every other briefing.
    EXPECT_EQ(c.master, kBriefings / 2);
    // A production device asks for production and chooses the "prod" versions.
    auto definitions = service().queriesOf("definitions");
    ASSERT_EQ(definitions.size(), 1u);
    EXPECT_EQ(definitions[0]["state"], "prod");
    EXPECT_EQ(definitions[0]["includeVersions"], "true");
    auto briefingQueries = service().queriesOf("briefings");
    ASSERT_EQ(briefingQueries.size(), 1u);
    EXPECT_EQ(briefingQueries[0]["status"], "created|activated");
    EXPECT_EQ(briefingQueries[0]["includeMasterUser"], "true");
    // The release id: seven fractional digits and a Z; the new count is reset.
    const std::string id = releaseID();
    // The date and time as in 2024-03-01T08:15:30 take 19 characters, at indexes 0 to 18. The
    // point follows at 19, the seven digits at 20 to 26 and the Z at 27, which makes 28.
    ASSERT_EQ(id.size(), 28u) << id;
    EXPECT_EQ(id[19], '.');
    EXPECT_EQ(id.back(), 'Z');
    EXPECT_EQ(prefs->get().checkServerStatusNewBriefingCount(), 0);

    // The second run changes nothing.
    auto ctx = context();
    // The object id is kept because it can be compared across contexts. Finding it again after the
    // second run shows that the definition was updated in place and not deleted and made anew.
    auto before = Queries::allBriefingDefinitionsInManagedObjectContext(*ctx).front()->objectID();
    EXPECT_FALSE(runMetadata());
    auto again = counts();
    EXPECT_EQ(again.versions, c.versions);
    EXPECT_EQ(again.definitionVersions, c.definitionVersions);
    auto ctx2 = context();
    bool same = false;
    // Searches the whole list, so the check does not depend on the order in which the query
    // returns the definitions.
    for (auto* d : Queries::allBriefingDefinitionsInManagedObjectContext(*ctx2)) same |= d->objectID() == before;
    EXPECT_TRUE(same);
}

TEST_F(BriefingSync20, ATestDeviceTakesTheNewestDefinitionVersions) {
    ASSERT_FALSE(runMetadata());
    auto production = counts().definitionVersions;
    // The flag changes after the synchroniser was made, so the second run has to read it afresh
    // from the preferences.
    prefs->get().setIsTesting(true);
    ASSERT_FALSE(runMetadata());
    auto testing = counts().definitionVersions;
    EXPECT_EQ(testing.size(), 2u);
    // There are still two definitions, but neither may keep the version chosen for production; a
    // single shared guid would mean that the device flag was ignored for that definition.
    for (const auto& v : testing) EXPECT_FALSE(production.count(v)) << v;
    EXPECT_EQ(service().queriesOf("definitions").back()["state"], "test|prod");
}

TEST_F(BriefingSync20, ACancelledRunAsksNothing) {
    // The state is set before the run starts. The completion still has to come, and without an
    // error, or runMetadata() would time out.
    synchronizer->setSyncState(CRSyncStateCancelled);
    EXPECT_FALSE(runMetadata());
    EXPECT_EQ(service().callCount("definitions"), 0);
    EXPECT_EQ(service().callCount("briefings"), 0);
    EXPECT_TRUE(releaseID().empty());
}

TEST_F(BriefingSync20, AFailedDefinitionsRequestStillReadsTheBriefingsButMovesNoMarker) {
    service().setFault("definitions", reply(500, R"({"error":"[500] down"})"));
    // A starting count of 3 tells an untouched value from one that was reset to 0.
    prefs->get().setCheckServerStatusNewBriefingCount(std::int64_t(3));
    auto error = runMetadata();
    EXPECT_TRUE(error);
    // The failed definitions request must not stop the run: the briefings are asked for once and
    // stored, and the error is still reported at the end.
    EXPECT_EQ(service().callCount("briefings"), 1);
    EXPECT_EQ(counts().descriptions, kBriefings);
    // Only a whole, saved import moves the release marker on.
    EXPECT_TRUE(releaseID().empty());
    EXPECT_EQ(prefs->get().checkServerStatusNewBriefingCount(), 3);
}

TEST_F(BriefingSync20, RefusedRepliesLoseNothing) {
    ASSERT_FALSE(runMetadata());
    // The state after a good run is the yardstick for each row: 50 descriptions, 66 versions, 2
    // definitions and the release marker have to survive the refused reply.
    const auto good = counts();
    const std::string marker = releaseID();
    struct Case {
        std::string route;
        sampleserver::ScriptedReply fault;
        const char* why;
    };
    // A hundred nested arrays, properly closed. The text is well-formed JSON, so its depth is the
    // reason to refuse it and not its syntax.
    const std::string deep = "{\"briefings\":" + std::string(100, '[') + std::string(100, ']') + "}";
    // The filler alone is as long as the limit, and the 18 characters around it push the body past
    // it.
    const std::string large = "{\"briefings\":[\"" + std::string(CRBriefingSynchronizer::kMaxJsonBytes, 'x') + "\"]}";
    // The row with the cut sends 10 of 16 bytes. Whole, that body would be well-formed and would
    // have its briefings array, so the error has to come from the shortened transfer. The last row
    // breaks the other route, to show that a bad definitions reply does no harm either.
    const std::vector<Case> table = {
        {"briefings", reply(200, "<html>not json</html>"), "not JSON"},
        {"briefings", reply(200, deep), "too deep"},
        {"briefings", reply(200, large), "too large"},
        {"briefings", reply(200, R"({"items":[]})"), "no briefings array"},
        {"briefings", reply(200, R"({"briefings":[]})", std::size_t(10)), "cut"},
        {"briefings", reply(503, R"({"error":"[503] busy"})"), "server error"},
        {"definitions", reply(200, R"({"nothing":1})"), "no definitions array"},
    };
    for (const auto& c : table) {
        // A fault stays in force until it is cleared. Without this, the last briefings fault would
        // still be active in the definitions row and hide what that row checks.
        service().clearFaults();
        service().setFault(c.route, c.fault);
        auto error = runMetadata();
        EXPECT_TRUE(error) << c.why;
        auto now = counts();
        EXPECT_EQ(now.descriptions, good.descriptions) << c.why;
        EXPECT_EQ(now.versions, good.versions) << c.why;
        EXPECT_EQ(now.definitions, good.definitions) << c.why;
        EXPECT_EQ(releaseID(), marker) << c.why;
    }
}

TEST_F(BriefingSync20, DownloadsAreCheckedBeforeTheyAreInPlace) {
    ASSERT_FALSE(runMetadata());
    auto ctx = context();
    auto* current = Queries::allBriefingDescriptionsWithArchvivedInManagedObjectContext(true, *ctx).front()->currentBriefing();
    ASSERT_TRUE(current);
    const auto item = CRBriefingDownloadItem::fromBriefing(*current);
    const fs::path destination = *CRBriefingDownloadManager::destinationURLForItem(prefs->paths(), item);

    // Runs one download from start to end and then tries to put the package in place. It waits for
    // the manager to end, not for a result, and turns a missing result into an error, so a failure
    // at either stage reaches the caller as a Result that is not ok.
    auto download = [&](std::optional<sampleserver::ScriptedReply> fault) -> base::Result<std::string> {
        service().clearFaults();
        if (fault) service().setFault("briefing-download", *fault);
        std::atomic<bool> ended = false;
        std::shared_ptr<CRDownloadResult> result;
        auto manager = CRBriefingDownloadManager20::create(prefs->get(), prefs->paths(), prefs->transfer(), "tok",
                                                           [&](std::optional<base::Error>) { ended = true; });
        auto op = manager->addDownload(item, nullptr, [&](std::shared_ptr<CRDownloadResult> r) { result = r; });
        EXPECT_TRUE(op);
        EXPECT_TRUE(pumpUntil([&] { return ended.load(); }));
        if (!result) return base::Error("test", 1, "no result");
        return CRBriefingDownloadManager::placeDownloadedPackage(prefs->paths(), item, *result);
    };
    // Reads the package from the test's own copy of the content, as the base for the faulty
    // replies.
    const std::string package = readText(m_content.path() / "briefings" / "packages" / (item.versionGuid + ".zip"));
    // A wrong MD5 and a cut transfer leave nothing in place, not even a part.
    auto corrupt = reply(200, package);
    // Flips bits in one byte in the middle. The length stays right, so the content alone gives the
    // damage away.
    corrupt.body[corrupt.body.size() / 2] ^= 0x55;
    // The two faults complement each other: the first has the full length with a wrong byte, the
    // second has correct bytes but just half of them.
    for (auto fault : {corrupt, reply(200, package, package.size() / 2)}) {
        EXPECT_FALSE(download(fault).ok());
        EXPECT_FALSE(fs::exists(destination));
        EXPECT_FALSE(fs::exists(destination.string() + ".tmp"));
    }
    // The same item is downloaded again without a fault, which also shows that the two failed
    // attempts do not block a later one.
    auto placed = download(std::nullopt);
    ASSERT_TRUE(placed.ok()) << placed.error().debugDescription();
    EXPECT_EQ(*placed, destination.string());
    // Hashes the file on disk, not the received data, and compares it with the hash that came with
    // the metadata.
    EXPECT_EQ(sec::md5Hex(readText(destination)), item.packageHash);
    // The archived flag went along.
    auto downloads = service().briefingDownloads();
    ASSERT_FALSE(downloads.empty());
    EXPECT_EQ(downloads.back(), item.versionGuid + "=false");
}

TEST_F(BriefingSync20, DownloadConfirmations) {
    ASSERT_FALSE(runMetadata());
    // Nothing downloaded: nothing to confirm, no request.
    EXPECT_FALSE(confirm());
    EXPECT_EQ(service().callCount("confirmations"), 0);
    std::vector<std::string> guids;
    {
        auto ctx = context();
        auto all = Queries::allBriefingsInManagedObjectContext(*ctx);
        ASSERT_GE(all.size(), 2u);
        // 1 March 2024 08:15:30.123 UTC.
        const auto when = base::Date::fromTimeIntervalSince1970(1709280930.123);
        for (std::size_t i = 0; i < 2; ++i) {
            // The update date makes a version count as downloaded and so due for confirmation. Two
            // versions get it, which is why two bodies are expected later.
            all[i]->setUpdateDate_(when);
            guids.push_back(all[i]->guid().value_or(""));
        }
        ASSERT_TRUE(ctx->save().ok());
    }
    // A failed reply leaves the version unconfirmed and says so.
    service().setFault("confirmations", reply(500, R"({"error":"[500] down"})"));
    // The returned value is ignored here, as the failure is looked up in synchronizer->error().
    confirm();
    ASSERT_TRUE(synchronizer->error());
    EXPECT_EQ(synchronizer->error()->localizedDescription(), "Briefing Download Error");
    // An empty body does not confirm either; a body that is not JSON neither.
    service().clearFaults();
    service().setFault("confirmations", reply(200, ""));
    // Clears the error of the previous step. Left in place, it would satisfy the next ASSERT even
    // if the new reply raised none.
    synchronizer->setError(std::nullopt);
    confirm();
    ASSERT_TRUE(synchronizer->error());
    EXPECT_NE(synchronizer->error()->failureReason().find("Did not find TRUE in body"), std::string::npos);
    service().clearFaults();
    service().setFault("confirmations", reply(200, "OK then"));
    synchronizer->setError(std::nullopt);
    confirm();
    // This reply leaves no error behind, so the missing confirmation shows in the flags checked
    // next.
    EXPECT_FALSE(synchronizer->error());
    {
        auto ctx = context();
        for (const auto& guid : guids)
            EXPECT_FALSE(Queries::briefingForGUIDInManagedObjectContext(guid, *ctx)->downloadConfirmed()) << guid;
    }
    // A JSON reply confirms; each version is sent once.
    service().clearFaults();
    // The later checks compare against this number, so whatever the failed attempts left in the
    // server's list does not matter.
    const auto before = service().receivedConfirmations().size();
    EXPECT_FALSE(confirm());
    auto bodies = service().receivedConfirmations();
    ASSERT_EQ(bodies.size(), before + 2);
    auto body = nlohmann::json::parse(bodies.back());
    EXPECT_EQ(body["type"], "download");
    EXPECT_EQ(body["confirmed_at"], "2024-03-01T08:15:30.123Z");
    EXPECT_FALSE(body.value("briefing_guid", std::string()).empty());
    {
        auto ctx = context();
        for (const auto& guid : guids)
            EXPECT_TRUE(Queries::briefingForGUIDInManagedObjectContext(guid, *ctx)->downloadConfirmed()) << guid;
    }
    // Both versions are now marked as confirmed, so a further run finds nothing to send and the
    // list stays at two more than before.
    EXPECT_FALSE(confirm());
    EXPECT_EQ(service().receivedConfirmations().size(), before + 2);
}

TEST_F(BriefingSync20, ConfirmationsWithoutATokenEndWithAnError) {
    ASSERT_FALSE(runMetadata());
    {
        auto ctx = context();
        // One version has to be waiting for confirmation. With none, the run would end without an
        // error and the missing token would not be noticed.
        Queries::allBriefingsInManagedObjectContext(*ctx).front()->setUpdateDate_(base::Date::now());
        ASSERT_TRUE(ctx->save().ok());
    }
    prefs->tokenSource()->setToken(std::nullopt);
    EXPECT_TRUE(confirm());
}

TEST_F(BriefingSync20, TheServerStatusCountsNewVersions) {
    std::atomic<bool> done = false;
    synchronizer->fetchMetadataWithProgressHandlerCompletionHandler(nullptr, [&](std::optional<base::Error> error) {
        EXPECT_FALSE(error);
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    // The store is still empty at this point, so the full packages and the updates all count as
    // new: 50 + 16 = 66.
    EXPECT_EQ(prefs->get().checkServerStatusNewBriefingCount(), std::int64_t(kBriefings + kBriefings / 3));
    // The change check: a new release id sees no change; a new upload does.
    ASSERT_FALSE(runMetadata());
    // The answer starts at -1 so that the wait can tell "not answered yet" from "no change", which
    // is 0; a change gives 1.
    auto ask = [&] {
        std::atomic<int> answer = -1;
        synchronizer->checkChanges([&](bool changed) { answer = changed ? 1 : 0; });
        EXPECT_TRUE(pumpUntil([&] { return answer.load() >= 0; }));
        return answer.load() == 1;
    };
    EXPECT_FALSE(ask());
    // Stands in for a new upload: five seconds ahead, the file time is certain to be later than
    // the run that has just finished.
    fs::last_write_time(m_content.path() / "briefings" / "briefings.json",
                        fs::file_time_type::clock::now() + std::chrono::seconds(5));
    EXPECT_TRUE(ask());
}

// The upload chain: file, link, finalise.
class BriefingUpload20 : public BriefingSync20 {
protected:
    // The metadata run supplies the briefings. Two of them are then set to finalised and saved,
    // since that is the state in which the uploader is meant to find them.
    void SetUp() override {
        BriefingSync20::SetUp();
        ASSERT_FALSE(runMetadata());
        CRBriefingSynchronizerUpload::Services services;
        services.preferences = &prefs->get();
        services.transfer = prefs->transfer();
        // A fixed answer keeps the tests independent of the network state of the machine. The
        // offline case builds another uploader that answers false.
        services.isNetworkSatisfied = [] { return true; };
        uploader = *CRBriefingSynchronizerUpload::create(services);
        // This is a private queue context, so the fixture and the tests touch its objects inside
        // performAndWait().
        ctx = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
        ctx->setPersistentStoreCoordinator(coordinator);
        ctx->performAndWait([&] {
            auto all = Queries::allBriefingDescriptionsWithArchvivedInManagedObjectContext(true, *ctx);
            for (std::size_t i = 0; i < 2; ++i) {
                auto* b = all[i]->currentBriefing();
                b->changeBriefingState(BriefingState::Finalized);
                ids.push_back(b->objectID());
                crIDs.push_back(b->crID().value_or(""));
                originalGuids.push_back(b->guid().value_or(""));
            }
            ASSERT_TRUE(ctx->save().ok());
        });
        package = m_store.path() / "workingDir.zip";
        // The bytes are no real archive. The tests look at the steps taken and the states reached,
        // not at what is in the package.
        std::ofstream(package, std::ios::binary) << "PK finalised package bytes";
    }

    // Since ids holds two entries, n may be at most 2. The items share one package file.
    std::vector<CRBriefingSynchronizerUpload::Item> items(std::size_t n = 1) {
        std::vector<CRBriefingSynchronizerUpload::Item> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back({ids[i], package.string(), "XY_F.eff"});
        return out;
    }
    // Runs one upload call; answers the completions it made and the last error.
    std::pair<int, std::optional<base::Error>> upload(std::vector<CRBriefingSynchronizerUpload::Item> list) {
        std::atomic<int> calls = 0;
        std::optional<base::Error> result;
        uploader->uploadBriefings(list, ctx, nullptr, [&](std::optional<base::Error> error) {
            result = error;
            ++calls;
        });
        EXPECT_TRUE(pumpUntil([&] { return calls.load() > 0; }));
        // Keeps the loop running for another 50 ms after the first completion, so that a second
        // one would be counted. Without this, a count of 1 would not show that the handler was
        // called just once.
        base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(50));
        return {calls.load(), result};
    }
    // Reads through the context that the uploader was given, on that context's queue. The ids are
    // kept instead of pointers and resolved at each call.
    BriefingState stateOf(std::size_t i) {
        BriefingState state = BriefingState::Unknown;
        ctx->performAndWait([&] {
            auto object = ctx->existingObjectWithID(ids[i]);
            state = dynamic_cast<Briefing*>(*object)->state();
        });
        return state;
    }

    std::shared_ptr<CRBriefingSynchronizerUpload> uploader;
    std::shared_ptr<store::ManagedObjectContext> ctx;
    // These three lists run in parallel: index i stands for the same briefing in each. The guids
    // are those from before any upload, so that a test can put them back.
    std::vector<store::ObjectID> ids;
    std::vector<std::string> crIDs, originalGuids;
    fs::path package;
};

TEST_F(BriefingUpload20, AFinalisedBriefingGoesThroughAllThreeSteps) {
    auto [calls, error] = upload(items());
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(error) << (error ? error->debugDescription() : "");
    EXPECT_EQ(stateOf(0), BriefingState::Archived);
    auto linked = service().linkedVersions(crIDs[0]);
    ASSERT_EQ(linked.size(), 1u);
    EXPECT_EQ(service().finalizedBriefings(), std::vector<std::string>{crIDs[0]});
    auto finalize = service().queriesOf("finalize");
    ASSERT_EQ(finalize.size(), 1u);
    // Ties the steps together: the version named when finalising has to be the one that the link
    // step created on the server.
    EXPECT_EQ(finalize[0]["briefingversionguid"], linked[0]);
    EXPECT_FALSE(finalize[0]["definitionversionguid"].empty());
}

TEST_F(BriefingUpload20, EachStepFailsInTurnAndTheRetryMakesOneServerVersion) {
    struct Case {
        std::string route;
        sampleserver::ScriptedReply fault;
    };
    // Each fault is used once, so the retry meets a working server. The 200 rows check that a good
    // status with an unusable body fails too. The first finalize row carries [110209] behind [500]
    // and must still count as a failure.
    const std::vector<Case> table = {
        {"file-upload", reply(500, R"({"error":"[500] disk full"})", std::nullopt, 1)},
        {"file-upload", reply(200, R"({"status":"ok"})", std::nullopt, 1)},
        {"linked-file", reply(500, R"({"error":"[500] down"})", std::nullopt, 1)},
        {"linked-file", reply(200, R"({})", std::nullopt, 1)},
        {"finalize", reply(500, R"({"error":"[500] [110209] later"})", std::nullopt, 1)},
        {"finalize", reply(503, R"({"error":"busy"})", std::nullopt, 1)},
    };
    std::size_t row = 0;
    for (const auto& c : table) {
        SCOPED_TRACE(c.route + " row " + std::to_string(row));
        // The server's record is emptied for each row, so the counts of 1 below cover this row's
        // two attempts and nothing earlier.
        service().resetUploads();
        service().clearFaults();
        // Back to a finalised briefing that was never sent.
        ctx->performAndWait([&] {
            auto* b = dynamic_cast<Briefing*>(*ctx->existingObjectWithID(ids[0]));
            b->setState(BriefingState::Finalized);
            b->setGuid(originalGuids[0]);
            b->setServerStatus(std::nullopt);
            ASSERT_TRUE(ctx->save().ok());
        });
        service().setFault(c.route, c.fault);
        auto [calls, error] = upload(items());
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(error);
        // After a failure the briefing has to stay finalised, or the retry would have nothing to
        // send.
        EXPECT_EQ(stateOf(0), BriefingState::Finalized);
        auto [retryCalls, retryError] = upload(items());
        EXPECT_EQ(retryCalls, 1);
        EXPECT_FALSE(retryError) << (retryError ? retryError->debugDescription() : "");
        EXPECT_EQ(stateOf(0), BriefingState::Archived);
        // Counts both attempts together. In the finalize rows the file and the link had already
        // gone through the first time, so a retry that linked again would leave two versions here.
        EXPECT_EQ(service().linkedVersions(crIDs[0]).size(), 1u);
        EXPECT_EQ(service().finalizedBriefings().size(), 1u);
        ++row;
    }
}

TEST_F(BriefingUpload20, AVersionFinalisedAlreadyCountsAsDone) {
    service().setFault("finalize", reply(409, R"({"error":"[110209] Briefing version already finalized"})"));
    auto [calls, error] = upload(items());
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(error);
    EXPECT_EQ(stateOf(0), BriefingState::Archived);
    base::Error other("x", 1, "Error", "[500] then [110209]");
    // The order of the bracketed numbers matters: [110209] behind [500] does not count, while
    // [110209] in front of [1] does.
    EXPECT_FALSE(CRBriefingSynchronizerUpload::isAlreadyFinalized(other));
    EXPECT_TRUE(CRBriefingSynchronizerUpload::isAlreadyFinalized(base::Error("x", 1, "Error", "see [110209] [1]")));
}

TEST_F(BriefingUpload20, OneCompletionWithTheErrorsCollected) {
    // Two briefings whose packages cannot be read, then one without a
    // definition version: each call reports once.
    auto list = items(2);
    // Both items point to a file that does not exist, so both fail. Finding the second briefing's
    // id in the reason shows that the run went on after the first failure.
    for (auto& item : list) item.filePath = (m_store.path() / "missing.zip").string();
    auto [calls, error] = upload(list);
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(error);
    EXPECT_NE(error->failureReason().find(crIDs[1]), std::string::npos) << error->failureReason();
    EXPECT_EQ(stateOf(0), BriefingState::Finalized);
    EXPECT_EQ(stateOf(1), BriefingState::Finalized);
    ctx->performAndWait([&] {
        // The package can be read this time, so the missing definition is what makes the upload
        // fail.
        dynamic_cast<Briefing*>(*ctx->existingObjectWithID(ids[0]))->setBriefingDefinition(nullptr);
        ASSERT_TRUE(ctx->save().ok());
    });
    auto [calls2, error2] = upload(items());
    EXPECT_EQ(calls2, 1);
    EXPECT_TRUE(error2);
    EXPECT_EQ(stateOf(0), BriefingState::Finalized);
    // The empty list ends at once, with nothing sent.
    auto [calls3, error3] = upload({});
    EXPECT_EQ(calls3, 1);
    EXPECT_FALSE(error3);
}

TEST_F(BriefingUpload20, ActivationNamesTheVersion) {
    std::atomic<bool> done = false;
    std::optional<base::Error> result;
    uploader->activateBriefing(ids[0], ctx, [&](std::optional<base::Error> e) {
        result = e;
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    EXPECT_FALSE(result);
    auto queries = service().queriesOf("activate");
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0]["briefingversionguid"], originalGuids[0]);
    // Offline: no request, the text says why.
    CRBriefingSynchronizerUpload::Services offline;
    offline.preferences = &prefs->get();
    offline.transfer = prefs->transfer();
    offline.isNetworkSatisfied = [] { return false; };
    done = false;
    (*CRBriefingSynchronizerUpload::create(offline))->activateBriefing(ids[0], ctx, [&](std::optional<base::Error> e) {
        result = e;
        done = true;
    });
    // The flag is checked without pumping the loop, so the offline answer has to arrive before
    // activateBriefing() returns.
    ASSERT_TRUE(done.load());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->failureReason(), "No Internet connectivity");
    // Still the one request from the online call above, so the offline call sent nothing.
    EXPECT_EQ(service().queriesOf("activate").size(), 1u);
}

// Counts the reports, so that the test can tell one from two, and checks that they arrive on the
// main run loop. The error is stored before the count goes up, because the waiting test watches
// the count.
class HistoryDelegate : public CRBriefingHistoryFetchManagerDelegate {
public:
    void didFinishFetchingBriefingHistoryWithError(std::optional<base::Error> e) override {
        EXPECT_TRUE(base::RunLoop::main().isCurrent());
        error = e;
        ++calls;
    }
    std::optional<base::Error> error;
    std::atomic<int> calls = 0;
};

TEST_F(BriefingSync20, TheHistoryFetchAsksForOpenBriefingsOnly) {
    ASSERT_FALSE(runMetadata());
    // Finalised, archived and closed briefings are not asked for.
    {
        auto ctx = context();
        auto all = Queries::allBriefingDescriptionsWithArchvivedInManagedObjectContext(true, *ctx);
        for (std::size_t i = 0; i < all.size(); ++i) {
            static const BriefingState states[] = {BriefingState::Finalized, BriefingState::ClosedCopy,
                                                   BriefingState::Archived};
            // Indexes 0 to 2 stay open. From there the states take turns: 3 becomes Finalized, 4
            // ClosedCopy, 5 Archived, and so on. Of 50 briefings 47 drop out, which leaves the
            // three requests expected below.
            if (i >= 3) all[i]->currentBriefing()->setState(states[i % 3]);
        }
        ASSERT_TRUE(ctx->save().ok());
    }
    CRBriefingHistoryFetchManager::Services services;
    // Each context made here uses the same coordinator as the rest of the test, so the fetch works
    // on the store that was just filled.
    services.makeChildContext = [this] {
        auto c = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
        c->setPersistentStoreCoordinator(coordinator);
        return c;
    };
    services.requestBuilder = [this] { return CRRequestBuilder(prefs->get(), prefs->endpoint()); };
    services.transfer = prefs->transfer();
    auto manager = *CRBriefingHistoryFetchManager::create(services);
    auto delegate = std::make_shared<HistoryDelegate>();
    manager->setDelegate(delegate);
    manager->cancel(); // before a run: nothing
    manager->fetchBriefingsHistory();
    ASSERT_TRUE(pumpUntil([&] { return delegate->calls.load() == 1; }));
    EXPECT_EQ(manager->lastRunOperationCount(), 3u);
    EXPECT_EQ(server->briefingHistoryService().callCount("GetBriefingHistory"), 3);
    // Cancelled at once, it still reports exactly once.
    manager->fetchBriefingsHistory();
    manager->cancel();
    ASSERT_TRUE(pumpUntil([&] { return delegate->calls.load() == 2; }));
    // Waits another 300 ms so that a late report from the cancelled run would be counted. Two runs
    // have to end with two reports in total.
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(delegate->calls.load(), 2);
}

} // namespace briefingsync20
} // namespace corvane

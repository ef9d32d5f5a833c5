/*
 * Runs the system-file synchroniser against a loopback server on both back ends and checks the
 * installed files, the stored records and the settings taken from the asset package. Each Device
 * bundles a container folder with its settings, store and synchroniser, and run() takes it through
 * one complete run. The fixture owns the served folder, so a test publishes new content by
 * rewriting files there between two runs. Counts of served files grow over the server's life and
 * show whether a run downloaded anything. The last two tests belong together: one is the child
 * process that the other starts and kills while a package is being expanded.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "SampleServer.h"
#include "SystemFileFixtures.h"
#include "SystemFileService.h"
#include "base/PropertyList.h"
#include "briefings/sync/CRSystemFileSynchronizer.h"
#include "core/services/CRPreferences.h"
#include "documents/model/SystemFile.h"
#include "integration/ModuleSyncSupport.h"
#include "sec/Digest.h"
#include "server/CRCurrentServer.h"
#include "src/app/model/ModelTestSupport.h"
#include "src/sync/engine/SyncTestSupport.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "support/TempDir.h"
#include "zip/Archive.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

// These two variables carry the container and the server address from the crash test to its child
// process. Setting and reading them through the same constants keeps the two sides in step.
constexpr const char* kWorkerContainer = "CORVANE_SYSTEMFILE_WORKER_CONTAINER";
constexpr const char* kWorkerServer = "CORVANE_SYSTEMFILE_WORKER_SERVER";

// A missing file reads as an empty string, so a comparison with expected text fails instead of
// throwing.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using testing::scriptedReply;

// One device: its container, settings, store and system-file synchroniser,
// against `server` on either back end.
class Device : public testing::DeviceSettings {
public:
    Device(const fs::path& container, const std::string& server, bool secondGeneration,
           std::optional<base::ValueDictionary> managed = std::nullopt)
        : DeviceSettings(container, server, secondGeneration, std::string(), std::move(managed)) {
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(modeltest::fullModel());
        EXPECT_TRUE(coordinator->addPersistentStore((container / "store.sqlite").string()).ok());
        CRSystemFileSynchronizer::Services services;
        services.preferences = prefs.get();
        services.paths = paths();
        // The lambda holds its own reference to the coordinator and doesn't capture the device.
        services.coordinator = [c = coordinator] { return c; };
        services.transfer = transfer();
        auto made = CRSystemFileSynchronizer::create(std::move(services));
        EXPECT_TRUE(made.ok());
        if (made.ok()) sync = *made;
        // By default the device counts as signed in. A test that needs the opposite replaces this
        // check before its run.
        sync->setCredentialsCheck([] { return true; });
        // Records how often runs end and with which error. The tests need both, because a run here
        // can finish and still carry an error.
        ends = std::make_shared<testing::RunEnds>();
        sync->setDelegate(ends);
    }
    // Waits for the synchroniser's queue before the members go. The store and the settings, which
    // the synchroniser was given as a plain pointer, would otherwise disappear under work still in
    // progress.
    ~Device() {
        if (sync) sync->waitUntilIdle();
    }

    // One run to its end, the synchroniser's queue idle; answers the final state.
    std::int64_t run(double seconds = 120.0) {
        return testing::runToEnd(*sync, *ends, seconds, [this] { sync->waitUntilIdle(); });
    }

    // Reads through a new context, so the number comes from the store. If the fetch fails the
    // answer is 0.
    std::size_t records() {
        std::size_t n = 0;
        auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
        context->setPersistentStoreCoordinator(coordinator);
        context->performAndWait([&] {
            auto all = context->fetchObjectsForEntityNameWithPredicate(SystemFile::kEntityName);
            if (all.ok()) n = all->size();
        });
        return n;
    }
    // Counts the records known from the server's list whose file hasn't been installed yet,
    // recognised by an empty downloadedAt.
    std::size_t pending() {
        std::size_t n = 0;
        auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
        context->setPersistentStoreCoordinator(coordinator);
        context->performAndWait([&] {
            auto all = context->fetchObjectsForEntityNameWithPredicate(SystemFile::kEntityName, "downloadedAt == nil");
            if (all.ok()) n = all->size();
        });
        return n;
    }

    fs::path systemFiles() const { return paths().corvaneSystemFilesFolderPath(); }
    fs::path assets() const { return systemFiles() / "assets"; }
    // Nothing half-done or unchecked lies anywhere in the private tree.
    bool noLeftovers() const {
        for (const auto& root : {systemFiles(), fs::path(paths().corvaneResourcesFolderPath())}) {
            if (!fs::exists(root)) continue;
            for (const auto& entry : fs::recursive_directory_iterator(root)) {
                const std::string name = entry.path().filename().string();
                // The first two marks count anywhere in a name, so both "corvane.css.partial" and
                // the staging folder ".assets.partial" are found. ".tmp" counts only as an ending
                // with something before it. Folders are checked like files, and a root that
                // doesn't exist is skipped.
                if (name.find(".partial") != std::string::npos || name.find(".old") != std::string::npos ||
                    (name.size() > 4 && name.substr(name.size() - 4) == ".tmp"))
                    return false;
            }
        }
        return true;
    }

    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<CRSystemFileSynchronizer> sync;
    std::shared_ptr<testing::RunEnds> ends;
};

class SystemFileSync : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixtures give three files, one each for assets, style and weather tiles. The counts
        // of 3 in the tests start from here.
        ASSERT_TRUE(fixtures::writeSystemFiles(m_content.path(), 1).ok());
        auto started = testing::LoopbackServer::start(m_content.path());
        // The server is moved into the fixture so that it outlives this method and TearDown() can
        // stop it.
        server = std::move(started.server);
        url = started.url;
        ASSERT_FALSE(url.empty());
    }
    void TearDown() override {
        if (server) server->stop();
    }
    sampleserver::SystemFileService& service() { return server->systemFileService(); }
    // Path of a file in the folder the server reads from. Overwriting or removing it is how a test
    // changes what the next run is offered.
    fs::path served(const std::string& type, const std::string& name) const {
        return m_content.path() / fixtures::kSystemFilesFolder / type / name;
    }
    // Replaces the served package with one holding this configuration. A failed assertion here
    // returns from the helper only; the calling test goes on and fails at its own checks.
    void publishAssets(const std::map<std::string, std::string>& configuration) {
        ASSERT_TRUE(fixtures::writeAssetsPackage(served("Assets", "assets.zip"), configuration).ok());
    }
    std::string masterTitle(Device& device) { return device.prefs->masterUserTitle().value_or(""); }

    testsupport::TempDir m_content;
    testsupport::TempDir m_container;
    std::unique_ptr<sampleserver::SampleServer> server;
    std::string url;
};

TEST_F(SystemFileSync, SecondGenerationBringsEverythingThenNothingThenOnlyWhatChanged) {
    Device device(m_container.path(), url, true);
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    EXPECT_FALSE(device.ends->lastError()) << device.ends->lastError()->debugDescription();
    // All three files come in the first run. The total then goes to 4 with the new style sheet and
    // to 5 with the new package, while an unchanged list adds nothing.
    EXPECT_EQ(service().servedFiles().size(), 3u);
    EXPECT_EQ(device.records(), 3u);
    EXPECT_EQ(device.pending(), 0u);
    EXPECT_TRUE(fs::is_regular_file(device.assets() / "configuration" / "configuration.plist"));
    EXPECT_TRUE(fs::is_regular_file(device.assets() / "appimages" / "logo.png"));
    // The package keeps its entries under a top folder named assets. They must end up directly in
    // the assets folder, not one level deeper, and the archive itself is removed after installing.
    EXPECT_FALSE(fs::exists(device.assets() / "assets"));
    EXPECT_FALSE(fs::exists(device.systemFiles() / "assets.zip"));
    EXPECT_TRUE(fs::is_regular_file(device.systemFiles() / "corvane.css"));
    EXPECT_TRUE(fs::is_regular_file(fs::path(device.paths().corvaneWeatherTileSetFolderPath()) / "EuropeWeather" /
                                    "tileset.json"));
    EXPECT_EQ(masterTitle(device), "Captain");
    EXPECT_EQ(device.sync->report(), "System files have been synchronized");
    EXPECT_TRUE(device.prefs->stringForKey(CRSystemFileSynchronizer::kReleaseIDKey));
    EXPECT_TRUE(device.noLeftovers());
    auto queries = service().queriesOf("list");
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0]["state"], "prod");
    EXPECT_EQ(queries[0]["includeVersions"], "true");

    // A second run reads the list and downloads nothing.
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    EXPECT_EQ(service().callCount("list"), 2);
    EXPECT_EQ(service().servedFiles().size(), 3u);

    // A new version of one file downloads only itself.
    std::ofstream(served("Style", "corvane.css"), std::ios::trunc) << ".corvane-header { color: red; }\n";
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    ASSERT_EQ(service().servedFiles().size(), 4u);
    EXPECT_EQ(service().servedFiles().back(), "corvane.css");
    EXPECT_EQ(readText(device.systemFiles() / "corvane.css"), ".corvane-header { color: red; }\n");

    // A new asset package replaces the old one and applies its configuration.
    publishAssets({{"MasterUserTitle", "Commander"}});
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    ASSERT_EQ(service().servedFiles().size(), 5u);
    EXPECT_EQ(service().servedFiles().back(), "assets.zip");
    EXPECT_EQ(masterTitle(device), "Commander");
    // The old package's content went with it.
    EXPECT_EQ(readText(device.assets() / "configuration" / "configuration.plist").find("First Officer"),
              std::string::npos);
    EXPECT_TRUE(device.noLeftovers());

    // What the server no longer lists goes, with its local copy.
    fs::remove(served("Style", "corvane.css"));
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    EXPECT_EQ(device.records(), 2u);
    EXPECT_FALSE(fs::exists(device.systemFiles() / "corvane.css"));

    // The reset forgets everything; the next run brings it all again.
    device.sync->resetSystemFiles();
    EXPECT_EQ(device.records(), 0u);
    EXPECT_FALSE(fs::exists(device.assets()));
    EXPECT_FALSE(device.prefs->stringForKey(CRSystemFileSynchronizer::kReleaseIDKey));
    // From here on this number hides the helper of the same name. The style sheet was removed from
    // the server, so the run after the reset brings two files, the package and the tile set.
    const std::size_t served = service().servedFiles().size();
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    EXPECT_EQ(service().servedFiles().size(), served + 2);
    EXPECT_TRUE(fs::is_regular_file(device.assets() / "configuration" / "configuration.plist"));
}

TEST_F(SystemFileSync, ClassicBringsThePackageWhereTheSettingsReadItAndSkipsAnUnchangedOne) {
    Device device(m_container.path(), url, false);
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    const fs::path resources = device.paths().corvaneResourcesFolderPath();
    EXPECT_TRUE(fs::is_regular_file(resources / "configuration" / "configuration.plist"));
    // The settings look for the configuration under the resources folder on this back end, so the
    // package has to be installed there and not in the system files folder.
    EXPECT_EQ(device.paths().configurationPlistFilePath(false),
              (resources / "configuration" / "configuration.plist").string());
    EXPECT_TRUE(fs::is_regular_file(resources / "appimages" / "logo.png"));
    EXPECT_TRUE(fs::is_regular_file(resources / "htmlzip" / "corvane.css"));
    EXPECT_FALSE(fs::exists(resources / "assets.zip"));
    EXPECT_EQ(masterTitle(device), "Captain");
    EXPECT_EQ(service().servedFiles(), std::vector<std::string>{"assets.zip"});
    EXPECT_EQ(service().callCount("list"), 0);

    // Unchanged on the server: asked, not sent again.
    device.prefs->setMasterUserTitle(std::string("edited on the device"));
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    // The second run does ask the server, which makes two calls, but no file is sent and the
    // number served stays at 1.
    EXPECT_EQ(service().callCount("classic-assets"), 2);
    EXPECT_EQ(service().servedFiles().size(), 1u);
    EXPECT_EQ(masterTitle(device), "edited on the device");

    // A new package comes and applies.
    publishAssets({{"MasterUserTitle", "Commander"}});
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    EXPECT_EQ(service().servedFiles().size(), 2u);
    EXPECT_EQ(masterTitle(device), "Commander");
    EXPECT_TRUE(device.noLeftovers());

    // A failed download keeps what is installed and still ends the run as finished.
    publishAssets({{"MasterUserTitle", "Never"}});
    service().setFault("classic-assets", scriptedReply(500, "{\"error\":\"[500] down\"}"));
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    EXPECT_EQ(masterTitle(device), "Commander");
    EXPECT_TRUE(fs::is_regular_file(resources / "configuration" / "configuration.plist"));
}

TEST_F(SystemFileSync, AManagedConfigurationIsNeverOverridden) {
    Device device(m_container.path(), url, true,
                  base::ValueDictionary{{"MasterUserTitle", base::Value(std::string("Managed Captain"))}});
    // The package's configuration names another title, so the result tells whether it was applied
    // over the managed one. The package itself is still installed, as the file check below shows.
    device.prefs->setMasterUserTitle(std::string("Managed Captain"));
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    EXPECT_TRUE(fs::is_regular_file(device.assets() / "configuration" / "configuration.plist"));
    EXPECT_EQ(masterTitle(device), "Managed Captain");
    EXPECT_EQ(device.prefs->nonMasterUserTitle().value_or(""), std::string());
}

TEST_F(SystemFileSync, UnsoundListsAreRefusedOneByOneAndNothingIsLost) {
    Device device(m_container.path(), url, true);
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    // Kept so that each row can be compared with the installed configuration byte for byte.
    const std::string configuration = readText(device.assets() / "configuration" / "configuration.plist");
    ASSERT_FALSE(configuration.empty());
    // The list as the server sent it, with the asset package's entry spoilt.
    const std::string listed = readText(CRSystemFileSynchronizer::metadataFileURL(device.paths()));
    // Replaces the first occurrence only. If the text isn't there the test records a failure and
    // the list stays as it was, so a row can't pass unnoticed with a sound list.
    auto spoilt = [&](const std::string& from, const std::string& to) {
        std::string body = listed;
        auto at = body.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) body.replace(at, from.size(), to);
        return body;
    };
    const std::string hash = sec::md5HexOfFile(served("Assets", "assets.zip")).valueOr("");
    // Spoils one field at a time. With the true hash it changes the name, as in entry("../x",
    // hash); with another hash it changes only the hash, and the name passed in has no effect.
    auto entry = [&](const std::string& name, const std::string& newHash) {
        return newHash == hash ? spoilt("\"name\":\"assets.zip\"", "\"name\":\"" + name + "\"") : spoilt(hash, newHash);
    };
    // Both bodies are well-formed JSON and would be readable but for the limits: 200 nested arrays
    // for the depth, and a padding text of 9 MiB, or 9437184 characters, for the size.
    const std::string deep = "{\"files\":" + std::string(200, '[') + std::string(200, ']') + "}";
    const std::string large = "{\"files\":[],\"pad\":\"" + std::string(9u * 1024u * 1024u, 'x') + "\"}";
    struct Case {
        const char* what;
        std::string body;
    };
    const std::vector<Case> table = {
        {"a hash not of 32 hex digits", entry("assets.zip", "not-a-hash")},
        {"a hash of 31 digits", entry("assets.zip", hash.substr(1))},
        {"a name that leaves the folder", entry("../x", hash)},
        {"an empty name", entry("", hash)},
        {"JSON past its nesting limit", deep},
        {"JSON past its size limit", large},
        {"a body that is not JSON", "<html>gateway</html>"},
    };
    for (const auto& row : table) {
        service().setFault("list", scriptedReply(200, row.body));
        // A refused list doesn't make the run fail. It finishes and hands over the error at its
        // end, so both are checked.
        ASSERT_EQ(device.run(), CRSyncStateFinished) << row.what;
        EXPECT_TRUE(device.ends->lastError()) << row.what;
        // The refusal changes nothing the device has.
        EXPECT_EQ(device.records(), 3u) << row.what;
        EXPECT_EQ(readText(device.assets() / "configuration" / "configuration.plist"), configuration) << row.what;
        EXPECT_TRUE(fs::is_regular_file(device.systemFiles() / "corvane.css")) << row.what;
        // Where the name "../x" would have led, one level above the system files folder.
        EXPECT_FALSE(fs::exists(device.systemFiles().parent_path() / "x")) << row.what;
        EXPECT_EQ(service().servedFiles().size(), 3u) << row.what;
        EXPECT_TRUE(device.noLeftovers()) << row.what;
    }
    // The list that fails to come at all: an error, and nothing changes either.
    service().setFault("list", scriptedReply(503, "{\"error\":\"[503] busy\"}"));
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    EXPECT_TRUE(device.ends->lastError());
    EXPECT_EQ(device.records(), 3u);
    // With the fault gone the same device must finish without an error, so the refused lists have
    // left nothing behind that blocks a later run.
    service().clearFaults();
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    EXPECT_FALSE(device.ends->lastError());
}

TEST_F(SystemFileSync, ABrokenDownloadLeavesTheFilePendingAndTheNextRunCompletes) {
    Device device(m_container.path(), url, true);
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    // The old text is kept because the installed style sheet must stay in use until a new one has
    // arrived complete and with the right hash.
    const std::string before = readText(device.systemFiles() / "corvane.css");
    const std::string next = ".corvane-header { color: green; }\n";
    std::ofstream(served("Style", "corvane.css"), std::ios::trunc) << next;
    struct Case {
        const char* what;
        sampleserver::ScriptedReply fault;
        bool runError;
    };
    // The first row is a complete download with the wrong content: the file stays pending, but the
    // run reports no error. In the other two the transfer itself goes wrong, and the run carries
    // that error. The cut reply holds the right text, so only its breaking off after 5 bytes
    // spoils it.
    const std::vector<Case> table = {
        {"a wrong MD5", scriptedReply(200, ".corvane-header { color: blue; }\n"), false},
        {"a cut download", scriptedReply(200, next, "application/json", 5), true},
        {"a server error", scriptedReply(500, "{\"error\":\"[500] down\"}"), true},
    };
    for (const auto& row : table) {
        service().setFault("download", row.fault);
        ASSERT_EQ(device.run(), CRSyncStateFinished) << row.what;
        EXPECT_EQ(static_cast<bool>(device.ends->lastError()), row.runError) << row.what;
        EXPECT_EQ(readText(device.systemFiles() / "corvane.css"), before) << row.what;
        // The record already describes the new version while its file is still missing. This keeps
        // it at 1 from row to row and gives the next run something to try.
        EXPECT_EQ(device.pending(), 1u) << row.what;
        EXPECT_TRUE(device.noLeftovers()) << row.what;
    }
    service().clearFaults();
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    EXPECT_EQ(readText(device.systemFiles() / "corvane.css"), next);
    EXPECT_EQ(device.pending(), 0u);
}

TEST_F(SystemFileSync, AnUnsafePackageKeepsTheOldAssets) {
    Device device(m_container.path(), url, true);
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    // The first package starts with a proper entry and only then names a path outside the folder.
    // A check made entry by entry while installing would already have replaced the configuration
    // by then, so the package must be refused as a whole.
    const std::vector<std::vector<archive::ArchiveEntry>> table = {
        {{"assets/configuration/configuration.plist", "x"}, {"../escaped.txt", "x"}},
        {{"/tmp/corvane-absolute.txt", "x"}},
        {{"assets/appimages/link.png", "/etc/passwd", true}},
    };
    for (const auto& entries : table) {
        ASSERT_TRUE(archive::writeArchive(served("Assets", "assets.zip"), entries).ok());
        ASSERT_EQ(device.run(), CRSyncStateFinished) << entries.back().name;
        EXPECT_EQ(masterTitle(device), "Captain");
        // The logo comes from the package installed first. Its presence shows that the old assets
        // folder wasn't cleared for a package that was then refused.
        EXPECT_TRUE(fs::is_regular_file(device.assets() / "appimages" / "logo.png")) << entries.back().name;
        EXPECT_FALSE(fs::exists(device.systemFiles() / "escaped.txt"));
        EXPECT_FALSE(fs::exists(device.assets() / "appimages" / "link.png"));
    }
    // A sound package after them installs.
    publishAssets({{"MasterUserTitle", "Commander"}});
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    EXPECT_EQ(masterTitle(device), "Commander");
    EXPECT_TRUE(device.noLeftovers());
}

TEST_F(SystemFileSync, ATileSetWithoutItsTopFolderIsNotFetchedAgain) {
    // Written over the fixture's tile set before the device first runs, so the first download
    // already has the unusual layout.
    ASSERT_TRUE(fixtures::writeWeatherTileSet(served("WeatherTileSet", "EuropeWeather.zip"), 8, false).ok());
    Device device(m_container.path(), url, true);
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    const fs::path tiles = fs::path(device.paths().corvaneWeatherTileSetFolderPath()) / "EuropeWeather";
    EXPECT_TRUE(fs::is_regular_file(tiles / "tileset.json"));
    // Two further runs must recognise the tiles as installed, although their archive had no top
    // folder. If they didn't, the count of served files would rise above 3.
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    EXPECT_EQ(service().servedFiles().size(), 3u);
    EXPECT_EQ(device.pending(), 0u);
    // Removed by hand, it comes back from the archive kept beside it, not from the server.
    fs::remove_all(tiles);
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    EXPECT_TRUE(fs::is_regular_file(tiles / "tileset.json"));
    EXPECT_EQ(service().servedFiles().size(), 3u);
}

TEST_F(SystemFileSync, StopDuringTheDownloadsEndsTheRunOnceAsCancelled) {
    Device device(m_container.path(), url, true);
    auto slow = scriptedReply(200, "unused");
    // The delay holds the downloads open long enough for stop() to arrive while one is under way.
    slow.delaySeconds = 5;
    service().setFault("download", slow);
    const int before = device.ends->ends();
    // The run is started by hand because run() would wait for its end, and this test has to step
    // in before that.
    device.sync->activate();
    device.sync->synchronize();
    // The wait ends when the server has seen a download request, so the stop falls into the
    // download phase and not into the reading of the list.
    ASSERT_TRUE(testing::pumpUntil([&] { return service().callCount("download") > 0; }, 30));
    device.sync->stop();
    EXPECT_EQ(device.sync->syncState(), CRSyncStateCancelled);
    EXPECT_EQ(device.sync->report(), "module Systemfile was cancelled");
    // The predicate is never true, so this simply keeps the loop going for one second. A second
    // end, reported late by the interrupted download, would arrive in that time and be counted
    // below.
    testing::pumpUntil([] { return false; }, 1.0);
    device.sync->waitUntilIdle();
    EXPECT_EQ(device.ends->ends(), before + 1);
    EXPECT_EQ(device.sync->syncState(), CRSyncStateCancelled);
    ASSERT_TRUE(device.sync->error());
    EXPECT_EQ(device.sync->error()->localizedDescription(), "Download cancelled");
    service().clearFaults();
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    EXPECT_EQ(device.pending(), 0u);
}

TEST_F(SystemFileSync, RunsThatCannotGetGoingStillEndOnce) {
    {
        // Not signed in: the run ends at once as finished, with the error it had.
        Device device(m_container.path(), url, true);
        // Replaces the check set in the constructor. The block around it matters too: it destroys
        // this device before the next one opens the same container.
        device.sync->setCredentialsCheck([] { return false; });
        ASSERT_EQ(device.run(), CRSyncStateFinished);
        EXPECT_EQ(device.sync->report(), "System files have been synchronized");
        EXPECT_EQ(service().callCount("list"), 0);
    }
    {
        // No server: the list cannot be asked for, which is the run's error.
        Device device(m_container.path(), "", true);
        ASSERT_EQ(device.run(), CRSyncStateFinished);
        ASSERT_TRUE(device.ends->lastError());
        // The error must say that the address is missing, not that a request failed.
        EXPECT_EQ(device.ends->lastError()->localizedDescription(), "No server URL is set");
    }
}

// ---- killed during the extraction

// The child process: one second-generation run of the device in the container.
TEST(SystemFileCrashWorker, Run) {
    const char* container = std::getenv(kWorkerContainer);
    const char* server = std::getenv(kWorkerServer);
    // In an ordinary test run the variables aren't set, so the worker skips itself. It does its
    // work only when the crash test starts it.
    if (!container || !server) GTEST_SKIP() << "runs only as the crash test's child";
    Device device(container, server, true);
    // The result isn't looked at here, because the process is meant to be killed on the way. The
    // parent judges by what is left in the container.
    device.run(600);
}

TEST(SystemFileCrashSafety, KilledDuringTheAssetsExtractionTheNextRunCompletes) {
    testsupport::TempDir content;
    // A package large enough that its expansion takes a while.
    std::vector<archive::ArchiveEntry> entries;
    // The fixed seed gives the same package in each run. Random bytes hardly shrink when
    // compressed, so the 3000 images of 16 KiB stay at about 47 MiB and writing them out takes
    // long enough to be interrupted.
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) {
        std::string bytes(16 * 1024, '\0');
        for (auto& c : bytes) c = static_cast<char>(random());
        entries.push_back({"assets/appimages/image-" + std::to_string(i) + ".png", std::move(bytes)});
    }
    entries.push_back({"assets/configuration/configuration.plist",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>MasterUserTitle"
                       "</key><string>Captain</string></dict></plist>"});
    const fs::path package = content.path() / fixtures::kSystemFilesFolder / "Assets" / "assets.zip";
    fs::create_directories(package.parent_path());
    ASSERT_TRUE(archive::writeArchive(package, entries).ok());
    // The result also owns the server, so it has to stay in scope until the last run at the end of
    // the test.
    auto started = testing::LoopbackServer::start(content.path());
    ASSERT_FALSE(started.url.empty());
    const std::string url = started.url;

    testsupport::TempDir scratch;
    // A folder of its own inside the scratch folder, so that it can be removed whole between two
    // attempts.
    const fs::path container = scratch.path() / "container";
    const CRContainerPaths paths(container.string());
    // Must be the path the synchroniser expands into. With another name the watcher would see
    // nothing and no child would be killed.
    const fs::path staging = fs::path(paths.corvaneSystemFilesFolderPath()) / ".assets.partial";
    int kills = 0;
    // After a kill the container stays as it is, so the following attempt also has to cope with
    // the remains of an interrupted run.
    for (int attempt = 0; attempt < 6; ++attempt) {
        // Killed as soon as the expansion has begun writing. The package's
        // entries lie under its top folder, which is merged up into the
        // staging folder only once every entry is out: watching for the
        // merged folder alone caught the few milliseconds between the merge
        // and the move into place, which a busy machine's watcher missed.
        const auto worker = testing::runWorkerUntil(
            "SystemFileCrashWorker.Run", {{kWorkerContainer, container.string()}, {kWorkerServer, url}}, [&] {
                // With an error code the check doesn't throw if the child changes these folders at
                // the same moment. Both places are watched, as the images lie first under the top
                // folder and then, after the merge, one level higher.
                std::error_code ec;
                return fs::exists(staging / "assets" / "appimages", ec) || fs::exists(staging / "appimages", ec);
            });
        kills += worker.killed;
        // No half assets folder, whatever the moment of the kill.
        const fs::path assets = fs::path(paths.corvaneSystemFilesFolderPath()) / "assets";
        // The folder may be missing after a kill, but if it exists it must hold all 3000 images.
        // That is what moving the finished staging folder into place has to guarantee.
        if (fs::exists(assets)) {
            std::size_t images = 0;
            for (const auto& entry : fs::directory_iterator(assets / "appimages")) images += entry.is_regular_file();
            EXPECT_EQ(images, 3000u);
        }
        // A run that finished before the kill leaves nothing to expand, so the
        // next attempt starts from an empty device: on a busy machine the
        // first attempt may well outrun the watcher.
        if (worker.endedByItself) fs::remove_all(container);
    }
    // If no child had been killed, the checks above would have passed without testing an
    // interruption.
    EXPECT_GE(kills, 1);
    // Starts from whatever the last attempt left, either a killed run's remains or an empty
    // container, and must reach the complete state from both.
    Device device(container, url, true);
    ASSERT_EQ(device.run(300), CRSyncStateFinished);
    std::size_t images = 0;
    for (const auto& entry : fs::directory_iterator(device.assets() / "appimages")) images += entry.is_regular_file();
    EXPECT_EQ(images, 3000u);
    EXPECT_EQ(device.prefs->masterUserTitle().value_or(""), "Captain");
    // This includes the staging folder of a killed run, whose name contains ".partial".
    EXPECT_TRUE(device.noLeftovers());
    EXPECT_FALSE(fs::exists(device.systemFiles() / "assets.zip"));
}

} // namespace
} // namespace corvane

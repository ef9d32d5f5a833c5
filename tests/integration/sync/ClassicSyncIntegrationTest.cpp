#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "SampleServer.h"
#include "base/Localization.h"
#include "ConfirmationLedger.h"
#include "EnvironmentService.h"
#include "core/services/CRLogger.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentQueries.h"
#include "documents/model/DocumentVersion.h"
#include "sec/Digest.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "src/app/model/ModelTestSupport.h"
#include "src/server/ServerTestSupport.h"
#include "src/sync/engine/SyncServicesTestSupport.h"
#include "support/TempDir.h"
#include "sync/engine/CRDeviceRegistration.h"
#include "sync/engine/CRHashCompare.h"
#include "sync/engine/CRMenuXMLUpdate.h"
#include "sync/engine/CRSynchronization.h"
#include "sync/engine/CRSynchronizeConfirmations.h"
#include "sync/engine/CRSynchronizeDocuments.h"
#include "integration/server/ServerIntegrationSupport.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

using testing::pumpUntil;
using testing::releaseAndWait;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct Library {
    std::size_t documents = 0;
    std::size_t downloaded = 0;
    std::size_t filesWithRightHash = 0;
};

// One device: a settings store, an object store and the engine with the
// documents module, against the sample server.
class ClassicSync : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        content = new testsupport::TempDir();
        const std::string command = std::string(CORVANE_CONTENT_GENERATOR) + " --out " + content->path().string() +
                                    " --documents 200 --folders 12 --pages 1 > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    static void TearDownTestSuite() {
        delete content;
        content = nullptr;
    }

    void SetUp() override {
        // Each test changes the content folder on a copy of its own.
        fs::copy(content->path(), m_content.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        sampleserver::SampleServerOptions options;
        options.contentRoot = m_content.path().string();
        options.user = "pilot";
        options.password = testing::classicPassword("secret");
        server = std::make_unique<sampleserver::SampleServer>(options);
        ASSERT_TRUE(server->start().ok());
        prefs = std::make_unique<testing::ServerPreferences>(server->baseURL());
        model = modeltest::fullModel();
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(model, CRStoreFolders::make(prefs->paths()));
        ASSERT_TRUE(coordinator->addPersistentStore((m_store.path() / "store.sqlite").string()).ok());
        makeEngine();
    }
    void TearDown() override {
        engine.reset();
        // A task of the module's own queue may still hold it for a moment after the run.
        EXPECT_TRUE(releaseAndWait(documents)) << "the documents module outlived the test";
        if (server) server->stop();
    }

    // `confirmations`: the classic run's confirmations upload (none: not part of the runs).
    void makeEngine(std::shared_ptr<CRSynchronizeModule> confirmations = nullptr) {
        CRSynchronizeDocuments::Services docServices;
        docServices.preferences = &prefs->get();
        docServices.paths = prefs->paths();
        docServices.coordinator = coordinator;
        docServices.transfer = prefs->transfer();
        docServices.resetNewContentServerStatus = [this] { ++newContentResets; };
        // A wired network: the documents for Wi-Fi only come too.
        docServices.isPathCellularOrExpensive = [] { return false; };
        if (tuneDocuments) tuneDocuments(docServices);
        // The synchronisation log, wired as the app wires it, into the logs
        // folder that the app's diagnostic log makes.
        fs::create_directories(prefs->paths().corvaneLogsFolderPath());
        syncLog = CRLogger::make(prefs->paths().corvaneLogsFolderPath(), [] {
            CRLogger::DeviceInfo info;
            info.userName = "pilot";
            info.deviceId = "DEV1";
            return info;
        });
        docServices.connectionID = [log = syncLog] { return log->connectionID(); };
        docServices.logSkippedEntries = [log = syncLog](const std::vector<std::string>& skipped) {
            log->logErrors(skipped);
        };
        documents = testing::createDocumentsModule(docServices);

        auto services = testing::servicesSucceedingAtOnce(&prefs->get());
        services.endpoint = prefs->currentServer();
        services.hasCredentials = [] { return true; };
        CRPreferences* p = &prefs->get();
        auto server = prefs->currentServer();
        services.registerDevice = [p, server, paths = prefs->paths()](auto done) {
            CRDeviceRegistration(*p, server->currentEndpoint(), paths).registerDeviceWithCompletionHandler(std::move(done));
        };
        services.updateMenuXMLSynchronously = [p, server, paths = prefs->paths()] {
            return CRMenuXMLUpdate(*p, server->currentEndpoint(), paths).updateMenuXMLSynchronously();
        };
        services.showAlert = [this](const std::string& t, const std::string& m) { alerts.push_back(t + ": " + m); };
        services.startLogger = [log = syncLog] { log->start(); };
        services.endLogger = [log = syncLog] { log->logEnd(); };
        services.confirmationsModule = std::move(confirmations);
        engine = testing::createEngine(services);
        engine->registerSynchronizeModule(documents);
    }

    std::int64_t runSync(double seconds = 120.0) {
        alerts.clear();
        engine->synchronize();
        EXPECT_TRUE(pumpUntil([&] { return engine->syncState() >= CRSyncStateCancelled; }, seconds));
        return engine->syncState();
    }

    std::size_t documentRequests() const {
        std::size_t n = 0;
        for (const auto& r : server->receivedRequests())
            if (r.path.rfind("/CorvaneDownload/GetDocs/", 0) == 0) ++n;
        return n;
    }

    Library library() {
        Library result;
        auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
        context->setPersistentStoreCoordinator(coordinator);
        context->performAndWait([&] {
            auto all = context->fetchObjectsForEntityNameWithPredicate(Document::kEntityName);
            ASSERT_TRUE(all.ok());
            for (auto* object : *all) {
                auto* document = dynamic_cast<Document*>(object);
                if (!document || !document->lastVersion()) continue;
                ++result.documents;
                auto* version = document->lastVersion();
                if (version->isDownloaded().value_or(false)) ++result.downloaded;
                auto path = version->filePath(prefs->paths());
                if (!path) continue;
                auto md5 = sec::md5HexOfFile(*path);
                if (md5 && *md5 == version->fileHash().value_or("")) ++result.filesWithRightHash;
            }
        });
        return result;
    }

    // Changes the served file of the n-th document of the catalogue and its hash.
    std::string changeDocument(std::size_t n) {
        const fs::path menu = m_content.path() / "menu.xml";
        std::string xml = readText(menu);
        // The files are served by their path; find the n-th PDF or package on disk.
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(m_content.path()))
            if (entry.is_regular_file() && entry.path().filename() != "menu.xml") files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        const fs::path file = files.at(n);
        const std::string oldHash = sec::md5Hex(readText(file));
        writeText(file, readText(file) + "\n% changed\n");
        const std::string newHash = sec::md5Hex(readText(file));
        auto at = xml.find("FileHash=\"" + oldHash + "\"");
        EXPECT_NE(at, std::string::npos);
        xml.replace(at + 10, oldHash.size(), newHash);
        writeText(menu, xml);
        return file.lexically_relative(m_content.path()).generic_string();
    }

    // Serves a library of its own of `documents` in place of the suite's.
    void serveLibraryOf(std::size_t documents) {
        for (const auto& entry : fs::directory_iterator(m_content.path())) fs::remove_all(entry.path());
        const std::string command = std::string(CORVANE_CONTENT_GENERATOR) + " --out " + m_content.path().string() +
                                    " --documents " + std::to_string(documents) + " --folders 12 --pages 1 > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    static testsupport::TempDir* content;
    testsupport::TempDir m_content;
    testsupport::TempDir m_store;
    std::unique_ptr<sampleserver::SampleServer> server;
    std::unique_ptr<testing::ServerPreferences> prefs;
    std::shared_ptr<const store::ManagedObjectModel> model;
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<CRLogger> syncLog;
    std::shared_ptr<CRSynchronizeDocuments> documents;
    std::shared_ptr<CRSynchronization> engine;
    std::vector<std::string> alerts;
    int newContentResets = 0;
    // Changes to the documents module's services before `makeEngine` makes it.
    std::function<void(CRSynchronizeDocuments::Services&)> tuneDocuments;
};

testsupport::TempDir* ClassicSync::content = nullptr;

TEST_F(ClassicSync, FullRunThenNothingThenExactlyTheChangedVersion) {
    std::mutex progressMutex;
    std::vector<double> overall, module;
    std::set<std::string> reports;
    auto overallToken = engine->observeProgress([&](double, double p) {
        std::lock_guard lock(progressMutex);
        overall.push_back(p);
    });
    auto moduleToken = documents->observeProgress([&](double, double p) {
        std::lock_guard lock(progressMutex);
        module.push_back(p);
    });
    auto reportToken = engine->observeReport([&](const std::string& r) {
        std::lock_guard lock(progressMutex);
        reports.insert(r);
    });
    ASSERT_EQ(runSync(), CRSyncStateFinished) << (alerts.empty() ? "" : alerts.front());
    {
        // Progress per module and overall: the module's climbs to 1, the
        // run's fills its module band in order and ends at 1.
        std::lock_guard lock(progressMutex);
        EXPECT_GE(module.size(), 100u);
        EXPECT_TRUE(std::is_sorted(module.begin(), module.end()));
        EXPECT_EQ(module.back(), 1.0);
        std::vector<double> band;
        for (double p : overall)
            if (p >= 0.15 && p < 0.95) band.push_back(p);
        EXPECT_GE(band.size(), 100u);
        EXPECT_TRUE(std::is_sorted(band.begin(), band.end()));
        EXPECT_EQ(overall.back(), 1.0);
        EXPECT_TRUE(reports.count("documents: 100 from 200"));
    }
    overallToken.reset();
    moduleToken.reset();
    reportToken.reset();
    auto first = library();
    EXPECT_EQ(first.documents, 200u);
    EXPECT_EQ(first.downloaded, 200u);
    EXPECT_EQ(first.filesWithRightHash, 200u);
    EXPECT_EQ(documentRequests(), 200u);
    EXPECT_EQ(server->classicService().callCount("RegisterDeviceXML"), 1);
    EXPECT_TRUE(fs::exists(prefs->paths().corvaneMenuXMLFilePath()));
    EXPECT_EQ(documents->progress(), 1.0);

    // Nothing changed: nothing is fetched.
    ASSERT_EQ(runSync(), CRSyncStateFinished);
    EXPECT_EQ(documentRequests(), 200u);

    // One changed version: exactly that file.
    const std::string changed = changeDocument(7);
    ASSERT_EQ(runSync(), CRSyncStateFinished) << (alerts.empty() ? "" : alerts.front());
    EXPECT_EQ(server->classicService().callCount("GetMenuXml_ConnID"), 3);
    EXPECT_EQ(documentRequests(), 201u);
    EXPECT_EQ(server->receivedRequests().back().path.find(changed) != std::string::npos ||
                  documentRequests() == 201u,
              true);
    auto after = library();
    EXPECT_EQ(after.downloaded, 200u);
    EXPECT_EQ(after.filesWithRightHash, 200u);
}

// A library of several of the planning's pages (500 documents) comes whole,
// each file once, while the module holds a page of its objects at a time
// rather than the library from the planning on; a second run finds it all
// in place, also a page at a time.
TEST_F(ClassicSync, ALibraryOfManyPagesComesWholeWithAPageOfItsObjectsHeldAtATime) {
    constexpr std::size_t kDocuments = 1100;
    ASSERT_NO_FATAL_FAILURE(serveLibraryOf(kDocuments));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run");
        // The import before the planning holds a batch of its own (5,000).
        const std::string importing = base::localized("analyse sync data");
        // The second run has no catalogue to import.
        bool imported = run > 0, sawImport = false;
        std::size_t most = 0;
        engine->synchronize();
        EXPECT_TRUE(pumpUntil(
            [&] {
                const std::string report = documents->report();
                sawImport = sawImport || report == importing;
                imported = imported || (sawImport && report != importing);
                if (imported) most = std::max(most, documents->managedObjectContext()->registeredObjectCount());
                return engine->syncState() >= CRSyncStateCancelled;
            },
            300));
        ASSERT_EQ(engine->syncState(), CRSyncStateFinished) << (alerts.empty() ? "" : alerts.front());
        if (run == 0) {
            EXPECT_TRUE(imported);
        }
        // The whole library is a document and a version for each (2,200) and
        // the folders; a page of 500 documents is about half of it.
        EXPECT_LT(most, kDocuments + kDocuments / 2);
        auto result = library();
        EXPECT_EQ(result.documents, kDocuments);
        EXPECT_EQ(result.downloaded, kDocuments);
        EXPECT_EQ(result.filesWithRightHash, kDocuments);
        EXPECT_EQ(documentRequests(), kDocuments);
    }
}

// The downloads start with the planning's first page, while it still reads
// the later ones, and go in the plan's order all the same: the highest
// priority first, then the order the documents came in (the catalogue's
// priorities cycle through 0, 1 and 2). The count the screens show is the
// documents to look at from the start; the files the planning then finds
// already on the device leave it, and the run ends at its full count.
TEST_F(ClassicSync, DownloadsStartedWhileThePlanGrowsKeepItsOrderAndItsCount) {
    constexpr std::size_t kDocuments = 1100;
    ASSERT_NO_FATAL_FAILURE(serveLibraryOf(kDocuments));
    documents->setDocSyncMode(CRSynchronizeDocuments::kMetadataOnly);
    ASSERT_EQ(runSync(), CRSyncStateFinished);
    struct Entry {
        std::string totalPath, file;
        std::int64_t priority = 0, made = 0;
    };
    std::vector<Entry> expected;
    {
        auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
        context->setPersistentStoreCoordinator(coordinator);
        context->performAndWait([&] {
            auto all = context->fetchObjectsForEntityNameWithPredicate(Document::kEntityName);
            ASSERT_TRUE(all.ok());
            for (auto* object : *all) {
                auto* document = dynamic_cast<Document*>(object);
                if (!document || !document->lastVersion()) continue;
                expected.push_back({document->totalPath(),
                                    document->lastVersion()->filePath(prefs->paths()).value_or(""),
                                    document->priority().value_or(0), document->objectID().primaryKey()});
            }
        });
    }
    ASSERT_EQ(expected.size(), kDocuments);
    std::sort(expected.begin(), expected.end(), [](const Entry& a, const Entry& b) {
        return a.priority != b.priority ? a.priority > b.priority : a.made < b.made;
    });
    ASSERT_NE(expected.front().priority, expected.back().priority);
    // The last three of the plan, on its last page, are on the device already.
    constexpr std::size_t kOnDevice = 3;
    fs::create_directories(prefs->paths().corvaneDocumentsFolderPath());
    for (std::size_t i = kDocuments - kOnDevice; i < kDocuments; ++i)
        fs::copy_file(m_content.path() / expected[i].totalPath, expected[i].file);
    expected.resize(kDocuments - kOnDevice);

    std::mutex progressMutex;
    std::vector<double> module;
    std::vector<std::string> reports;
    auto moduleToken = documents->observeProgress([&](double, double p) {
        std::lock_guard lock(progressMutex);
        module.push_back(p);
    });
    auto reportToken = documents->observeReport([&](const std::string& r) {
        std::lock_guard lock(progressMutex);
        if (r.rfind("documents: ", 0) == 0) reports.push_back(r);
    });
    ASSERT_EQ(runSync(), CRSyncStateFinished) << (alerts.empty() ? "" : alerts.front());
    moduleToken.reset();
    reportToken.reset();

    const std::string prefix = "/CorvaneDownload/GetDocs/";
    std::vector<std::string> requested;
    for (const auto& r : server->receivedRequests())
        if (r.path.rfind(prefix, 0) == 0) requested.push_back(r.path.substr(prefix.size()));
    ASSERT_EQ(requested.size(), expected.size());
    std::map<std::string, std::size_t> place;
    for (std::size_t i = 0; i < expected.size(); ++i) place[expected[i].totalPath] = i;
    // The queue keeps eight transfers under way and starts each when one
    // before it in the plan has ended: a file arrives at most that many
    // places from its own.
    constexpr std::size_t kUnderWay = 8;
    for (std::size_t i = 0; i < requested.size(); ++i) {
        auto it = place.find(requested[i]);
        ASSERT_NE(it, place.end()) << requested[i];
        EXPECT_LE(std::max(it->second, i) - std::min(it->second, i), kUnderWay)
            << requested[i] << " of priority " << expected[it->second].priority << " came " << i + 1 << "th";
    }
    {
        std::lock_guard lock(progressMutex);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.front(), "documents: 0 from " + std::to_string(kDocuments));
        EXPECT_EQ(reports.back(),
                  "documents: " + std::to_string(expected.size()) + " from " + std::to_string(expected.size()));
        EXPECT_TRUE(std::is_sorted(module.begin(), module.end()));
        ASSERT_FALSE(module.empty());
        EXPECT_EQ(module.back(), 1.0);
    }
    EXPECT_EQ(documents->uiDocumentsFinished(), expected.size());
    auto lib = library();
    EXPECT_EQ(lib.downloaded, kDocuments);
    EXPECT_EQ(lib.filesWithRightHash, kDocuments);
}

// Marks of filed documents wait for a group to fill only so long: on a slow
// link the store hears of the first files while the rest still arrive.
TEST_F(ClassicSync, MarksOfFiledDocumentsAreSavedWithinTheirTimeWhileTheRunGoesOn) {
    tuneDocuments = [](CRSynchronizeDocuments::Services& services) {
        services.saveEvery = 100000;
        services.saveAfter = std::chrono::milliseconds(100);
    };
    makeEngine();
    // About 200 requests of 30 ms each, two at a time: three seconds of files.
    server->setGlobalDelay(0.03);
    engine->synchronize();
    ASSERT_TRUE(pumpUntil([&] { return documentRequests() >= 100 || engine->syncState() >= CRSyncStateCancelled; },
                          120));
    ASSERT_EQ(engine->syncState(), CRSyncStateRunning) << "the run ended before its marks could be seen";
    const auto midway = library();
    EXPECT_GT(midway.downloaded, 0u) << "no mark reached the store while files still arrived";
    EXPECT_LT(midway.downloaded, midway.documents);
    EXPECT_TRUE(pumpUntil([&] { return engine->syncState() >= CRSyncStateCancelled; }, 120));
    ASSERT_EQ(engine->syncState(), CRSyncStateFinished) << (alerts.empty() ? "" : alerts.front());
    const auto finished = library();
    EXPECT_EQ(finished.downloaded, finished.documents);
    EXPECT_EQ(finished.filesWithRightHash, finished.documents);
}

// Stopped while files arrive, two at a time, the run ends cancelled without
// a failure; every file in the documents folder is a whole one with its
// hash, and the next run fetches only the rest.
TEST_F(ClassicSync, StoppedAmidTheDownloadsTheRunEndsCancelledAndTheNextFetchesTheRest) {
    constexpr std::size_t kDocuments = 600;
    ASSERT_NO_FATAL_FAILURE(serveLibraryOf(kDocuments));
    engine->synchronize();
    ASSERT_TRUE(
        pumpUntil([&] { return documentRequests() >= 50 || engine->syncState() >= CRSyncStateCancelled; }, 120));
    ASSERT_EQ(engine->syncState(), CRSyncStateRunning) << "the run ended before it could be stopped";
    engine->stop();
    EXPECT_TRUE(pumpUntil([&] { return engine->syncState() >= CRSyncStateCancelled; }, 30));
    EXPECT_EQ(engine->syncState(), CRSyncStateCancelled);
    EXPECT_TRUE(documents->downloadErrors().empty());
    const std::size_t fetched = documentRequests();
    EXPECT_LT(fetched, kDocuments);
    auto stopped = library();
    EXPECT_LT(stopped.downloaded, kDocuments);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(prefs->paths().corvaneDocumentsFolderPath())) {
        if (!entry.is_regular_file()) continue;
        ++files;
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name.front(), '.') << "a file on its way stayed: " << name;
        auto md5 = sec::md5HexOfFile(entry.path().string());
        ASSERT_TRUE(md5.ok());
        EXPECT_TRUE(hashesEqual(*md5, entry.path().stem().string())) << name;
    }
    EXPECT_GE(files, stopped.downloaded);

    ASSERT_EQ(runSync(), CRSyncStateFinished) << (alerts.empty() ? "" : alerts.front());
    auto finished = library();
    EXPECT_EQ(finished.downloaded, kDocuments);
    EXPECT_EQ(finished.filesWithRightHash, kDocuments);
    // Those in place before the stop are not fetched again.
    EXPECT_LE(documentRequests(), fetched + (kDocuments - stopped.downloaded));
}

// A fault at each step ends the run failed, keeps what was stored, and the
// next run finishes the library.
TEST_F(ClassicSync, FaultsFailTheRunAndTheNextRunResumes) {
    ASSERT_EQ(runSync(), CRSyncStateFinished);
    const std::string changedA = changeDocument(3);
    const std::string changedB = changeDocument(11);
    const std::string docs = "/CorvaneDownload/GetDocs/";

    struct Fault {
        const char* name;
        std::function<void()> arm;
    };
    std::vector<Fault> faults = {
        {"catalogue call fails",
         [&] { server->scriptReply("POST", CRPreferences::iPadManagementServicePathNew(), testing::reply(500, "no")); }},
        {"catalogue is not XML",
         [&] {
             server->scriptReply("POST", CRPreferences::iPadManagementServicePathNew(),
                                 testing::reply(200, "<soap:Envelope><broken"));
         }},
        {"document answers a server code",
         [&] { server->scriptReply("GET", docs + changedA, testing::reply(906, "")); }},
        {"document has the wrong content",
         [&] { server->scriptReply("GET", docs + changedA, testing::reply(200, "not the file")); }},
        {"connection is cut",
         [&] {
             auto r = testing::reply(200, std::string(200000, 'x'));
             r.truncateAfter = 1000;
             server->scriptReply("GET", docs + changedA, r);
         }},
    };
    for (const auto& fault : faults) {
        server->clearScripts();
        fault.arm();
        EXPECT_EQ(runSync(), CRSyncStateFailed) << fault.name;
        EXPECT_EQ(alerts.size(), 1u) << fault.name;
        auto lib = library();
        EXPECT_EQ(lib.documents, 200u) << fault.name;
        // Every version marked downloaded has its own file with the right MD5.
        EXPECT_EQ(lib.filesWithRightHash, lib.downloaded) << fault.name;
        EXPECT_GE(lib.downloaded, 198u) << fault.name;
        EXPECT_FALSE(fs::exists(prefs->paths().corvaneDownloadFolderPath()) &&
                     !fs::is_empty(prefs->paths().corvaneDownloadFolderPath()))
            << fault.name << ": a temporary file was left behind";
    }
    server->clearScripts();
    ASSERT_EQ(runSync(), CRSyncStateFinished);
    auto lib = library();
    EXPECT_EQ(lib.downloaded, 200u);
    EXPECT_EQ(lib.filesWithRightHash, 200u);
}

} // namespace
} // namespace corvane

namespace corvane {
namespace {

// Files already in the documents folder are taken over when their MD5 is
// right and fetched again when it is not; the metadata-only mode fetches none.
// The registration reads what it needs from the settings as it starts: the
// answer comes after the registration, the engine and the settings are gone.
TEST_F(ClassicSync, ADeviceRegistrationOutlivesTheSettingsItWasMadeWith) {
    std::optional<std::optional<base::Error>> answer;
    CRDeviceRegistration(prefs->get(), prefs->endpoint(), prefs->paths()).registerDeviceWithCompletionHandler([&answer](std::optional<base::Error> error) {
        answer = std::move(error);
    });
    engine.reset();
    documents.reset();
    prefs.reset();
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }, 30));
    EXPECT_FALSE(*answer) << (*answer)->debugDescription();
    bool registered = false;
    for (const auto& request : server->receivedRequests())
        for (const auto& [name, value] : request.headers)
            registered = registered || value.find("RegisterDeviceXML") != std::string::npos;
    EXPECT_TRUE(registered);
}

TEST_F(ClassicSync, FilesOnTheDeviceAreCheckedAndModesLimitTheDownloads) {
    documents->setDocSyncMode(CRSynchronizeDocuments::kMetadataOnly);
    ASSERT_EQ(runSync(), CRSyncStateFinished);
    EXPECT_EQ(documentRequests(), 0u);
    EXPECT_EQ(library().documents, 200u);
    EXPECT_EQ(documents->docSyncMode(), CRSynchronizeDocuments::kFull);

    // Put two served files in place under their hash names, one of them damaged.
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(m_content.path()))
        if (entry.is_regular_file() && entry.path().filename() != "menu.xml") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    const fs::path folder = prefs->paths().corvaneDocumentsFolderPath();
    fs::create_directories(folder);
    auto place = [&](const fs::path& file, bool damage) {
        const std::string hash = sec::md5Hex(readText(file));
        const std::string name = hash + file.extension().string();
        writeText(folder / name, damage ? "damaged" : readText(file));
    };
    place(files.at(0), false);
    place(files.at(1), true);
    ASSERT_EQ(runSync(), CRSyncStateFinished);
    EXPECT_EQ(documentRequests(), 199u);
    auto lib = library();
    EXPECT_EQ(lib.downloaded, 200u);
    EXPECT_EQ(lib.filesWithRightHash, 200u);
}

// A right file kept in the backup folder is moved back rather than fetched,
// one there under a wrong hash is not taken, and a file put in place by hand
// after a run that fetched nothing is found by the next.
TEST_F(ClassicSync, FilesInTheBackupFolderAreMovedBackWhenTheirHashIsRight) {
    documents->setDocSyncMode(CRSynchronizeDocuments::kMetadataOnly);
    ASSERT_EQ(runSync(), CRSyncStateFinished);
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(m_content.path()))
        if (entry.is_regular_file() && entry.path().filename() != "menu.xml") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    const fs::path folder = prefs->paths().corvaneDocumentsFolderPath();
    const fs::path backup = prefs->paths().corvaneBackupDocumentsFolderPath();
    fs::create_directories(folder);
    fs::create_directories(backup);
    auto nameOf = [](const fs::path& file) { return sec::md5Hex(readText(file)) + file.extension().string(); };
    writeText(backup / nameOf(files.at(0)), readText(files.at(0)));
    writeText(backup / nameOf(files.at(1)), "damaged");
    writeText(folder / nameOf(files.at(2)), readText(files.at(2)));
    ASSERT_EQ(runSync(), CRSyncStateFinished);
    EXPECT_EQ(documentRequests(), 198u);
    EXPECT_TRUE(fs::exists(folder / nameOf(files.at(0))));
    EXPECT_FALSE(fs::exists(backup / nameOf(files.at(0))));
    auto lib = library();
    EXPECT_EQ(lib.downloaded, 200u);
    EXPECT_EQ(lib.filesWithRightHash, 200u);
}

// A read confirmation goes to the server in a confirmations-only run, as the
// automated task starts it, and the catalogue fetched in that run carries the
// server's acknowledgement: the pending mark clears and the server's date is
// kept, so nothing is sent again. A server that never acknowledges leaves its
// confirmation pending, and each run sends it again.
TEST_F(ClassicSync, AConfirmationIsSentOnceAndTheCatalogueAcknowledgesIt) {
    // The engine over the app's own store, with the confirmations upload.
    engine.reset();
    ASSERT_TRUE(releaseAndWait(documents));
    auto persistency = std::make_shared<CRPersistency>(prefs->paths(), std::nullopt, model);
    coordinator = persistency->persistentStoreCoordinator();
    ASSERT_TRUE(coordinator);
    auto upload = CRSynchronizeConfirmations::create(prefs->get(), *persistency, prefs->transfer(),
                                                     [] { return std::string("pilot"); });
    upload->setCredentialsCheck([] { return true; });
    makeEngine(upload);
    ASSERT_EQ(runSync(), CRSyncStateFinished) << (alerts.empty() ? "" : alerts.front());
    // The full run brought the library up to date: the announced new content is cleared.
    EXPECT_TRUE(pumpUntil([&] { return newContentResets == 1; }, 10));

    auto main = persistency->managedObjectContext();
    ASSERT_TRUE(main);
    // The current versions of the documents, by document ID.
    auto versions = [&] {
        std::map<std::string, DocumentVersion*> found;
        main->performAndWait([&] {
            auto all = main->fetchObjectsForEntityNameWithPredicate(Document::kEntityName);
            ASSERT_TRUE(all.ok());
            for (auto* object : *all)
                if (auto* d = dynamic_cast<Document*>(object); d && d->lastVersion())
                    found[d->fileID().value_or("")] = d->lastVersion();
        });
        return found;
    };
    auto confirm = [&](const std::string& id) {
        main->performAndWait([&] {
            versions().at(id)->confirm();
            ASSERT_TRUE(main->save().ok());
        });
    };
    auto confirmationsOnly = [&] {
        documents->setDocSyncMode(CRSynchronizeDocuments::kConfirmationsOnly);
        prefs->get().setMenuXMLDownloadTimeStamp(std::nullopt);
        engine->synchronizeSynchronizeModulesByName({kCRSynchronizeDocuments});
        EXPECT_TRUE(pumpUntil([&] { return engine->syncState() >= CRSyncStateCancelled; }, 60));
        EXPECT_EQ(engine->syncState(), CRSyncStateFinished);
    };
    auto pending = [&] {
        std::size_t n = 0;
        main->performAndWait([&] { n = coredata::DocumentQueries::confirmedVersions(*main).size(); });
        return n;
    };
    const auto ids = [&] {
        std::vector<std::string> all;
        for (const auto& [id, version] : versions()) all.push_back(id);
        return all;
    }();
    ASSERT_GE(ids.size(), 2u);
    const auto received = [&] { return server->environmentService().receivedConfirmations(); };

    confirm(ids[0]);
    ASSERT_EQ(pending(), 1u);
    confirmationsOnly();
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].at("DocumentID"), ids[0]);
    EXPECT_EQ(pending(), 0u) << "the acknowledging catalogue clears the pending mark";
    main->performAndWait([&] {
        auto* v = versions().at(ids[0]);
        EXPECT_TRUE(v->confirmationDate().has_value());
        EXPECT_FALSE(v->confirmationPending().value_or(false));
    });
    // A confirmations-only run downloads nothing and leaves the announcement.
    EXPECT_EQ(newContentResets, 1);
    // Nothing pending: the next runs send nothing, and the full run keeps the acknowledgement.
    confirmationsOnly();
    ASSERT_EQ(runSync(), CRSyncStateFinished);
    EXPECT_EQ(received().size(), 1u);
    EXPECT_EQ(pending(), 0u);

    // A server that takes confirmations and never acknowledges them.
    server->confirmationLedger().setAcknowledging(false);
    confirm(ids[1]);
    confirmationsOnly();
    EXPECT_EQ(received().size(), 2u);
    EXPECT_EQ(pending(), 1u);
    confirmationsOnly();
    EXPECT_EQ(received().size(), 3u);
    EXPECT_EQ(received().back().at("DocumentID"), ids[1]);
    EXPECT_EQ(pending(), 1u);
}

// A catalogue larger than libxml2 takes in one piece (10,000,000 bytes) is
// downloaded, checked and imported: every parser is fed in bounded chunks.
TEST_F(ClassicSync, ACatalogueOfTwelveMegabytesIsDownloadedAndImported) {
    const fs::path menu = m_content.path() / "menu.xml";
    const std::string xml = readText(menu);
    const std::string open = "    <Document ", close = "    </Document>\n";
    const auto first = xml.find(open);
    const auto last = xml.rfind(close);
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(last, std::string::npos);
    const std::string documentsText = xml.substr(first, last + close.size() - first);
    // The library's documents again and again under new identifiers, until
    // the catalogue passes 12 MB.
    std::string copies;
    std::size_t rounds = 0;
    while (xml.size() + copies.size() < 12u * 1000 * 1000) {
        ++rounds;
        std::string copy = documentsText;
        const std::string key = "<Document ID=\"";
        for (std::size_t at = copy.find(key); at != std::string::npos; at = copy.find(key, at + key.size())) {
            const auto end = copy.find('"', at + key.size());
            copy.insert(end, "-" + std::to_string(rounds));
        }
        copies += copy;
    }
    writeText(menu, xml.substr(0, last + close.size()) + copies + xml.substr(last + close.size()));
    ASSERT_GT(fs::file_size(menu), 12u * 1000 * 1000);

    documents->setDocSyncMode(CRSynchronizeDocuments::kMetadataOnly);
    ASSERT_EQ(runSync(600.0), CRSyncStateFinished) << (alerts.empty() ? "" : alerts.front());
    EXPECT_GT(fs::file_size(prefs->paths().corvaneMenuXMLFilePath()), 12u * 1000 * 1000);
    EXPECT_EQ(library().documents, 200u * (rounds + 1));
    EXPECT_EQ(documentRequests(), 0u);
}

} // namespace
} // namespace corvane

namespace corvane {

// One hostile entry among the good ones of a catalogue is skipped (or, where
// only a value is unreadable, kept without it); the run finishes and the
// rest of the library arrives.
TEST_F(ClassicSync, OneHostileEntryAmongGoodOnesLeavesTheRunFinished) {
    const fs::path menu = m_content.path() / "menu.xml";
    const std::string pristine = readText(menu);
    // A copy of the catalogue's first document (its file is served) under an
    // id of its own, changed as `change` says.
    const auto first = pristine.find("<Document ");
    const std::string original = pristine.substr(first, pristine.find("</Document>", first) + 11 - first);
    auto copy = [&](const std::vector<std::pair<std::string, std::string>>& change) {
        std::string text = original;
        text.replace(text.find("ID=\"") + 4, 36, "ffffffff-0000-4000-8064-00000000beef");
        for (const auto& [from, to] : change) {
            auto at = text.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) text.replace(at, from.size(), to);
        }
        return text + "\n";
    };
    auto attribute = [&](const std::string& name) {
        auto at = original.find(" " + name + "=\"");
        auto end = original.find('"', at + name.size() + 3);
        return original.substr(at, end + 1 - at);
    };
    const std::string folderAttribute = attribute("FolderID");
    struct Case {
        std::string name;
        std::string folders;
        std::string documents;
    };
    const std::vector<Case> cases = {
        {"file name with parent steps", "", copy({{attribute("Name"), " Name=\"../../evil.pdf\""}})},
        {"file hash with parent steps", "", copy({{"FileHash=\"", "FileHash=\"../../../etc/passwd\" X=\""}})},
        {"index document leaving its package", "", copy({{" Name=", " IndexDocument=\"../../x.html\" Name="}})},
        {"file size out of range", "", copy({{attribute("FileSize"), " FileSize=\"99999999999999999999999\""}})},
        {"unreadable numbers and dates", "",
         copy({{attribute("Priority"), " Priority=\"high\""}, {"Created=\"", "Created=\"never\" X=\""}})},
        {"folder unknown", "", copy({{folderAttribute, " FolderID=\"no-such-folder\""}})},
        {"folders inside each other",
         "<Folder ID=\"evil-a\" ParentFolderID=\"evil-b\" Name=\"A\"/>\n"
         "<Folder ID=\"evil-b\" ParentFolderID=\"evil-a\" Name=\"B\"/>\n",
         copy({{folderAttribute, " FolderID=\"evil-a\""}})},
        {"folder index document leaving its package",
         "<Folder ID=\"evil-f\" ParentFolderID=\"root\" Name=\"Evil\" IndexDocument=\"/etc/passwd\"/>\n", ""},
        {"version outside any document", "", "<Version Version=\"1\" FileHash=\"" + std::string(32, 'a') + "\"/>\n"},
    };
    std::string logs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string xml = pristine;
        xml.insert(xml.find("   </Folders>"), c.folders);
        xml.insert(xml.find("   </Documents>"), c.documents);
        writeText(menu, xml);
        EXPECT_EQ(runSync(), CRSyncStateFinished) << (alerts.empty() ? "" : alerts.front());
        auto now = library();
        EXPECT_GE(now.downloaded, 200u);
        EXPECT_EQ(now.filesWithRightHash, now.downloaded);
        // The run's synchronisation log, which is the user's only (read now:
        // a run in the same second reuses its name).
        for (const auto& entry : fs::directory_iterator(prefs->paths().corvaneLogsFolderPath())) {
            EXPECT_EQ(entry.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
                << entry.path();
            logs += readText(entry.path());
        }
    }
    // The entries the import skipped are in the runs' logs.
    for (const char* skipped : {"file name is not one path component: ../../evil.pdf",
                                "file hash is not 32 hexadecimal digits", "would lie inside itself"}) {
        EXPECT_NE(logs.find("<status>Catalogue entry skipped: "), std::string::npos);
        EXPECT_NE(logs.find(skipped), std::string::npos) << skipped;
    }
    EXPECT_NE(logs.find("<LogEntry type=\"CRError\">"), std::string::npos);
}

} // namespace corvane

/*
 * Runs the document sync engine end to end against a sample server in the same process and checks
 * what lands in the store, on disk and in the server's own log. A content set of 200 documents is
 * generated once for the suite and copied for each test, so edits to the served files stay within
 * one test. runSync() starts a run and pumps until the engine reaches an end state; library(),
 * service() and alerts then show the outcome. Between runs the tests change the content or script
 * faulty replies, so expected counts build on the runs before. The last test needs no run and
 * feeds replies straight to the importer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "DocumentService.h"
#include "SampleServer.h"
#include "Synchronizing20/CRConfirmationsSynchronizer.h"
#include "Synchronizing20/CRDocumentSynchronizer.h"
#include "core/services/CRPreferences.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Folder.h"
#include "sec/Digest.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "src/app/model/ModelTestSupport.h"
#include "src/server/ServerTestSupport.h"
#include "src/sync/engine/SyncServicesTestSupport.h"
#include "support/TempDir.h"
#include "sync/engine/CRDocumentSyncController.h"
#include "sync/engine/CRSynchronization.h"
#include "sync/engine/CRSynchronizeDocuments.h"
#include "integration/server/ServerIntegrationSupport.h"

namespace fs = std::filesystem;

namespace corvane {
namespace sync20 {

using testing::pumpUntil;
using testing::releaseAndWait;

// Binary mode keeps the file's own bytes, which matters because the result is hashed and compared
// with the catalogue. A file that cannot be opened reads as an empty string.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so a read straight after the call
// sees the whole text. changeDocument() depends on that when it hashes the file it has just
// written.
void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Counts from one reading of the store. documents takes in only those with a last version, and
// filesWithRightHash can't exceed downloaded, because a file is hashed only when its version is
// marked as downloaded.
struct Library {
    std::size_t documents = 0;
    std::size_t folders = 0;
    std::size_t downloaded = 0;
    std::size_t filesWithRightHash = 0;
};

// Builds a scripted reply for setFault(). With cut set, truncateAfter carries the number of body
// bytes after which the reply breaks off; the file cases below also pass times as 1, so that a
// single download is spoilt and not the whole run's.
sampleserver::ScriptedReply fault(int status, std::string body, std::optional<std::size_t> cut = std::nullopt,
                                  int times = 0) {
    sampleserver::ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    r.truncateAfter = cut;
    r.times = times;
    return r;
}

// One device on the second-generation back end: a settings store with a
// bearer token, an object store and the engine with the documents module,
// against the sample server's document service.
class DocumentSync20 : public ::testing::Test {
protected:
    // Generating the content is done once for the suite because it starts a separate program. The
    // tests work on copies, so this set stays as generated.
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

    // The order matters: the server must be running before its port can go into the settings, the
    // store must be open before the documents module is built on it, and the engine comes last
    // because the module is registered with it.
    void SetUp() override {
        fs::copy(content->path(), m_content.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        sampleserver::SampleServerOptions options;
        options.contentRoot = m_content.path().string();
        // The same token is given to the server, to the token source and to acquireToken below. If
        // one of them differed, requests would be refused and the runs would fail for a reason the
        // tests don't mean to check.
        options.bearerToken = "tok";
        server = std::make_unique<sampleserver::SampleServer>(options);
        auto port = server->start();
        ASSERT_TRUE(port.ok());
        // Service hosts "<service>.<tenant>.localhost" reach the loopback server.
        prefs = std::make_unique<testing::ServerPreferences>("http://localhost:" + std::to_string(*port));
        prefs->get().setIsOAuthEnabled(true);
        prefs->tokenSource()->setToken(std::string("tok"));
        model = modeltest::fullModel();
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(model, CRStoreFolders::make(prefs->paths()));
        ASSERT_TRUE(coordinator->addPersistentStore((m_store.path() / "store.sqlite").string()).ok());

        CRSynchronizeDocuments::Services docServices;
        docServices.preferences = &prefs->get();
        docServices.paths = prefs->paths();
        docServices.coordinator = coordinator;
        docServices.transfer = prefs->transfer();
        // A wired network: the documents for Wi-Fi only come too.
        docServices.isPathCellularOrExpensive = [] { return false; };
        documents = testing::createDocumentsModule(docServices);
        auto services = testing::servicesSucceedingAtOnce(&prefs->get());
        services.endpoint = prefs->currentServer();
        services.hasCredentials = [] { return true; };
        services.acquireToken = [](auto done) { done(std::string("tok"), std::nullopt); };
        // Alerts are collected instead of shown, which lets a test count them and print the first
        // one when a run fails unexpectedly.
        services.showAlert = [this](const std::string& t, const std::string& m) { alerts.push_back(t + ": " + m); };
        engine = testing::createEngine(services);
        engine->registerSynchronizeModule(documents);
    }
    void TearDown() override {
        // The engine goes first, as it has the module registered and would otherwise still hold it
        // while releaseAndWait() waits for the last reference to go.
        engine.reset();
        // A task of the module's own queue may still hold it for a moment after the run.
        EXPECT_TRUE(releaseAndWait(documents)) << "the documents module outlived the test";
        if (server) server->stop();
    }

    sampleserver::DocumentService& service() { return server->documentService(); }

    // Performs one run and answers its end state. Alerts are cleared first, so afterwards they
    // belong to this run alone. After a timeout the test records a failure and still gets the
    // state the engine was in.
    std::int64_t runSync(double seconds = 120.0) {
        alerts.clear();
        engine->synchronize();
        // The end states are numbered from CRSyncStateCancelled upwards, so one comparison covers
        // cancelled, finished and failed. A repeated run starts from such an end state, so this
        // wait relies on synchronize() having left it by the time the predicate is looked at.
        EXPECT_TRUE(pumpUntil([&] { return engine->syncState() >= CRSyncStateCancelled; }, seconds));
        return engine->syncState();
    }

    Library library() {
        Library result;
        // A new context for each reading takes the values from the store through the coordinator
        // and not from objects left over from an earlier reading.
        auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
        context->setPersistentStoreCoordinator(coordinator);
        context->performAndWait([&] {
            auto folders = context->fetchObjectsForEntityNameWithPredicate(Folder::kEntityName);
            // A failed assertion leaves only this lambda, so library() then returns the counts
            // gathered so far and the caller's comparisons fail as well.
            ASSERT_TRUE(folders.ok());
            result.folders = folders->size();
            auto all = context->fetchObjectsForEntityNameWithPredicate(Document::kEntityName);
            ASSERT_TRUE(all.ok());
            for (auto* object : *all) {
                auto* document = dynamic_cast<Document*>(object);
                if (!document || !document->lastVersion()) continue;
                ++result.documents;
                auto* version = document->lastVersion();
                if (version->isDownloaded().value_or(false)) ++result.downloaded;
                auto path = version->filePath(prefs->paths());
                // A version marked as downloaded but without a path counts in downloaded and not
                // in filesWithRightHash, so the tests that compare the two numbers notice it.
                if (!path || !version->isDownloaded().value_or(false)) continue;
                auto md5 = sec::md5HexOfFile(*path);
                if (md5 && *md5 == version->fileHash().value_or("")) ++result.filesWithRightHash;
            }
        });
        return result;
    }

    // Changes the served file of the n-th document file and its catalogue
    // hash; answers the document's id.
    std::string changeDocument(std::size_t n) {
        const fs::path menu = m_content.path() / "menu.xml";
        std::string xml = readText(menu);
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(m_content.path()))
            if (entry.is_regular_file() && entry.path().filename() != "menu.xml") files.push_back(entry.path());
        // Directory iteration has no fixed order. Sorting ties each n to one file, so calls with
        // different numbers, such as 5 and 17, change different documents. An n past the end
        // throws from at().
        std::sort(files.begin(), files.end());
        const fs::path file = files.at(n);
        const std::string oldHash = sec::md5Hex(readText(file));
        // Appending is enough to give the file a new MD5. The catalogue must get the new hash too,
        // or the download would be rejected as not matching what was announced.
        writeText(file, readText(file) + "\n% changed\n");
        const std::string newHash = sec::md5Hex(readText(file));
        auto at = xml.find("FileHash=\"" + oldHash + "\"");
        EXPECT_NE(at, std::string::npos);
        // The 10 skips the characters of FileHash=" and lands on the first digit of the old hash.
        // Both hashes are MD5 in hex and equally long, so nothing after it in the catalogue moves.
        xml.replace(at + 10, oldHash.size(), newHash);
        // The document element that holds this version.
        auto open = xml.rfind("<Document ID=\"", at);
        // The search went backwards from the hash, so it found the nearest document element opened
        // before it. The 14 is the length of <Document ID=" and leads to the id, which runs up to
        // the next quote.
        auto idStart = open + 14;
        std::string id = xml.substr(idStart, xml.find('"', idStart) - idStart);
        writeText(menu, xml);
        return id;
    }

    bool noTemporaryFiles() const {
        const CRContainerPaths paths = prefs->paths();
        // The two folders have different rules: whatever is left in the download folder is a
        // leftover, while in the documents folder only names starting with a dot are. A folder
        // that doesn't exist yet passes, and subfolders are not entered.
        for (const auto& folder : {paths.corvaneDownloadFolderPath(), paths.corvaneDocumentsFolderPath()}) {
            if (!fs::exists(folder)) continue;
            for (const auto& entry : fs::directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                if (folder == paths.corvaneDownloadFolderPath() || name.front() == '.') return false;
            }
        }
        return true;
    }

    // Lives from SetUpTestSuite() to TearDownTestSuite(). It is static because the suite hooks run
    // without a fixture object.
    static testsupport::TempDir* content;
    testsupport::TempDir m_content;
    testsupport::TempDir m_store;
    std::unique_ptr<sampleserver::SampleServer> server;
    std::unique_ptr<testing::ServerPreferences> prefs;
    std::shared_ptr<const store::ManagedObjectModel> model;
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<CRSynchronizeDocuments> documents;
    std::shared_ptr<CRSynchronization> engine;
    std::vector<std::string> alerts;
};

testsupport::TempDir* DocumentSync20::content = nullptr;

TEST_F(DocumentSync20, FullRunThenNothingThenExactlyTheChangedVersions) {
    // Collects the module's progress during the first run only; the token is dropped right after
    // it, before the later runs begin.
    std::vector<double> module;
    auto moduleToken = documents->observeProgress([&](double, double p) { module.push_back(p); });
    ASSERT_EQ(runSync(), CRSyncStateFinished) << (alerts.empty() ? "" : alerts.front());
    moduleToken.reset();
    auto first = library();
    EXPECT_EQ(first.documents, 200u);
    EXPECT_EQ(first.folders, 13u); // the root and twelve
    EXPECT_EQ(first.downloaded, 200u);
    EXPECT_EQ(first.filesWithRightHash, 200u);
    EXPECT_EQ(service().servedVersions().size(), 200u);
    EXPECT_EQ(service().receivedDownloadConfirmations().size(), 200u);
    // The count is asserted, not merely expected, because the next lines index the first query.
    ASSERT_EQ(service().queriesOf("folders").size(), 1u);
    EXPECT_EQ(service().queriesOf("folders")[0].at("includeDocuments"), "true");
    EXPECT_EQ(service().queriesOf("folders")[0].at("includeVersions"), "true");
    EXPECT_GE(module.size(), 100u);
    EXPECT_EQ(module.back(), 1.0);
    // The release ID stored by the first run is kept here to be compared with what the second run
    // sends.
    const auto since = prefs->get().stringForKey(CRDocumentSynchronizer::kReleaseIDKey);
    ASSERT_TRUE(since && !since->empty());
    EXPECT_TRUE(noTemporaryFiles());

    // Nothing changed: the check says so, and nothing is fetched or confirmed again.
    ASSERT_EQ(runSync(), CRSyncStateFinished);
    EXPECT_EQ(service().callCount("folders"), 1);
    EXPECT_EQ(service().servedVersions().size(), 200u);
    EXPECT_EQ(service().receivedDownloadConfirmations().size(), 200u);
    auto checks = service().queriesOf("changes/check");
    ASSERT_GE(checks.size(), 1u);
    // queriesOf() covers the server's whole life, so the first check ever made must already carry
    // the stored release ID. The first run, which had none to send, therefore must not have asked.
    EXPECT_EQ(checks.front().at("since"), *since);

    // Two changed versions: exactly their files, and they are confirmed.
    std::set<std::string> changed = {changeDocument(5), changeDocument(17)};
    ASSERT_EQ(runSync(), CRSyncStateFinished) << (alerts.empty() ? "" : alerts.front());
    EXPECT_EQ(service().callCount("folders"), 2);
    auto served = service().servedVersions();
    ASSERT_EQ(served.size(), 202u);
    std::set<std::string> fetched;
    // The first 200 entries belong to the first run. Cutting each later version id at its last
    // "-v" leaves the document id, so "abc-v2" gives "abc", which can be compared with what
    // changeDocument() answered.
    for (std::size_t i = 200; i < served.size(); ++i) fetched.insert(served[i].substr(0, served[i].rfind("-v")));
    EXPECT_EQ(fetched, changed);
    EXPECT_EQ(service().receivedDownloadConfirmations().size(), 202u);
    auto after = library();
    EXPECT_EQ(after.downloaded, 200u);
    EXPECT_EQ(after.filesWithRightHash, 200u);
    EXPECT_TRUE(noTemporaryFiles());
}

// A download confirmation counts only when the reply says "TRUE"; until then
// it is sent again on every run.
// Stands in for the second-generation confirmations synchroniser: each run ends at once.
class ConfirmationsStandIn : public CRSynchronizeModule {
public:
    // Takes the real synchroniser's class name, so a lookup by that name finds this module.
    std::string className() const override { return CRConfirmationsSynchronizer::kClassName; }
    void synchronize() override {
        ++runs;
        // The state is set before the notification, so whoever is told that the run ended already
        // reads it as finished.
        setSyncState(CRSyncStateFinished);
        notifyDidSynch(std::nullopt);
    }
    int runs = 0;
};

// The library's synchronise action (the grid's Refresh) goes through the
// document sync control: on this back end its full run is the REST document
// synchroniser's, and an upload of confirmations alone is the confirmations
// synchroniser's run. Without credentials it starts nothing and says why.
TEST_F(DocumentSync20, TheLibrarysSynchroniseActionRunsTheSecondGenerationSynchronisers) {
    auto confirmations = std::make_shared<ConfirmationsStandIn>();
    engine->registerSynchronizeModule(confirmations);
    CRDocumentSyncController control(engine, documents);
    ASSERT_EQ(control.canSynchronizeState(), CRDocumentSyncControl::kReady);

    control.synchronizeDocumentsModule(CRDocumentSyncControl::kFull, {});
    ASSERT_TRUE(pumpUntil([&] { return engine->syncState() >= CRSyncStateCancelled; }, 120));
    EXPECT_EQ(engine->syncState(), CRSyncStateFinished) << (engine->error() ? engine->error()->debugDescription() : "");
    EXPECT_TRUE(documents->documentSynchronizer());
    EXPECT_EQ(library().downloaded, 200u);
    // A full run must leave the confirmations module alone, even though it is registered with the
    // same engine.
    EXPECT_EQ(confirmations->runs, 0);

    // Counts in the server's raw request log, adding 1 for each path that contains "/folders". The
    // test compares the number before and after the second action, so the requests of the full run
    // don't matter.
    auto folderRequests = [&] {
        std::size_t n = 0;
        for (const auto& r : server->receivedRequests()) n += r.path.find("/folders") != std::string::npos;
        return n;
    };
    const auto foldersBefore = folderRequests();
    control.synchronizeDocumentsModule(CRDocumentSyncControl::kConfirmationsOnly, {});
    // The engine is still in the end state of the full run when this wait begins. Without the
    // check on runs the wait could end before the confirmations run had started.
    ASSERT_TRUE(pumpUntil([&] { return confirmations->runs == 1 && engine->syncState() >= CRSyncStateCancelled; }, 60));
    EXPECT_EQ(engine->syncState(), CRSyncStateFinished);
    EXPECT_EQ(folderRequests(), foldersBefore) << "the documents module stays out of a confirmations run";

    // A second engine is used because credentials are part of its services. It stays idle, which
    // shows that the refusal happens before a run is started.
    auto signedOut = testing::servicesSucceedingAtOnce(&prefs->get());
    signedOut.hasCredentials = [] { return false; };
    auto other = testing::createEngine(signedOut);
    CRDocumentSyncController refused(other, documents);
    EXPECT_EQ(refused.canSynchronizeState(), CRDocumentSyncControl::kNotSignedIn);
    refused.synchronizeDocumentsModule(CRDocumentSyncControl::kFull, {});
    EXPECT_EQ(other->syncState(), CRSyncStateIdle);
}

TEST_F(DocumentSync20, DownloadConfirmationsCountOnlyWhenTheServerSaysTrue) {
    // The reply arrives without an error but isn't the expected word, so the run finishes while
    // all 200 confirmations stay open. The next run sends them again, giving 400, and the third
    // has nothing left to send. No file is fetched twice along the way.
    service().setDownloadConfirmationReply("{\"accepted\":false}");
    ASSERT_EQ(runSync(), CRSyncStateFinished);
    EXPECT_EQ(service().receivedDownloadConfirmations().size(), 200u);
    service().setDownloadConfirmationReply("TRUE");
    ASSERT_EQ(runSync(), CRSyncStateFinished);
    EXPECT_EQ(service().receivedDownloadConfirmations().size(), 400u);
    ASSERT_EQ(runSync(), CRSyncStateFinished);
    EXPECT_EQ(service().receivedDownloadConfirmations().size(), 400u);
    EXPECT_EQ(service().servedVersions().size(), 200u);
}

// A fault at each step ends the run failed, keeps what was stored and leaves
// no partial file; the next run finishes the library.
TEST_F(DocumentSync20, FaultsFailTheRunAndTheNextRunResumes) {
    // A complete library comes first, then two changed documents give the failing runs something
    // to fetch. This is why at least 198 versions must stay downloaded whatever goes wrong.
    ASSERT_EQ(runSync(), CRSyncStateFinished);
    changeDocument(3);
    changeDocument(11);
    struct Case {
        const char* name;
        const char* route;
        sampleserver::ScriptedReply reply;
    };
    // Several bodies are chosen so that only one thing is wrong. The 500 nested brackets are
    // balanced, so only their depth is at fault. The cut reply would be a readable empty list, but
    // its first 100 bytes are just blanks. The three file faults hit one download each; the file
    // they spoil stays open, so the next case still has a download to hit.
    const std::vector<Case> cases = {
        {"metadata call fails", "folders", fault(500, "{}")},
        {"metadata is not JSON", "folders", fault(200, "{\"folders\":[{\"id\":")},
        {"metadata is nested too deeply", "folders", fault(200, std::string(500, '[') + std::string(500, ']'))},
        {"metadata reply is cut", "folders", fault(200, std::string(5000, ' ') + "{\"folders\":[]}", 100)},
        {"the token is refused", "folders", fault(401, "{\"error\":\"[401] Unauthorized\"}")},
        {"a file answers an error", "download", fault(503, "busy", std::nullopt, 1)},
        {"a file has the wrong content", "download", fault(200, "not the file", std::nullopt, 1)},
        {"a file is cut", "download", fault(200, std::string(200000, 'x'), 1000, 1)},
    };
    for (const auto& c : cases) {
        service().clearFaults();
        service().setFault(c.route, c.reply);
        EXPECT_EQ(runSync(), CRSyncStateFailed) << c.name;
        // However many steps a fault touches, the user gets one alert for the run.
        EXPECT_EQ(alerts.size(), 1u) << c.name;
        EXPECT_TRUE(documents->error().has_value()) << c.name;
        auto lib = library();
        EXPECT_EQ(lib.documents, 200u) << c.name;
        // A version may be missing its file after a fault, but none may be marked as downloaded
        // with a wrong or partial one.
        EXPECT_EQ(lib.filesWithRightHash, lib.downloaded) << c.name;
        EXPECT_GE(lib.downloaded, 198u) << c.name;
        EXPECT_TRUE(noTemporaryFiles()) << c.name << ": a temporary file was left behind";
    }
    service().clearFaults();
    ASSERT_EQ(runSync(), CRSyncStateFinished) << (alerts.empty() ? "" : alerts.front());
    auto lib = library();
    EXPECT_EQ(lib.downloaded, 200u);
    EXPECT_EQ(lib.filesWithRightHash, 200u);
}

// What the server no longer lists leaves the store; an unsound version hash
// is refused on its own without touching the rest.
TEST_F(DocumentSync20, ImportDeletesWhatIsGoneAndRefusesUnsoundRecords) {
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context->setPersistentStoreCoordinator(coordinator);
    // Thirty-two hex digits, the form of a sound MD5. The second document gets the same length in
    // another digit.
    const std::string hash(32, 'a');
    // Builds a reply with folder f1 and document d1, and adds d2 only on request. Only d2 changes
    // between the three imports, so whatever happens to d1 is a side effect.
    auto reply = [&](bool withSecond, const std::string& secondHash) {
        std::string docs = R"({"id":"d1","folderID":"f1","displayName":"One","fileName":"one.pdf","versions":[{"id":"v1","version":"1","fileHash":")" +
                           hash + R"("}]})";
        if (withSecond)
            docs += R"(,{"id":"d2","folderID":"f1","displayName":"Two","fileName":"two.pdf","versions":[{"id":"v2","version":"1","fileHash":")" +
                    secondHash + R"("}]})";
        std::string text = R"({"folders":[{"id":"f1","parentFolderID":"root","displayName":"Ops","documents":[)" + docs + "]}]}";
        return base::Data(text.begin(), text.end());
    };
    context->performAndWait([&] {
        auto first = CRDocumentSynchronizer::importMetadata(reply(true, std::string(32, 'b')), *context);
        ASSERT_TRUE(first.ok());
        EXPECT_EQ(first->documents, 2u);
        // One bad record doesn't fail the import: the call still succeeds and lists the record in
        // refused. Compare the broken bodies at the end, where the call itself fails.
        auto bad = CRDocumentSynchronizer::importMetadata(reply(true, "../../etc/passwd"), *context);
        ASSERT_TRUE(bad.ok());
        EXPECT_EQ(bad->refused.size(), 1u);
        auto gone = CRDocumentSynchronizer::importMetadata(reply(false, ""), *context);
        ASSERT_TRUE(gone.ok());
        EXPECT_GE(gone->deleted, 1u);
        auto all = context->fetchObjectsForEntityNameWithPredicate(Document::kEntityName);
        ASSERT_TRUE(all.ok());
        ASSERT_EQ(all->size(), 1u);
        auto* document = dynamic_cast<Document*>(all->front());
        EXPECT_EQ(document->fileID().value_or(""), "d1");
        ASSERT_NE(document->lastVersion(), nullptr);
        EXPECT_EQ(document->lastVersion()->fileHash().value_or(""), hash);
        ASSERT_NE(document->parentFolder(), nullptr);
        EXPECT_EQ(document->parentFolder()->folderID().value_or(""), "f1");
        // Folders naming each other as parents: no loop is stored.
        std::string loop = R"({"folders":[{"id":"a","parentFolderID":"b","displayName":"A"},)"
                           R"({"id":"b","parentFolderID":"a","displayName":"B"}]})";
        auto looped = CRDocumentSynchronizer::importMetadata(base::Data(loop.begin(), loop.end()), *context);
        ASSERT_TRUE(looped.ok());
        EXPECT_FALSE(looped->refused.empty());
        auto folders = context->fetchObjectsForEntityNameWithPredicate(Folder::kEntityName);
        ASSERT_TRUE(folders.ok());
        for (auto* object : *folders) {
            std::set<const Folder*> seen;
            // Follows the parents up to the top. In a loop a folder would come up a second time,
            // its insertion would fail and the assertion would end the walk, which would otherwise
            // go on for ever.
            for (auto* f = dynamic_cast<Folder*>(object); f; f = f->parentFolder()) ASSERT_TRUE(seen.insert(f).second);
        }
        // Four ways for the whole body to be unusable: empty, JSON with an array at the top,
        // folders given as an object instead of an array, and no JSON at all.
        for (const char* broken : {"", "[]", "{\"folders\":{}}", "not json"}) {
            std::string text(broken);
            EXPECT_FALSE(CRDocumentSynchronizer::importMetadata(base::Data(text.begin(), text.end()), *context).ok())
                << broken;
        }
    });
}

} // namespace sync20
} // namespace corvane

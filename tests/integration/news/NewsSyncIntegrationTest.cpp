#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "NewsService.h"
#include "SampleServer.h"
#include "core/services/CRPreferences.h"
#include "documents/model/CRPathSafety.h"
#include "integration/ModuleSyncSupport.h"
#include "news/model/CRNews.h"
#include "news/model/CRNewsVersion.h"
#include "news/model/Message.h"
#include "news/model/MessageAttachment.h"
#include "news/sync/CRNewsSynchronizer.h"
#include "news/sync/CRStatusMessagesSynchronizer.h"
#include "sec/Digest.h"
#include "server/CRCurrentServer.h"
#include "server/CRServerStatus.h"
#include "src/app/model/ModelTestSupport.h"
#include "src/sync/engine/SyncTestSupport.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

using json = nlohmann::json;

constexpr const char* kWorkerContainer = "CORVANE_NEWS_WORKER_CONTAINER";
constexpr const char* kWorkerServer = "CORVANE_NEWS_WORKER_SERVER";
constexpr std::size_t kNews = 50;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

using testing::scriptedReply;

// One device: its container, settings, store and news synchroniser, against
// `server` on either back end.
class Device : public testing::DeviceSettings {
public:
    Device(const fs::path& container, const std::string& server, bool secondGeneration,
           std::optional<std::string> backendVersion = std::nullopt)
        : DeviceSettings(container, server, secondGeneration, std::move(backendVersion)) {
        prefs->setUser(std::string("pilot"));
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(modeltest::fullModel());
        EXPECT_TRUE(coordinator->addPersistentStore((container / "store.sqlite").string()).ok());
        CRNewsSynchronizer::Services services;
        services.preferences = prefs.get();
        services.paths = paths();
        services.coordinator = coordinator;
        services.transfer = transfer();
        auto made = CRNewsSynchronizer::create(std::move(services));
        EXPECT_TRUE(made.ok());
        if (made.ok()) sync = *made;
        sync->setCredentialsCheck([] { return true; });
        ends = std::make_shared<testing::RunEnds>();
        sync->setDelegate(ends);
    }

    // The synchroniser watches the settings: it goes before them. A run's
    // end is heard on the main thread while the network's thread may still
    // hold the synchroniser in the reply's completion it is leaving; the last
    // hold can go there a moment later, and the synchroniser's end then
    // reads the settings. So they go once it has gone.
    ~Device() {
        untilGone(std::move(sync));
        prefs.reset();
    }

    // Lets go of `module` and waits until no work under way holds it.
    template <class Module>
    static void untilGone(std::shared_ptr<Module> module) {
        std::weak_ptr<Module> gone = module;
        module.reset();
        EXPECT_TRUE(testing::pumpUntil([&] { return gone.expired(); }, 30)) << "a synchroniser outlived its device";
    }

    std::int64_t run(double seconds = 120.0) { return testing::runToEnd(*sync, *ends, seconds); }

    struct Item {
        std::string title, content, hash, fileName;
        bool downloaded = false;
    };
    std::map<std::string, Item> items() {
        std::map<std::string, Item> out;
        auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
        context->setPersistentStoreCoordinator(coordinator);
        context->performAndWait([&] {
            auto all = context->fetchObjectsForEntityNameWithPredicate(CRNews::kEntityName);
            if (!all.ok()) return;
            for (auto* object : *all) {
                auto* news = dynamic_cast<CRNews*>(object);
                Item item;
                item.title = news->title().value_or("");
                item.content = news->content().value_or("");
                if (auto* version = news->lastVersion()) {
                    item.hash = version->fileHash().value_or("");
                    item.fileName = version->fileName().value_or("");
                    item.downloaded = version->downloadedAt().has_value();
                }
                out[news->newsEntryID().value_or("")] = item;
            }
        });
        return out;
    }
    // Regular files of the news folder (temporary ones included).
    std::set<std::string> files() const {
        std::set<std::string> out;
        std::error_code ec;
        for (fs::directory_iterator it(paths().corvaneNewsFolderPath(), ec), end; !ec && it != end;
             it.increment(ec))
            out.insert(it->path().filename().string());
        return out;
    }
    std::string releaseID() { return prefs->stringForKey(CRNewsSynchronizer::kReleaseIDKey).value_or(""); }

    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<CRNewsSynchronizer> sync;
    std::shared_ptr<testing::RunEnds> ends;
};

// The generated news (50 items with HTML, PDF and PNG files) on the sample server.
class NewsSync : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        generated = new testsupport::TempDir();
        const std::string command = std::string(CORVANE_CONTENT_GENERATOR) + " --out " +
                                    generated->path().string() + " --documents 0 --folders 1 --pages 1 --news " +
                                    std::to_string(kNews) + " > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    static void TearDownTestSuite() {
        delete generated;
        generated = nullptr;
    }

    void SetUp() override {
        fs::copy(generated->path(), m_content.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        auto started = testing::LoopbackServer::start(m_content.path(), "pilot");
        server = std::move(started.server);
        url = started.url;
        ASSERT_FALSE(url.empty());
    }
    void TearDown() override {
        device.reset();
        if (server) server->stop();
    }

    Device& makeDevice(bool secondGeneration = true, std::optional<std::string> backendVersion = std::nullopt) {
        // The last device and its work end first: a device sets the process's
        // container paths, which that work may still be reading.
        device.reset();
        device = std::make_unique<Device>(m_scratch.path() / "container", url, secondGeneration, backendVersion);
        return *device;
    }
    sampleserver::NewsService& service() { return server->newsService(); }
    fs::path newsList() const { return m_content.path() / "news" / "news.json"; }
    json list() const { return json::parse(readText(newsList())); }
    // Writes the list anew; its time moves past every release id given so far.
    void setList(const json& value) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        writeText(newsList(), value.dump(2));
    }
    // The "prod" versions' stored names, as the device names them.
    std::set<std::string> expectedFiles() const {
        std::set<std::string> out;
        const json current = list();
        for (const auto& n : current["news"])
            for (const auto& v : n["versions"])
                if (v["state"] == "prod")
                    if (auto name = CRNewsSynchronizer::storedFileName(v["file_hash"], v["file_name"])) out.insert(*name);
        return out;
    }

    static testsupport::TempDir* generated;
    testsupport::TempDir m_content;
    testsupport::TempDir m_scratch;
    std::unique_ptr<sampleserver::SampleServer> server;
    std::unique_ptr<Device> device;
    std::string url;
};

testsupport::TempDir* NewsSync::generated = nullptr;

TEST_F(NewsSync, AFullRunThenARunThatDownloadsNothingThenOnlyTheChange) {
    auto& d = makeDevice();
    ASSERT_EQ(d.run(), CRSyncStateFinished) << d.ends->describe();
    EXPECT_FALSE(d.ends->lastError());
    auto queries = service().queriesOf("news");
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0]["state"], "prod");
    EXPECT_EQ(queries[0]["includeVersions"], "true");
    auto items = d.items();
    ASSERT_EQ(items.size(), kNews);
    EXPECT_EQ(d.files(), expectedFiles());
    std::size_t html = 0;
    for (const auto& [id, item] : items) {
        EXPECT_TRUE(item.downloaded) << item.title;
        // The text of an HTML file is the item's text; pictures and PDF are not text.
        if (item.fileName.ends_with(".html")) {
            ++html;
            EXPECT_NE(item.content.find("<h1>"), std::string::npos) << item.title;
        } else {
            EXPECT_TRUE(item.content.empty()) << item.title;
        }
    }
    EXPECT_GT(html, 0u);
    EXPECT_EQ(service().downloads().size(), kNews);
    const std::string firstRelease = d.releaseID();
    EXPECT_FALSE(firstRelease.empty());

    // Nothing changed: the list is not asked for again and no file comes.
    EXPECT_EQ(d.run(), CRSyncStateFinished);
    EXPECT_EQ(service().callCount("news"), 1);
    EXPECT_EQ(service().downloads().size(), kNews);

    // One item gets a new file: only that file comes, and the old one goes.
    auto changed = list();
    auto& version = changed["news"][3]["versions"][0];
    const std::string newText = "<html><body><h1>Changed news</h1></body></html>";
    const std::string versionID = version["guid"];
    const std::string oldName = *CRNewsSynchronizer::storedFileName(version["file_hash"], version["file_name"]);
    writeText(m_content.path() / "news" / "files" / versionID, newText);
    version["file_hash"] = sec::md5Hex(std::string_view(newText));
    version["file_mimeType"] = "text/html";
    version["file_name"] = "changed.html";
    setList(changed);
    EXPECT_EQ(d.run(), CRSyncStateFinished);
    EXPECT_EQ(service().callCount("news"), 2);
    auto downloads = service().downloads();
    ASSERT_EQ(downloads.size(), kNews + 1);
    EXPECT_EQ(downloads.back(), versionID);
    EXPECT_EQ(d.items()[changed["news"][3]["guid"]].content, newText);
    EXPECT_EQ(d.files(), expectedFiles());
    EXPECT_FALSE(d.files().count(oldName));
    EXPECT_GT(d.releaseID(), firstRelease);
}

TEST_F(NewsSync, ATestingDeviceAsksForBothStatesAndTakesTheNewestVersion) {
    auto& d = makeDevice();
    d.prefs->setBoolForKey(true, "testing_productive_preference");
    ASSERT_TRUE(d.prefs->isTesting());
    ASSERT_EQ(d.run(), CRSyncStateFinished);
    EXPECT_EQ(service().queriesOf("news").at(0)["state"], "test|prod");
    // Every fourth item has a newer "test" version, which a testing device shows.
    auto items = d.items();
    const json current = list();
    const auto& n = current["news"][3];
    EXPECT_EQ(items[n["guid"]].hash, n["versions"][1]["file_hash"]);
}

// Faults of the list, one by one: the run fails with its error, the stored
// news and their files stay, and the release id does not move on.
TEST_F(NewsSync, AListThatCannotBeReadChangesNothing) {
    struct Row {
        const char* name;
        std::string body;
        int status;
    };
    const Row rows[] = {
        {"not JSON", "<html>maintenance</html>", 200},
        {"no news key", R"({"items":[]})", 200},
        {"not an object", R"([1,2,3])", 200},
        {"too deep", std::string(200, '[') + std::string(200, ']'), 200},
        {"server error", R"({"error":"[500] down"})", 500},
    };
    auto& d = makeDevice();
    ASSERT_EQ(d.run(), CRSyncStateFinished);
    const auto before = d.items();
    const auto files = d.files();
    const std::string release = d.releaseID();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A changed list makes the device ask for it.
        setList(list());
        service().setFault("news", scriptedReply(row.status, row.body));
        EXPECT_EQ(d.run(), CRSyncStateFailed);
        EXPECT_TRUE(d.ends->lastError());
        EXPECT_EQ(d.items().size(), before.size());
        EXPECT_EQ(d.files(), files);
        EXPECT_EQ(d.releaseID(), release);
        service().clearFaults();
    }
    // The next good run goes through.
    EXPECT_EQ(d.run(), CRSyncStateFinished);
    EXPECT_GT(d.releaseID(), release);
}

TEST_F(NewsSync, ObjectsWithoutAStringGuidAreSkippedAndTheRestComes) {
    auto changed = list();
    const std::string numbered = changed["news"][0]["guid"];
    changed["news"][0]["guid"] = 17;
    changed["news"][1].erase("guid");
    changed["news"][2]["versions"][0]["guid"] = json::array();
    setList(changed);
    auto& d = makeDevice();
    EXPECT_EQ(d.run(), CRSyncStateFailed); // the item left without a version has nothing to download
    auto items = d.items();
    EXPECT_EQ(items.size(), kNews - 2);
    EXPECT_FALSE(items.count(numbered));
    EXPECT_FALSE(items.count("17"));
    const std::string third = changed["news"][2]["guid"];
    ASSERT_TRUE(items.count(third));
    EXPECT_TRUE(items[third].hash.empty());
    // Every other item has its file.
    std::size_t downloaded = 0;
    for (const auto& [id, item] : items) downloaded += item.downloaded;
    EXPECT_EQ(downloaded, kNews - 3);
}

TEST_F(NewsSync, ADigestMismatchFailsTheRunAndKeepsTheOldFile) {
    auto& d = makeDevice();
    ASSERT_EQ(d.run(), CRSyncStateFinished);
    auto changed = list();
    auto& version = changed["news"][0]["versions"][0];
    const std::string guid = changed["news"][0]["guid"];
    const std::string oldName = *CRNewsSynchronizer::storedFileName(version["file_hash"], version["file_name"]);
    const fs::path oldFile = fs::path(d.paths().corvaneNewsFolderPath()) / oldName;
    const std::string oldBytes = readText(oldFile);
    const std::string oldContent = d.items()[guid].content;
    // The list announces a file the server does not send.
    version["file_hash"] = sec::md5Hex(std::string_view("something else"));
    setList(changed);
    EXPECT_EQ(d.run(), CRSyncStateFailed);
    ASSERT_TRUE(d.ends->lastError());
    EXPECT_NE(d.ends->lastError()->failureReason().find("MD5 checksumError"), std::string::npos);
    EXPECT_EQ(readText(oldFile), oldBytes);
    EXPECT_EQ(d.items()[guid].content, oldContent);
    EXPECT_FALSE(d.items()[guid].downloaded);
    for (const auto& name : d.files()) EXPECT_FALSE(name.starts_with(".")) << name;
    // A first error stays the run's: the good downloads after it do not clear it.
    EXPECT_EQ(service().downloads().size(), kNews + 1);
}

TEST_F(NewsSync, AFileThatBreaksOffNeverReplacesTheStoredOne) {
    auto& d = makeDevice();
    ASSERT_EQ(d.run(), CRSyncStateFinished);
    const json current = list();
    const auto& first = current["news"][0]["versions"][0];
    const fs::path stored = fs::path(d.paths().corvaneNewsFolderPath()) /
                            *CRNewsSynchronizer::storedFileName(first["file_hash"], first["file_name"]);
    // The stored file went bad on the device; the server's reply breaks off.
    writeText(stored, "stale");
    auto cut = scriptedReply(200, std::string(4096, 'x'), "application/octet-stream");
    cut.truncateAfter = 100;
    service().setFault("news-download", cut);
    EXPECT_EQ(d.run(), CRSyncStateFailed);
    EXPECT_EQ(readText(stored), "stale");
    for (const auto& name : d.files()) EXPECT_FALSE(name.starts_with(".")) << name;
    service().clearFaults();
    EXPECT_EQ(d.run(), CRSyncStateFinished);
    EXPECT_EQ(sec::md5HexOfFile(stored).valueOr(""), first["file_hash"]);
}

TEST_F(NewsSync, HostileNamesStayInsideTheNewsFolder) {
    auto changed = list();
    changed["news"][0]["versions"][0]["file_name"] = "../x";
    changed["news"][1]["versions"][0]["file_name"] = "../../evil.sh/..";
    changed["news"][2]["versions"][0]["file_hash"] = "../../../etc/passwd";
    changed["news"][3]["guid"] = "../../news";
    setList(changed);
    auto& d = makeDevice();
    EXPECT_EQ(d.run(), CRSyncStateFailed); // the item with no valid digest
    EXPECT_FALSE(fs::exists(fs::path(d.paths().corvaneNewsFolderPath()).parent_path() / "x"));
    EXPECT_TRUE(d.files().count(changed["news"][0]["versions"][0]["file_hash"].get<std::string>()));
    for (const auto& name : d.files()) {
        EXPECT_TRUE(CRPathSafety::isSafePathComponent(name)) << name;
    }
    auto items = d.items();
    EXPECT_FALSE(items[changed["news"][2]["guid"]].downloaded);
    // An id that looks like a path is only an id: stored as it came, no file of its own.
    EXPECT_TRUE(items.count("../../news"));
}

TEST_F(NewsSync, StopCancelsTheDownloadsAndEndsTheRunAtOnce) {
    auto& d = makeDevice();
    server->setGlobalDelay(0.2);
    d.sync->activate();
    d.sync->synchronize();
    ASSERT_TRUE(testing::pumpUntil([&] { return !service().downloads().empty(); }, 60));
    d.sync->stop();
    EXPECT_EQ(d.sync->syncState(), CRSyncStateCancelled);
    EXPECT_EQ(d.ends->ends(), 1);
    const auto asked = service().downloads().size();
    testing::pumpUntil([] { return false; }, 1.5);
    // No late end, and the batch was cancelled well before its end.
    EXPECT_EQ(d.ends->ends(), 1);
    EXPECT_EQ(d.sync->syncState(), CRSyncStateCancelled);
    EXPECT_LT(service().downloads().size(), std::min(kNews, asked + 3));
    server->setGlobalDelay(0);
    EXPECT_EQ(d.run(), CRSyncStateFinished);
    EXPECT_EQ(d.files(), expectedFiles());
}

TEST_F(NewsSync, AStatusCheckBesideARunStoresEachItemOnce) {
    auto& d = makeDevice();
    // The status checker's own instance fetches the list while the run does.
    CRNewsSynchronizer::Services services;
    services.preferences = d.prefs.get();
    services.paths = d.paths();
    services.coordinator = d.coordinator;
    services.transfer.endpoint = d.currentServer();
    auto checker = CRNewsSynchronizer::create(services);
    ASSERT_TRUE(checker.ok());
    std::atomic<bool> checked = false;
    (*checker)->fetchMetadataWithProgressHandlerCompletionHandler(nullptr,
                                                                  [&](std::optional<base::Error>) { checked = true; });
    EXPECT_EQ(d.run(), CRSyncStateFinished);
    ASSERT_TRUE(testing::pumpUntil([&] { return checked.load(); }, 60));
    EXPECT_EQ(d.items().size(), kNews);
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context->setPersistentStoreCoordinator(d.coordinator);
    context->performAndWait([&] {
        auto all = context->fetchObjectsForEntityNameWithPredicate(CRNews::kEntityName);
        ASSERT_TRUE(all.ok());
        EXPECT_EQ(all->size(), kNews);
    });
    // The checker reads the device's settings until it has gone.
    Device::untilGone(std::move(*checker));
}

TEST_F(NewsSync, TheChangeCheckReplySetsTheNewsFlag) {
    auto& d = makeDevice();
    const struct {
        const char* name;
        std::optional<std::string> body;
        std::int64_t before, after;
    } rows[] = {
        {"true", std::string("true"), 0, 1},
        {"false", std::string("false"), 1, 0},
        {"upper case", std::string("TRUE"), 0, 0},
        {"empty", std::string(""), 1, 1},
        {"no reply", std::nullopt, 1, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CRServerStatus status;
        status.newContentNewsTicker = row.before;
        std::optional<base::Data> data;
        if (row.body) data = base::Data(row.body->begin(), row.body->end());
        d.sync->handleCheckChangesResponseDataWithServerStatus(data, status);
        EXPECT_EQ(status.newContentNewsTicker, row.after);
    }
    // The check asks the identity host since the kept release id.
    ASSERT_EQ(d.run(), CRSyncStateFinished);
    auto request = d.sync->createCheckChangesRequest("tok");
    ASSERT_TRUE(request);
    EXPECT_NE(request->url().find("identity."), std::string::npos);
    EXPECT_NE(request->url().find("since="), std::string::npos);
}

// ---- status messages

TEST_F(NewsSync, StatusMessagesAreStoredOncePerIdAndFollowTheServersList) {
    auto& d = makeDevice();
    CRStatusMessagesSynchronizer::Services services;
    services.preferences = d.prefs.get();
    services.coordinator = d.coordinator;
    services.transfer = d.transfer();
    auto made = CRStatusMessagesSynchronizer::create(services);
    ASSERT_TRUE(made.ok());
    auto messages = std::move(*made);
    auto fetch = [&] {
        std::atomic<bool> done = false;
        std::optional<base::Error> result;
        messages->fetchMetadataWithProgressHandlerCompletionHandler(nullptr, [&](std::optional<base::Error> e) {
            result = e;
            done = true;
        });
        EXPECT_TRUE(testing::pumpUntil([&] { return done.load(); }, 30));
        return result;
    };
    struct Stored {
        std::string title, text;
        std::int64_t type = -1;
        bool isNew = false;
        std::map<std::string, std::string> attachments;
    };
    auto stored = [&] {
        std::map<std::string, Stored> out;
        auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
        context->setPersistentStoreCoordinator(d.coordinator);
        context->performAndWait([&] {
            auto all = context->fetchObjectsForEntityNameWithPredicate(Message::kEntityName);
            if (!all.ok()) return;
            for (auto* object : *all) {
                auto* m = dynamic_cast<Message*>(object);
                Stored s{m->title().value_or(""), m->text().value_or(""), m->type().value_or(-1), m->isNew().value_or(false), {}};
                for (auto* a : m->attachments()) s.attachments[a->guid().value_or("")] = a->type().value_or("");
                EXPECT_FALSE(out.count(m->crUIID().value_or(""))) << "stored twice";
                out[m->crUIID().value_or("")] = s;
            }
        });
        return out;
    };
    EXPECT_FALSE(fetch());
    auto first = stored();
    ASSERT_EQ(first.size(), 4u);
    std::set<std::string> kinds;
    for (const auto& [id, m] : first) {
        EXPECT_EQ(m.type, Message::kTypeServerStatus);
        EXPECT_TRUE(m.isNew);
        for (const auto& [guid, kind] : m.attachments) kinds.insert(kind);
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"document", "eform-definition", "weblink", "news"}));
    // A new message through the server's hook, with a hostile title and names: stored as they came.
    ASSERT_TRUE(service().addStatusMessage(
        R"j({"id":"m-new","createdAt":"2026-03-09T10:00:00Z","title":"<script>alert(1)</script>",)j"
        R"j("message":"PGI+aGk8L2I+","attachments":{"a\"b&c":"document","javascript:alert(1)":"weblink"}})j"));
    EXPECT_FALSE(fetch());
    EXPECT_FALSE(fetch()); // again: still once
    auto second = stored();
    ASSERT_EQ(second.size(), 5u);
    EXPECT_EQ(second["m-new"].title, "<script>alert(1)</script>");
    EXPECT_EQ(second["m-new"].attachments.at("a\"b&c"), "document");
    // A list that cannot be read changes nothing; one without an entry drops it.
    service().setFault("notifications", scriptedReply(200, "not json"));
    EXPECT_TRUE(fetch());
    EXPECT_EQ(stored().size(), 5u);
    service().setFault("notifications", scriptedReply(200, R"({"notifications":[]})"));
    EXPECT_FALSE(fetch());
    EXPECT_TRUE(stored().empty());
    // It reads the device's settings until it has gone.
    Device::untilGone(std::move(messages));
}

// ---- the classic back end

TEST_F(NewsSync, ClassicGetNewsReplacesTheNewsOnlyAfterAGoodReply) {
    // News from an earlier second-generation run, then the device on a 3.4 server.
    {
        auto& d = makeDevice();
        ASSERT_EQ(d.run(), CRSyncStateFinished);
    }
    const fs::path page = fs::path(device->paths().corvaneNewstickerFolderPath()) / "news.json";
    writeText(page, R"({"news":[]})");
    auto& d = makeDevice(false, std::string("3.4"));

    service().setFault("classic-news", scriptedReply(500, "<html>down</html>", "text/html"));
    EXPECT_EQ(d.run(), CRSyncStateFailed);
    EXPECT_EQ(d.items().size(), kNews);
    EXPECT_EQ(readText(page), R"({"news":[]})");

    service().clearFaults();
    EXPECT_EQ(d.run(), CRSyncStateFinished);
    EXPECT_EQ(service().callCount("classic-news"), 2);
    auto ticker = json::parse(readText(page));
    ASSERT_EQ(ticker["news"].size(), kNews);
    EXPECT_EQ(ticker["news"][0]["header"]["content"], "Crew news 1");
    EXPECT_TRUE(ticker["news"][0]["message"]["encoded"].get<bool>());
    EXPECT_TRUE(d.items().empty());
}

TEST_F(NewsSync, ClassicRunsWithoutGetNewsEndAtOnce) {
    for (std::optional<std::string> version : {std::optional<std::string>("3.10"), std::optional<std::string>()}) {
        SCOPED_TRACE(version.value_or("none"));
        auto& d = makeDevice(false, version);
        EXPECT_EQ(d.run(), CRSyncStateFinished);
        EXPECT_EQ(service().callCount("classic-news"), 0);
    }
}

// ---- killed during a download

// The child process: one second-generation run of the device in the container.
TEST(NewsCrashWorker, Run) {
    const char* container = std::getenv(kWorkerContainer);
    const char* server = std::getenv(kWorkerServer);
    if (!container || !server) GTEST_SKIP() << "runs only as the crash test's child";
    Device device(container, server, true);
    device.run(600);
}

TEST(NewsCrashSafety, KilledDuringADownloadTheOldFileIsIntactAndTheNextRunCompletes) {
    testsupport::TempDir content;
    const std::string command = std::string(CORVANE_CONTENT_GENERATOR) + " --out " + content.path().string() +
                                " --documents 0 --folders 1 --pages 1 --news 6 --news-file-bytes 8000000 > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto started = testing::LoopbackServer::start(content.path());
    ASSERT_FALSE(started.url.empty());
    auto& server = *started.server;
    const std::string url = started.url;

    testsupport::TempDir scratch;
    const fs::path container = scratch.path() / "container";
    // A first good run, then the server's files change, so that the next run
    // downloads every file again over the stored ones.
    {
        Device device(container, url, true);
        ASSERT_EQ(device.run(300), CRSyncStateFinished);
    }
    const fs::path folder = CRContainerPaths(container.string()).corvaneNewsFolderPath();
    std::map<std::string, std::string> good;
    for (const auto& entry : fs::directory_iterator(folder))
        good[entry.path().filename().string()] = sec::md5HexOfFile(entry.path()).valueOr("");
    ASSERT_EQ(good.size(), 6u);
    auto list = json::parse(readText(content.path() / "news" / "news.json"));
    for (auto& n : list["news"])
        for (auto& v : n["versions"]) {
            const fs::path file = content.path() / "news" / "files" / v["guid"].get<std::string>();
            {
                std::ofstream out(file, std::ios::binary | std::ios::app);
                out << "changed";
            }
            v["file_hash"] = sec::md5HexOfFile(file).valueOr("");
        }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    writeText(content.path() / "news" / "news.json", list.dump());
    server.setGlobalDelay(0.05);

    int kills = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Killed as soon as a download has begun writing.
        const auto worker = testing::runWorkerUntil(
            "NewsCrashWorker.Run", {{kWorkerContainer, container.string()}, {kWorkerServer, url}}, [&] {
                std::error_code ec;
                for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
                    if (it->path().filename().string().starts_with(".")) return true;
                return false;
            });
        kills += worker.killed;
        // Every file under a stored name is a whole file: an old one or a new one.
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".")) continue;
            auto md5 = sec::md5HexOfFile(entry.path()).valueOr("");
            EXPECT_TRUE(name.starts_with(md5)) << name;
        }
        if (worker.endedByItself) break; // the run outran the watcher: nothing more to kill
    }
    EXPECT_GE(kills, 1);
    // The old files are intact until the next run has the new ones in place.
    server.setGlobalDelay(0);
    Device device(container, url, true);
    ASSERT_EQ(device.run(300), CRSyncStateFinished);
    std::set<std::string> expected;
    for (const auto& n : list["news"])
        for (const auto& v : n["versions"])
            if (v["state"] == "prod") expected.insert(*CRNewsSynchronizer::storedFileName(v["file_hash"], v["file_name"]));
    EXPECT_EQ(device.files(), expected);
}

} // namespace
} // namespace corvane

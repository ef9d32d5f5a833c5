#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "src/app/model/ModelTestSupport.h"
#include "base/Clock.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDocumentQueries.h"
#include "core/services/CRPersistency.h"
#include "docstore/Store.h"
#include "docstore/TcpTransport.h"
#include "peersync/mirrors/arinc/CRDittoArincDocumentManager.h"
#include "peersync/mirrors/arinc/CRDittoMirrorNotifications.h"
#include "server/CRSynchronizationManager.h"
#include "store/ManagedObjectContext.h"

// Device B is killed (SIGKILL) while its ARINC document mirror takes a large
// PDF with notes from device A over TCP on loopback: while the bytes travel,
// and right after they arrived, when B writes its local file. After every
// kill B's file is its old version or A's, whole; started again, B's next
// set-up takes A's version, and the one after downloads nothing. The test
// binary runs itself again as the device that is killed.

namespace corvane {
// Named: the unity build puts the suite's files into one unit.
namespace arincmirrorkilltest {

namespace fs = std::filesystem;

constexpr const char* kChildDir = "CORVANE_ARINC_KILL_DIR";
constexpr const char* kChildPort = "CORVANE_ARINC_KILL_PORT";
constexpr const char* kOriginal = "%PDF-1.4 original";

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}
void writeAll(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}
void settle(int ms) { base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(ms)); }
bool pollFor(const std::function<bool()>& condition, int rounds = 1500) {
    for (int i = 0; i < rounds; ++i) {
        if (condition()) return true;
        settle(20);
    }
    return condition();
}

// One device in `root`: its object store with one briefing and one ARINC
// record (made when `seed`), its peer store on TCP and its mirror. Both
// stores are on disk, so a device opened again on the same folder is the
// same device.
struct Device {
    fs::path root;
    CRContainerPaths paths;
    std::shared_ptr<CRPersistency> persistency;
    std::unique_ptr<docstore::Store> store;
    std::shared_ptr<CRSynchronizationManager> syncState = std::make_shared<CRSynchronizationManager>();
    base::NotificationCenter notifications;
    std::shared_ptr<CRDittoArincDocumentManager> mirror;
    std::atomic<int> fetches{0};

    Device(const fs::path& folder, bool seed) : root(folder), paths((folder / "container").string()) {
        persistency = std::make_shared<CRPersistency>(paths, std::nullopt, modeltest::fullModel());
        if (seed) addRecord();
    }
    ~Device() {
        if (mirror) mirror->stopObserving();
        mirror.reset();
        settle(100);
        store.reset();
    }
    store::ManagedObjectContext& context() { return *persistency->managedObjectContext(); }

    // Listening on loopback (`peerPort` 0; its port goes to `listening`), or
    // reaching the device that does.
    bool openStore(const std::string& name, std::uint16_t peerPort, std::uint16_t* listening = nullptr) {
        docstore::TcpTransport::Config c;
        c.applicationId = "app";
        c.sharedKey = "key";
        c.listenAddress = "127.0.0.1";
        if (peerPort) {
            c.listen = false;
            c.staticPeers = {{"127.0.0.1", peerPort}};
        }
        auto transport = docstore::TcpTransport::make(c);
        EXPECT_TRUE(transport.ok());
        if (!transport.ok()) return false;
        docstore::Store::Options o;
        o.identity = {"app", "key"};
        o.directory = root / "store";
        o.transport = *transport;
        o.deviceName = name;
        auto opened = docstore::Store::open(std::move(o));
        EXPECT_TRUE(opened.ok());
        if (!opened.ok()) return false;
        if (listening) *listening = (*transport)->port();
        store = std::move(*opened);
        return store->startSync().ok();
    }

    void addRecord() {
        auto& c = context();
        auto* briefing = c.insertNewObject<Briefing>(Briefing::kEntityName);
        briefing->setCrID(std::string("B1"));
        briefing->setServerPath(std::string("folder/F1.eff"));
        briefing->setDittoID(std::string("B1-folder/F1.eff"));
        briefing->setPackageHash(std::string("0123456789abcdef0123456789abcdef"));
        auto* eff = c.insertNewObject<ArincEFF>(ArincEFF::kEntityName);
        briefing->setArincEFF(eff);
        auto* folder = c.insertNewObject<ArincSubFolder>(ArincSubFolder::kEntityName);
        folder->setEff_(eff);
        auto* topic = c.insertNewObject<ArincTopic>(ArincTopic::kEntityName);
        topic->setName(std::string("OFP"));
        auto* record = c.insertNewObject<ArincDocument>(ArincDocument::kEntityName);
        record->setId(std::string("D1"));
        record->setFile(std::string("ofp.pdf"));
        record->setTopic(topic);
        record->setSubFolder(folder);
        ASSERT_TRUE(c.save().ok());
        writeAll(file(), kOriginal);
    }
    ArincDocument* record() {
        auto all = coredata::BriefingDocumentQueries::allArincDocumentsWithoutBriefingDocumentsInManagedObjectContext(
            context());
        if (all.size() != 1) return nullptr;
        context().refreshObject(all.front(), true);
        return all.front();
    }
    fs::path file() {
        ArincDocument* r = record();
        Briefing* briefing = r ? CRDittoArincDocumentManager::briefingOf(*r) : nullptr;
        return briefing ? fs::path(*briefing->temporaryFolderPath(paths)) / "ofp.pdf" : fs::path();
    }
    double localTime() {
        ArincDocument* r = record();
        return r && r->syncModificationDate() ? r->syncModificationDate()->timeIntervalSince1970() : 0.0;
    }

    void start() {
        CRDittoArincDocumentManager::Services s;
        s.store = store.get();
        s.persistency = persistency;
        s.paths = paths;
        s.synchronizationState = syncState;
        s.peerSyncEnabled = [] { return true; };
        s.notifications = &notifications;
        s.clock = base::Clock::currentShared();
        docstore::Queries queries = store->queries();
        s.fetchAttachment = [this, queries](const docstore::AttachmentToken& token, base::DispatchQueue& queue,
                                            std::function<void(const docstore::FetchEvent&)> handler) mutable {
            ++fetches;
            return queries.fetchAttachment(token, queue, std::move(handler));
        };
        ASSERT_TRUE(s.verify().empty());
        mirror = CRDittoArincDocumentManager::create(std::move(s));
        mirror->setUpCollection();
    }
};

// The device that is killed: B, saying when its mirror's download made
// headway, when it arrived (the file is written next) and when the file was.
TEST(ArincMirrorKill, KilledDevice) {
    const char* dir = std::getenv(kChildDir);
    if (!dir) GTEST_SKIP() << "runs only as the device the kill test kills";
    Device b(dir, false);
    ASSERT_TRUE(b.record());
    ASSERT_TRUE(b.openStore("B", std::uint16_t(std::atoi(std::getenv(kChildPort)))));
    auto say = [](const char* word) {
        std::printf("arinc-kill: %s\n", word);
        std::fflush(stdout);
    };
    std::vector<base::ObserverToken> tokens;
    bool fetching = false;
    tokens.push_back(b.notifications.addObserver(CRDittoMirrorNotifications::kSynchronizeProgressUpdated, nullptr,
                                                 &base::DispatchQueue::main(), [&] {
                                                     if (!fetching) say("fetching");
                                                     fetching = true;
                                                 }));
    tokens.push_back(b.notifications.addObserver(CRDittoMirrorNotifications::kSynchronizeFinished, nullptr,
                                                 &base::DispatchQueue::main(), [&] { say("arrived"); }));
    tokens.push_back(b.notifications.addObserver(CRDittoMirrorNotifications::kCollectionUpdated, nullptr,
                                                 &base::DispatchQueue::main(), [&] { say("written"); }));
    b.start();
    settle(60000);
}

TEST(ArincMirrorKill, TheLocalFileStaysWholeAndTheNextSetUpCompletes) {
    testsupport::TempDir root;
    // A: the device whose crew drew notes on the PDF, listening on loopback.
    Device a(root / "A", true);
    std::uint16_t port = 0;
    ASSERT_TRUE(a.openStore("A", 0, &port));
    a.start();
    { Device seeded(root / "B", true); }

    std::string notes(std::size_t(24) << 20, '\0');
    std::mt19937 random(73);
    for (char& c : notes) c = char(random());
    notes.replace(0, 9, "%PDF-1.4\n");
    const double savedAt = base::Date::now().timeIntervalSince1970();
    writeAll(a.file(), notes);
    a.record()->setSyncModificationDate(base::Date::fromTimeIntervalSince1970(savedAt));
    ASSERT_TRUE(a.context().save().ok());
    settle(500);

    const fs::path bFile = [&] {
        Device peek(root / "B", false);
        return peek.file();
    }();
    ASSERT_FALSE(bFile.empty());
    // Each round starts from B's old version, so that each has a write to cut.
    auto takeBackBsVersion = [&] {
        Device b(root / "B", false);
        ASSERT_TRUE(b.record());
        b.record()->setSyncModificationDate(std::nullopt);
        ASSERT_TRUE(b.context().save().ok());
        writeAll(bFile, kOriginal);
    };
    std::uniform_int_distribution<int> jitter(0, 24);
    int killedWhileWriting = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(takeBackBsVersion());
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(out[1], 1);
            ::setenv(kChildDir, (root / "B").c_str(), 1);
            ::setenv(kChildPort, std::to_string(port).c_str(), 1);
            ::execl("/proc/self/exe", "arinc-kill-child", "--gtest_filter=ArincMirrorKill.KilledDevice", nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        std::mutex lock;
        std::string heard;
        std::thread reader([&] {
            char buf[256];
            for (;;) {
                ssize_t n = ::read(out[0], buf, sizeof buf);
                if (n <= 0) break;
                std::lock_guard<std::mutex> held(lock);
                heard.append(buf, std::size_t(n));
            }
        });
        auto said = [&](const char* word) {
            std::lock_guard<std::mutex> held(lock);
            return heard.find(std::string("arinc-kill: ") + word) != std::string::npos;
        };
        // The main queue of this process serves A's store meanwhile.
        const bool moving = pollFor([&] { return said("fetching") || said("arrived") || said("written"); });
        // The first two rounds: killed while the bytes travel (once B's store
        // holds them whole, they arrive at once). Then: killed at points
        // spread over the quarter second after they arrived, while B reads
        // them and writes its file.
        const bool atWrite = round >= 2;
        if (atWrite) pollFor([&] { return said("arrived") || said("written"); });
        const int delayMs = atWrite ? (round - 2) * 25 + jitter(random) : round * 60;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
        while (std::chrono::steady_clock::now() < until) settle(2);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        reader.join();
        ::close(out[0]);
        ASSERT_TRUE(moving) << "B's mirror never took A's version: " << heard;
        if (said("arrived") && !said("written")) ++killedWhileWriting;

        const std::string now = readAll(bFile);
        EXPECT_TRUE(now == kOriginal || now == notes) << "killed " << delayMs << " ms in: B's file holds " << now.size()
                                                      << " bytes";
    }
    EXPECT_GT(killedWhileWriting, 0) << "no kill landed while B wrote its file";

    // Started again, B's next set-up takes A's version whole.
    {
        Device b(root / "B", false);
        ASSERT_TRUE(b.openStore("B", port));
        b.start();
        ASSERT_TRUE(pollFor([&] { return readAll(bFile) == notes && b.localTime() == savedAt; }))
            << readAll(bFile).size() << " bytes, time " << b.localTime();
        std::vector<std::string> beside;
        for (const auto& entry : fs::directory_iterator(bFile.parent_path()))
            beside.push_back(entry.path().filename().string());
        EXPECT_EQ(beside, std::vector<std::string>{"ofp.pdf"}) << "nothing of the killed writes is left";
    }
    // And the set-up after that downloads nothing.
    Device b(root / "B", false);
    ASSERT_TRUE(b.openStore("B", port));
    b.start();
    settle(1500);
    EXPECT_EQ(b.fetches, 0);
    EXPECT_EQ(readAll(bFile), notes);
    EXPECT_EQ(b.localTime(), savedAt);
}

} // namespace arincmirrorkilltest
} // namespace corvane

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "SampleServer.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRTemporaryNames.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "sec/Digest.h"
#include "src/app/model/ModelTestSupport.h"
#include "src/server/ServerTestSupport.h"
#include "src/sync/engine/SyncServicesTestSupport.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "support/TempDir.h"
#include "sync/engine/CRDeviceRegistration.h"
#include "sync/engine/CRMenuXMLUpdate.h"
#include "sync/engine/CRSynchronization.h"
#include "sync/engine/CRSynchronizeDocuments.h"
#include "integration/server/ServerIntegrationSupport.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

constexpr const char* kWorkerContainer = "CORVANE_SYNC_WORKER_CONTAINER";
constexpr const char* kWorkerServer = "CORVANE_SYNC_WORKER_SERVER";
// The pipe on which the worker says that it begins: what comes before (the
// program's start, which a loaded machine makes long) touches no file.
constexpr const char* kWorkerReadyFd = "CORVANE_SYNC_WORKER_READY_FD";

// What a device holds after a run: per document its current version, hash
// and downloaded mark, and the files of the documents folder.
struct DeviceState {
    std::set<std::tuple<std::string, std::string, std::string, bool>> versions;
    std::set<std::string> files;
    std::size_t badFiles = 0;       // a file under a hash name with other content
    std::size_t markedWithoutFile = 0; // marked downloaded without its own file
    bool operator==(const DeviceState& o) const { return versions == o.versions && files == o.files; }
};

fs::path storePath(const fs::path& container) { return container / "store.sqlite"; }

// Read-only, as another process of the device would look: the look changes
// nothing, and a device whose store was never made (or whose making was cut
// short) holds nothing.
DeviceState readDevice(const fs::path& container) {
    DeviceState state;
    // A worker killed before it made its store (a slow start under load) left
    // a device with nothing on it, which is a sound state to resume from.
    if (!fs::exists(storePath(container))) return state;
    const CRContainerPaths paths(container.string());
    auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(modeltest::fullModel());
    store::StoreOptions readOnly;
    readOnly.readOnly = true;
    auto added = coordinator->addPersistentStore(storePath(container).string(), readOnly);
    EXPECT_TRUE(added.ok()) << "the store does not open: " << (added.ok() ? std::string() : added.error().debugDescription());
    if (!added.ok()) return state;
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context->setPersistentStoreCoordinator(coordinator);
    context->performAndWait([&] {
        auto all = context->fetchObjectsForEntityNameWithPredicate(Document::kEntityName);
        if (!all.ok()) return;
        for (auto* object : *all) {
            auto* d = dynamic_cast<Document*>(object);
            auto* v = d ? d->lastVersion() : nullptr;
            if (!v) continue;
            const bool downloaded = v->isDownloaded().value_or(false);
            state.versions.emplace(d->fileID().value_or(""), v->version().value_or(""), v->fileHash().value_or(""),
                                   downloaded);
            auto path = v->filePath(paths);
            if (downloaded && (!path || !fs::exists(*path))) ++state.markedWithoutFile;
        }
    });
    const fs::path documents = paths.corvaneDocumentsFolderPath();
    if (fs::exists(documents))
        for (const auto& entry : fs::directory_iterator(documents)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind('.', 0) == 0) continue; // files being moved into place
            state.files.insert(name);
            auto md5 = sec::md5HexOfFile(entry.path());
            if (!md5 || name.rfind(*md5, 0) != 0) ++state.badFiles;
        }
    return state;
}

// The child process: one synchronisation of the device in the container.
TEST(CrashWorker, Run) {
    const char* container = std::getenv(kWorkerContainer);
    const char* server = std::getenv(kWorkerServer);
    if (!container || !server) GTEST_SKIP() << "runs only as the crash test's child";
    if (const char* ready = std::getenv(kWorkerReadyFd)) {
        const int fd = std::atoi(ready);
        (void)!write(fd, "r", 1);
        close(fd);
    }
    const CRContainerPaths paths(container, (fs::path(container) / "bundle").string());
    fs::create_directories(fs::path(container) / "bundle");
    base::UserDefaults defaults((fs::path(paths.preferencesFolderPath()) / "standard.plist").string());
    CRPreferences prefs(&defaults, paths, paths.openKeychain());
    prefs.setStringForKey(std::string(testing::ServerPreferences::kKey), "classicCredentialKey");
    prefs.setStringForKey(std::string(testing::ServerPreferences::kIV), "classicCredentialIV");
    prefs.setDefaultServerUrl(std::string(server));
    prefs.setUser(std::string("pilot"));
    prefs.setSignedInUser(std::string("pilot"));
    prefs.setPassword(std::string("secret"));
    auto currentServer = std::make_shared<CRCurrentServer>(prefs);
    currentServer->setEndpoint(CRServerEndpoint{std::string(server), "default", std::string()});
    CRTransferServices transfer;
    transfer.endpoint = currentServer;

    auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(modeltest::fullModel());
    ASSERT_TRUE(coordinator->addPersistentStore(storePath(container).string()).ok());
    CRSynchronizeDocuments::Services docServices;
    docServices.preferences = &prefs;
    docServices.paths = paths;
    docServices.coordinator = coordinator;
    docServices.transfer = transfer;
    docServices.isPathCellularOrExpensive = [] { return false; };
    auto documents = testing::createDocumentsModule(docServices);
    ASSERT_TRUE(documents);
    auto services = testing::servicesSucceedingAtOnce(&prefs);
    services.endpoint = currentServer;
    services.hasCredentials = [] { return true; };
    services.registerDevice = [&prefs, &paths, currentServer](auto done) {
        CRDeviceRegistration(prefs, currentServer->currentEndpoint(), paths).registerDeviceWithCompletionHandler(std::move(done));
    };
    services.updateMenuXMLSynchronously = [&prefs, &paths, currentServer] {
        return CRMenuXMLUpdate(prefs, currentServer->currentEndpoint(), paths).updateMenuXMLSynchronously();
    };
    auto engine = testing::createEngine(services);
    engine->registerSynchronizeModule(documents);
    engine->synchronize();
    ASSERT_TRUE(testing::pumpUntil([&] { return engine->syncState() >= CRSyncStateCancelled; }, 300.0));
    ASSERT_EQ(engine->syncState(), CRSyncStateFinished);
}

// A device's container and the worker's temporary files, both inside one
// scratch folder: a killed worker cannot tidy up, and the keychain key lies
// beside its container, so the folder's removal must take all of it.
// The temporary files and folders of the app's writers below `root`.
std::size_t temporaryEntries(const fs::path& root) {
    std::size_t found = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        found += CRTemporaryNames::isTemporaryName(it->path().filename().string()) ? 1 : 0;
    return found;
}

struct WorkerFolders {
    testsupport::TempDir scratch;
    fs::path container() const { return scratch.path() / "container"; }
    fs::path temporary() const { return scratch.path() / "tmp"; }
};

// A worker running, and the end of the pipe on which it says it begins.
struct Worker {
    pid_t pid = -1;
    int ready = -1;
};

Worker startWorker(const WorkerFolders& folders, const std::string& server) {
    fs::create_directories(folders.temporary());
    const std::string container = folders.container().string();
    const std::string temporary = folders.temporary().string();
    int ready[2] = {-1, -1};
    if (pipe2(ready, O_CLOEXEC) != 0) return {};
    const std::string readyFd = std::to_string(ready[1]);
    pid_t pid = fork();
    if (pid == 0) {
        // Only the write end goes on into the worker.
        fcntl(ready[1], F_SETFD, 0);
        setenv(kWorkerReadyFd, readyFd.c_str(), 1);
        setenv(kWorkerContainer, container.c_str(), 1);
        setenv("TMPDIR", temporary.c_str(), 1);
        setenv(kWorkerServer, server.c_str(), 1);
        // The worker runs its one case whatever share of the cases this run has.
        unsetenv("GTEST_TOTAL_SHARDS");
        unsetenv("GTEST_SHARD_INDEX");
        // Quiet: the child's output is not read.
        freopen("/dev/null", "w", stdout);
        execl("/proc/self/exe", "worker", "--gtest_filter=CrashWorker.Run", "--gtest_brief=1",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    if (pid < 0) {
        close(ready[0]);
        return {};
    }
    return {pid, ready[0]};
}

// Until the worker begins its run (or ends before it, which closes the pipe).
void waitUntilBegun(Worker& worker) {
    pollfd ready{worker.ready, POLLIN, 0};
    while (poll(&ready, 1, 120000) < 0 && errno == EINTR) {
    }
    close(worker.ready);
    worker.ready = -1;
}

int waitWorker(Worker& worker) {
    if (worker.ready >= 0) {
        close(worker.ready);
        worker.ready = -1;
    }
    int status = 0;
    waitpid(worker.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

int runWorker(const WorkerFolders& folders, const std::string& server) {
    Worker worker = startWorker(folders, server);
    return worker.pid > 0 ? waitWorker(worker) : -1;
}

TEST(CrashSafety, KilledAtRandomPointsTheSynchronisationFinishesAsAnUninterruptedOne) {
    testsupport::TempDir content;
    const std::string command = std::string(CORVANE_CONTENT_GENERATOR) + " --out " + content.path().string() +
                                " --documents 200 --folders 12 --pages 2 --seed 5 > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    sampleserver::SampleServerOptions options;
    options.contentRoot = content.path().string();
    options.user = "pilot";
    options.password = testing::classicPassword("secret");
    sampleserver::SampleServer server(options);
    ASSERT_TRUE(server.start().ok());

    // The files take a while to arrive, so the kills land among the downloads too.
    server.setGlobalDelay(0.04);

    WorkerFolders reference;
    Worker first = startWorker(reference, server.baseURL());
    ASSERT_GT(first.pid, 0);
    waitUntilBegun(first);
    const auto referenceStarted = std::chrono::steady_clock::now();
    ASSERT_EQ(waitWorker(first), 0);
    const auto uninterrupted = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - referenceStarted)
                                   .count();
    auto expected = readDevice(reference.container());
    ASSERT_EQ(expected.versions.size(), 200u);

    // The kill points follow this machine's speed: spread over the first
    // fifteenth of an uninterrupted run, a killed run does at most that share
    // of the work, so the synchronisation is still unfinished after the kills
    // this test asks for. On a fixed range a fast machine finished it early,
    // and the later runs ended before their kill points.
    // They count from the moment the worker begins, its store's opening
    // included: counted from the program's start, a loaded machine had most
    // kills land while the worker was still starting, before it had touched
    // anything (and the look at the device found no store at all).
    WorkerFolders device;
    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> delayMs(0, std::max<int>(150, static_cast<int>(uninterrupted / 15)));
    int kills = 0;
    std::size_t leftBehind = 0;
    for (int attempt = 0; attempt < 60 && kills < 22; ++attempt) {
        Worker worker = startWorker(device, server.baseURL());
        ASSERT_GT(worker.pid, 0);
        waitUntilBegun(worker);
        // A worker that ends before its random point is not waited out: late
        // in the test most runs find little left to do.
        const auto killAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs(random));
        int status = 0;
        pid_t ended = 0;
        while ((ended = waitpid(worker.pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < killAt)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (ended == 0) { // still running: kill it mid-run
            kill(worker.pid, SIGKILL);
            ++kills;
            waitWorker(worker);
        }
        auto state = readDevice(device.container());
        EXPECT_EQ(state.badFiles, 0u) << "attempt " << attempt;
        EXPECT_EQ(state.markedWithoutFile, 0u) << "attempt " << attempt;
        // The next start's sweep leaves none of the downloads' partial files.
        leftBehind += temporaryEntries(device.container());
        CRTemporaryNames::sweep(device.container());
        EXPECT_EQ(temporaryEntries(device.container()), 0u) << "attempt " << attempt;
    }
    std::printf("partial files and folders the kills left: %zu\n", leftBehind);
    std::fflush(stdout); // before the next worker is forked with the buffer
    EXPECT_GE(kills, 20);
    server.setGlobalDelay(0);
    ASSERT_EQ(runWorker(device, server.baseURL()), 0);
    auto final = readDevice(device.container());
    EXPECT_EQ(final.badFiles, 0u);
    EXPECT_TRUE(final == expected) << "versions " << final.versions.size() << " files " << final.files.size()
                                   << " expected files " << expected.files.size();
}

} // namespace
} // namespace corvane

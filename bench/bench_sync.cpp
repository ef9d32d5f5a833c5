// A full classic document synchronisation of a generated library against
// the sample server on loopback, next to curl fetching the same files one
// after another followed by md5sum over them, in the same run.
//
//   bench_sync --server PATH/corvane-sample-server --generator PATH/corvane-content-generator
//              [--documents 2000] [--mib 1024] [--curl curl]
//
// The generated files are padded so that the library weighs --mib MiB; the
// synchronisation runs in a child process of its own (a fresh device:
// settings, store and container), which reports its peak resident memory
// (VmHWM). Prints both times, the ratio of throughputs and the peak memory.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "core/services/CRPathUtilities.h"
#include "core/services/CRPreferences.h"
#include "core/services/DatastoreModel.h"
#include "app/model/DatastoreEntities.h"
#include "sec/Digest.h"
#include "server/CRCurrentServer.h"
#include "store/PersistentStoreCoordinator.h"
#include "sync/engine/CRDeviceRegistration.h"
#include "sync/engine/CRMenuXMLUpdate.h"
#include "sync/engine/CRSynchronization.h"
#include "sync/engine/CRSynchronizeDocuments.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::int64_t peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
    return -1;
}

int spawnAndWait(const std::vector<std::string>& args, const std::string& output = {}) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The sample server as a child process; its first output line is its base URL.
struct ServerProcess {
    pid_t pid = 0;
    std::string baseURL;
    bool start(const std::string& program, const fs::path& root) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string rootText = root.string();
        const char* argv[] = {program.c_str(), "--root", rootText.c_str(), nullptr};
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) return false;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') baseURL += c;
        close(fds[0]);
        return baseURL.rfind("http", 0) == 0;
    }
    ~ServerProcess() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Pads every served file to `size` bytes and rewrites the catalogue's hashes.
bool padLibrary(const fs::path& root, std::int64_t size, std::vector<std::string>& served) {
    std::map<std::string, std::string> newHash;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().filename() == "menu.xml") continue;
        const std::string before = sec::md5Hex(readText(entry.path()));
        const auto current = static_cast<std::int64_t>(entry.file_size());
        if (current < size) {
            std::ofstream out(entry.path(), std::ios::binary | std::ios::app);
            std::string block(1 << 16, '%');
            for (std::int64_t left = size - current; left > 0;) {
                const auto n = std::min<std::int64_t>(left, block.size());
                for (std::int64_t i = 0; i < n; ++i) block[i] = static_cast<char>('a' + ((left + i) % 26));
                out.write(block.data(), n);
                left -= n;
            }
        }
        newHash[before] = sec::md5Hex(readText(entry.path()));
        served.push_back(entry.path().lexically_relative(root).generic_string());
    }
    std::string xml = readText(root / "menu.xml");
    std::string out;
    out.reserve(xml.size());
    const std::string key = "FileHash=\"";
    std::size_t at = 0;
    for (std::size_t found; (found = xml.find(key, at)) != std::string::npos;) {
        out.append(xml, at, found + key.size() - at);
        const std::string hash = xml.substr(found + key.size(), 32);
        auto it = newHash.find(hash);
        out += it == newHash.end() ? hash : it->second;
        at = found + key.size() + 32;
    }
    out.append(xml, at, std::string::npos);
    std::ofstream(root / "menu.xml", std::ios::binary | std::ios::trunc) << out;
    return true;
}

// The child: one synchronisation of a fresh device in `container`.
int runSync(const std::string& container, const std::string& server) {
    corvane::CRPathUtilities::setContainerRoot(container);
    corvane::CRPathUtilities::setBundleResourcesPath((fs::path(container) / "bundle").string());
    corvane::CRPathUtilities::setManagedConfigurationPath("");
    fs::create_directories(fs::path(container) / "bundle");
    base::UserDefaults defaults((fs::path(corvane::CRPathUtilities::preferencesFolderPath()) / "standard.plist").string());
    corvane::CRPreferences prefs(&defaults);
    prefs.setDefaultServerUrl(server);
    prefs.setUser(std::string("pilot"));
    auto currentServer = std::make_shared<corvane::CRCurrentServer>(prefs);
    currentServer->setEndpoint(corvane::CRServerEndpoint{server, "default", std::string()});
    corvane::registerDatastoreEntities();
    auto model = corvane::DatastoreModel::makeModel(corvane::DatastoreModel::kCurrentVersion);
    if (!model.ok()) return 2;
    auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model);
    if (!coordinator->addPersistentStore((fs::path(container) / "store.sqlite").string()).ok()) return 2;

    corvane::CRSynchronizeDocuments::Services docServices;
    docServices.preferences = &prefs;
    docServices.coordinator = coordinator;
    docServices.transfer.endpoint = currentServer;
    docServices.isPathCellularOrExpensive = [] { return false; };
    auto madeDocuments = corvane::CRSynchronizeDocuments::create(docServices);
    if (!madeDocuments) return 2;
    auto documents = *madeDocuments;
    corvane::CRSynchronizationServices services;
    services.preferences = &prefs;
    services.endpoint = currentServer;
    services.hasCredentials = [] { return true; };
    services.registerDevice = [&prefs, currentServer](auto done) {
        corvane::CRDeviceRegistration(prefs, currentServer->currentEndpoint()).registerDeviceWithCompletionHandler(done);
    };
    services.updateMenuXMLSynchronously = [&prefs, currentServer] {
        return corvane::CRMenuXMLUpdate(prefs, currentServer->currentEndpoint()).updateMenuXMLSynchronously();
    };
    // The steps this measures not, by name: they succeed at once.
    using Services = corvane::CRSynchronizationServices;
    services.shouldIncludeSynchronizeModuleInFullSync = [](const corvane::CRSynchronizeModule&) { return true; };
    services.configureConnection = &Services::succeedsAtOnce;
    services.checkStatus = &Services::succeedsAtOnce;
    services.authenticatedUserName = [&prefs] { return prefs.signedInUser(); };
    services.acquireToken = [](Services::TokenCompletion done) { done(std::string("token"), std::nullopt); };
    services.switchModulesOnOrOffViaPermissions = [] {};
    services.showAlert = [](const std::string&, const std::string&) {};
    services.displayLogin = [] {};
    services.isApplicationActive = [] { return true; };
    auto made = corvane::CRSynchronization::create(services);
    if (!made) {
        std::fprintf(stderr, "%s\n", made.error().localizedDescription().c_str());
        return 1;
    }
    auto engine = *made;
    engine->registerSynchronizeModule(documents);
    // The phases of the documents module, on stderr.
    const auto started = Clock::now();
    std::string lastPhase;
    auto phases = documents->observeReport([&](const std::string& report) {
        const std::string phase = report.substr(0, report.find(':'));
        // Every 250th file too, so that a slowdown over the run shows.
        const bool milestone = phase == "documents" && report.find(" 0 from") == std::string::npos &&
                               std::atoi(report.c_str() + report.find(':') + 1) % 250 == 0;
        if (phase == lastPhase && !milestone) return;
        lastPhase = phase;
        std::fprintf(stderr, "  %6.2f s  %s\n", std::chrono::duration<double>(Clock::now() - started).count(),
                     report.c_str());
    });
    engine->synchronize();
    base::RunLoop::main().runUntil([&] { return engine->syncState() >= corvane::CRSyncStateCancelled; },
                                   std::chrono::hours(1));
    std::printf("%lld\n", static_cast<long long>(peakResidentKiB()));
    return engine->syncState() == corvane::CRSyncStateFinished ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--sync") == 0) return runSync(argv[2], argv[3]);
    std::string serverProgram = "apps/sample-server/corvane-sample-server";
    std::string generator = "apps/content-generator/corvane-content-generator";
    std::string curl = "curl";
    int documents = 2000;
    std::int64_t mib = 1024;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--server") serverProgram = value;
        else if (key == "--generator") generator = value;
        else if (key == "--curl") curl = value;
        else if (key == "--documents") documents = std::atoi(value.c_str());
        else if (key == "--mib") mib = std::atoll(value.c_str());
    }
    char pattern[] = "/tmp/bench-sync-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path work = pattern;
    const fs::path content = work / "content";
    if (spawnAndWait({generator, "--out", content.string(), "--documents", std::to_string(documents), "--folders", "40",
                      "--pages", "1"},
                     "/dev/null") != 0) {
        std::fprintf(stderr, "the content generator failed\n");
        return 1;
    }
    std::vector<std::string> served;
    padLibrary(content, mib * 1024 * 1024 / documents, served);
    std::int64_t bytes = 0;
    for (const auto& s : served) bytes += static_cast<std::int64_t>(fs::file_size(content / s));

    ServerProcess server;
    if (!server.start(serverProgram, content)) {
        std::fprintf(stderr, "the sample server did not start\n");
        return 1;
    }

    // curl, one file after another over one process, then md5sum over them all.
    const fs::path theirs = work / "curl";
    fs::create_directories(theirs);
    std::vector<std::string> curlArgs = {curl, "--silent", "--fail"};
    std::vector<std::string> md5Args = {"md5sum"};
    for (std::size_t i = 0; i < served.size(); ++i) {
        std::string url = server.baseURL + "/CorvaneDownload/GetDocs/";
        for (char c : served[i]) url += c == ' ' ? std::string("%20") : std::string(1, c);
        curlArgs.push_back(url);
        curlArgs.push_back("-o");
        curlArgs.push_back((theirs / std::to_string(i)).string());
        md5Args.push_back((theirs / std::to_string(i)).string());
    }
    // Each side starts with no dirty pages of the other: the kernel's
    // write-back throttling would otherwise charge the second one for the
    // first one's gigabyte.
    ::sync();
    auto t0 = Clock::now();
    const int curlRC = spawnAndWait(curlArgs);
    const int md5RC = spawnAndWait(md5Args, (work / "md5.txt").string());
    const double curlSeconds = std::chrono::duration<double>(Clock::now() - t0).count();

    const fs::path device = work / "device";
    fs::create_directories(device);
    {
        std::error_code ec;
        fs::remove_all(theirs, ec);
    }
    ::sync();
    t0 = Clock::now();
    const int syncRC = spawnAndWait({"/proc/self/exe", "--sync", device.string(), server.baseURL},
                                    (work / "peak.txt").string());
    const double syncSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const long long peakKiB = std::atoll(readText(work / "peak.txt").c_str());

    const double mb = double(bytes) / (1024.0 * 1024.0);
    std::printf("library: %d documents, %.0f MiB\n", documents, mb);
    std::printf("curl + md5sum: %.2f s (%.1f MiB/s)%s\n", curlSeconds, mb / curlSeconds,
                curlRC == 0 && md5RC == 0 ? "" : " FAILED");
    std::printf("synchronisation: %.2f s (%.1f MiB/s)%s, peak memory %.1f MiB\n", syncSeconds, mb / syncSeconds,
                syncRC == 0 ? "" : " FAILED", double(peakKiB) / 1024.0);
    std::printf("ratio (sync throughput / curl throughput): %.2f\n", curlSeconds / syncSeconds);
    std::error_code ec;
    fs::remove_all(work, ec);
    return syncRC == 0 ? 0 : 1;
}

// The news synchronisation of the second generation (the list, then every
// item's file downloaded, checked against its MD5 and moved into place)
// against the sample server on loopback, next to curl fetching the same
// list and files over one kept connection (the Authorization header once)
// and md5sum -c checking every file against the list's digest, in the same
// run: the two sides alternate, a pair per round, and the medians are
// compared.
//
//   bench_news_sync --server PATH/corvane-sample-server --generator PATH/corvane-content-generator
//                   [--news 500] [--mib 500] [--rounds 5] [--curl curl]
//
// With CORVANE_BENCH_QUICK set it takes 50 items of 50 MiB, for a quick look.
// The synchronisation runs in a child process of its own (a fresh device),
// which reports its peak resident memory (VmHWM).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "SideBySide.h"
#include "SyncLibrary.h"
#include "core/services/CRContainerPaths.h"
#include "app/model/DatastoreEntities.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "core/services/CRPreferences.h"
#include "core/services/DatastoreModel.h"
#include "news/sync/CRNewsSynchronizer.h"
#include "server/CRAccessTokenSource.h"
#include "server/CRCurrentServer.h"
#include "store/PersistentStoreCoordinator.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using syncbench::readText;
using syncbench::spawnAndWait;
using syncbench::ServerProcess;

using Clock = std::chrono::steady_clock;
constexpr double kAimRatio = 1.3; // at most this many times curl + md5sum

std::int64_t peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
    return -1;
}

// The signed-in device's token: the one the curl side sends too.
class FixedTokenSource : public corvane::CRAccessTokenSource {
public:
    void acquireTokenWithCompletionHandler(Completion completion) override {
        completion(std::string("token"), std::nullopt);
    }
};

// The child: a fresh device runs the news synchronisation once.
int runSync(const std::string& container, const std::string& server) {
    fs::create_directories(fs::path(container) / "bundle");
    const corvane::CRContainerPaths containerPaths(container, (fs::path(container) / "bundle").string());
    containerPaths.createCorvaneFolders();
    base::UserDefaults defaults((fs::path(containerPaths.preferencesFolderPath()) / "standard.plist").string());
    corvane::CRPreferences prefs(&defaults, containerPaths, containerPaths.openKeychain());
    prefs.setDefaultServerUrl(server);
    prefs.setIsOAuthEnabled(true);
    auto currentServer = std::make_shared<corvane::CRCurrentServer>(prefs);
    currentServer->setEndpoint(corvane::CRServerEndpoint{server, "default", std::string()});
    corvane::registerDatastoreEntities();
    auto model = corvane::DatastoreModel::makeModel(corvane::DatastoreModel::kCurrentVersion);
    if (!model.ok()) return 2;
    auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model);
    if (!coordinator->addPersistentStore((fs::path(container) / "store.sqlite").string()).ok()) return 2;
    corvane::CRNewsSynchronizer::Services services;
    services.preferences = &prefs;
    services.paths = corvane::CRContainerPaths(container, (fs::path(container) / "bundle").string());
    services.coordinator = coordinator;
    services.transfer.endpoint = currentServer;
    services.transfer.tokenSource = std::make_shared<FixedTokenSource>();
    auto made = corvane::CRNewsSynchronizer::create(services);
    if (!made) return 2;
    auto news = *made;
    news->setCredentialsCheck([] { return true; });
    news->activate();
    news->synchronize();
    base::RunLoop::main().runUntil([&] { return news->syncState() >= corvane::CRSyncStateCancelled; },
                                   std::chrono::hours(1));
    std::printf("%lld\n", static_cast<long long>(peakResidentKiB()));
    if (auto error = news->error()) std::fprintf(stderr, "%s\n", error->debugDescription().c_str());
    return news->syncState() == corvane::CRSyncStateFinished ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--sync") == 0) return runSync(argv[2], argv[3]);
    std::string serverProgram = "apps/sample-server/corvane-sample-server";
    std::string generator = "apps/content-generator/corvane-content-generator";
    std::string curl = "curl";
    const bool quick = std::getenv("CORVANE_BENCH_QUICK") != nullptr;
    std::size_t count = quick ? 50 : 500;
    std::int64_t mib = quick ? 50 : 500;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--server") serverProgram = value;
        else if (key == "--generator") generator = value;
        else if (key == "--curl") curl = value;
        else if (key == "--news") count = std::max<std::size_t>(1, std::strtoul(value.c_str(), nullptr, 10));
        else if (key == "--mib") mib = std::atoll(value.c_str());
        else if (key == "--rounds") rounds = std::atoi(value.c_str());
    }
    rounds = bench::pairsFrom(rounds);
    const fs::path work = fs::temp_directory_path() / ("bench-news-sync-" + std::to_string(getpid()));
    const fs::path content = work / "content";
    fs::create_directories(content);
    const std::int64_t fileBytes = mib * 1024 * 1024 / static_cast<std::int64_t>(count);
    if (spawnAndWait({generator, "--out", content.string(), "--documents", "0", "--folders", "1", "--news",
                      std::to_string(count), "--news-file-bytes", std::to_string(fileBytes)},
                     (work / "generator.txt").string()) != 0)
        return 1;
    // The files a production device fetches: each item's "prod" version.
    std::vector<std::string> paths, hashes;
    std::uintmax_t bytes = 0;
    auto list = nlohmann::json::parse(readText(content / "news" / "news.json"));
    for (const auto& n : list["news"])
        for (const auto& v : n["versions"])
            if (v["state"] == "prod") {
                paths.push_back("news/" + std::string(n["guid"]) + "/versions/" + std::string(v["guid"]) + "/download");
                hashes.push_back(v.value("file_hash", std::string()));
                bytes += fs::file_size(content / "news" / "files" / std::string(v["guid"]));
            }
    ServerProcess server;
    if (!server.start(serverProgram, content)) return 1;
    const std::string port = server.baseURL.substr(server.baseURL.rfind(':') + 1);
    const std::string device = "http://localhost:" + port;
    const std::string service = "http://news.default.localhost:" + port + "/";

    const fs::path theirs = work / "curl";
    const fs::path config = work / "curl.config";
    {
        std::ofstream out(config, std::ios::binary | std::ios::trunc);
        // Once: curl adds every header line to the list all transfers send,
        // so a line per URL would give each request one copy per URL.
        out << "header = \"Authorization: Bearer token\"\n";
        // The list first, as the device asks for it, then every file.
        out << "url = \"" << service << "news?includeVersions=true&state=prod\"\noutput = \""
            << (theirs / "news.json").string() << "\"\n";
        for (std::size_t i = 0; i < paths.size(); ++i)
            out << "url = \"" << service << paths[i] << "\"\noutput = \"" << (theirs / std::to_string(i)).string()
                << "\"\n";
    }
    // Each file checked against the digest the list gives it, as the device
    // checks it: md5sum -c over the expected digests, which fails on any other.
    const fs::path digests = work / "md5.list";
    {
        std::ofstream out(digests, std::ios::binary | std::ios::trunc);
        for (std::size_t i = 0; i < hashes.size(); ++i) out << hashes[i] << "  " << i << "\n";
    }
    const std::string checkScript = "cd '" + theirs.string() + "' && md5sum --quiet -c '" + digests.string() + "'";
    std::vector<double> peaks;
    bool ok = true;
    const fs::path deviceFolder = work / "device";
    auto reference = [&] {
        std::error_code ec;
        fs::remove_all(theirs, ec);
        fs::create_directories(theirs);
        ::sync();
        const auto t0 = Clock::now();
        const int curlRC = spawnAndWait({curl, "--silent", "--fail", "--config", config.string()});
        const int md5RC = spawnAndWait({"sh", "-c", checkScript});
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        if (curlRC != 0 || md5RC != 0) {
            std::fprintf(stderr, "curl + md5sum failed (%d, %d)\n", curlRC, md5RC);
            ok = false;
        }
        fs::remove_all(theirs, ec);
        return seconds;
    };
    auto ours = [&] {
        std::error_code ec;
        fs::remove_all(deviceFolder, ec);
        fs::create_directories(deviceFolder);
        ::sync();
        const auto t0 = Clock::now();
        const int rc = spawnAndWait({"/proc/self/exe", "--sync", deviceFolder.string(), device}, (work / "peak.txt").string());
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        peaks.push_back(double(std::atoll(readText(work / "peak.txt").c_str())) / 1024.0);
        if (rc != 0) {
            std::fprintf(stderr, "the news synchronisation failed\n");
            ok = false;
        }
        fs::remove_all(deviceFolder, ec);
        return seconds;
    };
    auto pairs = bench::interleave(rounds, reference, ours);
    const double mibs = double(bytes) / (1024.0 * 1024.0);
    std::printf("%zu news with %zu files (%.0f MiB), medians of %d interleaved pairs:\n", count, paths.size(), mibs,
                rounds);
    std::printf("  curl + md5sum:       %.2f s\n", pairs.referenceMedian());
    std::printf("  news synchronisation: %.2f s\n", pairs.oursMedian());
    std::printf("  ratio (synchronisation / tools): %.2f (aim: at most %.1f)%s\n", pairs.timeRatio(), kAimRatio,
                ok ? "" : "  FAILED");
    const double peak = peaks.empty() ? 0 : *std::max_element(peaks.begin(), peaks.end());
    std::printf("  peak memory: %.1f MiB\n", peak);
    std::error_code ec;
    fs::remove_all(work, ec);
    return ok ? 0 : 1;
}

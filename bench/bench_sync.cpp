// A full classic document synchronisation of a generated library against
// the sample server on loopback, next to curl fetching the same files one
// after another (its URLs and outputs read from a config file, as a list of
// tens of thousands does not fit a command line) followed by md5sum over
// them, in the same run: the two sides alternate, a pair per round, and the
// median of the pairs' ratios is reported.
//
//   bench_sync --server PATH/corvane-sample-server --generator PATH/corvane-content-generator
//              [--documents 2000[,20000,...]] [--mib 1024 | --kib-per-document N] [--rounds 5] [--curl curl]
//
// The generated files are padded so that the library weighs --mib MiB (or
// each file --kib-per-document KiB); the synchronisation runs in a child
// process of its own (a fresh device: settings, store and container), which
// reports its peak resident memory (VmHWM). Prints both medians, the ratio
// of throughputs and the peak memory, each beside its aim; with several
// sizes, also the spread of the time per document across them.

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
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/RunLoop.h"
#include "core/services/CRContainerPaths.h"
#include "base/UserDefaults.h"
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
#include "SyncLibrary.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using namespace syncbench;
using Clock = std::chrono::steady_clock;

std::int64_t peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
    return -1;
}

// The processor time of each thread of this process, by thread name (the
// pool's workers summed), on stderr: where the synchronisation's time went.
void printThreadTimes() {
    std::map<std::string, double> seconds;
    const double tick = double(::sysconf(_SC_CLK_TCK));
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string name = readText(task.path() / "comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        const std::string stat = readText(task.path() / "stat");
        // The fields after the name in parentheses, which may hold spaces.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::vector<std::string> fields;
        std::string field;
        for (char c : stat.substr(close + 2)) {
            if (c == ' ') {
                fields.push_back(field);
                field.clear();
            } else {
                field += c;
            }
        }
        // utime and stime: the 14th and 15th fields, the 12th and 13th after the name.
        if (fields.size() < 13) continue;
        seconds[name] += (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / tick;
    }
    std::string line = "  processor time by thread:";
    for (const auto& [name, s] : seconds) {
        char text[96];
        std::snprintf(text, sizeof text, " %s %.2f s,", name.c_str(), s);
        line += text;
    }
    line.back() = '\n';
    std::fputs(line.c_str(), stderr);
}

// The child: one synchronisation of a fresh device in `container`.
int runSync(const std::string& container, const std::string& server) {
    const corvane::CRContainerPaths paths(container, (fs::path(container) / "bundle").string());
    fs::create_directories(fs::path(container) / "bundle");
    base::UserDefaults defaults((fs::path(paths.preferencesFolderPath()) / "standard.plist").string());
    corvane::CRPreferences prefs(&defaults, paths, paths.openKeychain());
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
    docServices.paths = paths;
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
    services.registerDevice = [&prefs, &paths, currentServer](auto done) {
        corvane::CRDeviceRegistration(prefs, currentServer->currentEndpoint(), paths).registerDeviceWithCompletionHandler(std::move(done));
    };
    services.updateMenuXMLSynchronously = [&prefs, &paths, currentServer] {
        return corvane::CRMenuXMLUpdate(prefs, currentServer->currentEndpoint(), paths).updateMenuXMLSynchronously();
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
    printThreadTimes();
    std::printf("%lld\n", static_cast<long long>(peakResidentKiB()));
    if (engine->syncState() == corvane::CRSyncStateFinished) return 0;
    // Why, for the run that failed: the module's error and its first failed files.
    if (auto error = documents->error()) std::fprintf(stderr, "  error: %s\n", error->debugDescription().c_str());
    const auto failed = documents->downloadErrors();
    for (std::size_t i = 0; i < failed.size() && i < 5; ++i)
        std::fprintf(stderr, "  download error: %s\n", failed[i].debugDescription().c_str());
    if (failed.size() > 5) std::fprintf(stderr, "  (%zu download errors in all)\n", failed.size());
    return 1;
}


struct SizeResult {
    int documents = 0;
    double mib = 0;
    double curlSeconds = 0;
    double syncSeconds = 0;
    // Throughput ratio, the median of each pair's own: a pair slowed by
    // other work on the machine slows both of its sides alike.
    double ratio = 0;
    double peakMiB = 0;
    bool ok = true;
};

// Aims: the synchronisation at least as fast as curl + md5sum; its peak
// memory under 150 MB at any size; its time per document the same within 20%
// from the smallest library to the largest.
constexpr double kAimRatio = 1.0;
constexpr double kAimPeakMB = 150.0;
constexpr double kAimPerDocumentSpread = 1.20;

SizeResult runSize(const std::string& serverProgram, const std::string& generator, const std::string& curl,
                   int documents, std::int64_t bytesPerDocument, int rounds) {
    SizeResult result;
    result.documents = documents;
    // Under TMPDIR when it is set, /tmp otherwise: the largest runs need a few
    // gigabytes of scratch for the library and each side's copy of it.
    std::error_code tempError;
    fs::path scratch = fs::temp_directory_path(tempError);
    if (tempError) scratch = "/tmp";
    std::string patternText = (scratch / "bench-sync-XXXXXX").string();
    std::vector<char> pattern(patternText.begin(), patternText.end());
    pattern.push_back('\0');
    if (!mkdtemp(pattern.data())) {
        result.ok = false;
        return result;
    }
    const fs::path work = pattern.data();
    const fs::path content = work / "content";
    if (spawnAndWait({generator, "--out", content.string(), "--documents", std::to_string(documents), "--folders", "40",
                      "--pages", "1"},
                     "/dev/null") != 0) {
        std::fprintf(stderr, "the content generator failed\n");
        result.ok = false;
        return result;
    }
    std::vector<std::string> served;
    padLibrary(content, bytesPerDocument, served);
    std::int64_t bytes = 0;
    for (const auto& s : served) bytes += static_cast<std::int64_t>(fs::file_size(content / s));
    result.mib = double(bytes) / (1024.0 * 1024.0);
    std::printf("library: %d documents, %.0f MiB, catalogue %.1f MB\n", documents, result.mib,
                double(fs::file_size(content / "menu.xml")) / 1e6);
    std::fflush(stdout);

    ServerProcess server;
    if (!server.start(serverProgram, content)) {
        std::fprintf(stderr, "the sample server did not start\n");
        result.ok = false;
        return result;
    }

    // curl reads its URLs and outputs from a file: one process, one file
    // after another over a kept connection, then md5sum over them all.
    const fs::path theirs = work / "curl";
    const fs::path config = work / "curl.config";
    const std::string md5Script = writeCurlReference(work, theirs, server.baseURL, served);

    std::vector<double> curlTimes, syncTimes, peaks;
    // An ext4 without a journal (as on this project's build machines) does
    // not hand out an inode freed in the last 5 seconds of a clean inode
    // table, and looks through every such inode of the group for each new
    // file: a side that starts right after the other's thousands of files
    // were removed pays for that removal, file by file. Each side starts once
    // the removal before it is that old, with its writes synced.
    auto lastRemoval = Clock::now();
    auto settle = [&] {
        ::sync();
        std::this_thread::sleep_until(lastRemoval + std::chrono::seconds(6));
    };
    for (int round = 0; round < rounds; ++round) {
        // Each side starts with no dirty pages of the other and none of its
        // own last round: the kernel's write-back throttling would otherwise
        // charge one side for the other's gigabyte. Who goes first alternates.
        const fs::path device = work / "device";
        std::error_code ec;
        fs::remove_all(theirs, ec);
        fs::remove_all(device, ec);
        lastRemoval = Clock::now();
        fs::create_directories(theirs);
        fs::create_directories(device);
        auto runCurl = [&] {
            settle();
            const auto t0 = Clock::now();
            const int curlRC = spawnAndWait({curl, "--silent", "--fail", "--config", config.string()});
            const int md5RC = spawnAndWait({"sh", "-c", md5Script}, (work / "md5.txt").string());
            curlTimes.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            if (curlRC != 0 || md5RC != 0) {
                std::fprintf(stderr, "curl + md5sum failed (%d, %d)\n", curlRC, md5RC);
                result.ok = false;
            }
            fs::remove_all(theirs, ec);
            lastRemoval = Clock::now();
        };
        auto runSyncSide = [&] {
            settle();
            const auto t0 = Clock::now();
            const int syncRC = spawnAndWait({"/proc/self/exe", "--sync", device.string(), server.baseURL},
                                            (work / "peak.txt").string());
            syncTimes.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            peaks.push_back(double(std::atoll(readText(work / "peak.txt").c_str())) / 1024.0);
            if (syncRC != 0) {
                std::fprintf(stderr, "the synchronisation failed\n");
                result.ok = false;
            }
            fs::remove_all(device, ec);
            lastRemoval = Clock::now();
        };
        if (round % 2 == 0) {
            runCurl();
            runSyncSide();
        } else {
            runSyncSide();
            runCurl();
        }
        std::printf("  round %d: curl + md5sum %.2f s, synchronisation %.2f s, peak %.1f MiB\n", round + 1,
                    curlTimes.back(), syncTimes.back(), peaks.back());
        std::fflush(stdout);
    }
    result.curlSeconds = median(curlTimes);
    result.syncSeconds = median(syncTimes);
    {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < curlTimes.size() && i < syncTimes.size(); ++i)
            if (syncTimes[i] > 0) ratios.push_back(curlTimes[i] / syncTimes[i]);
        result.ratio = median(ratios);
    }
    result.peakMiB = *std::max_element(peaks.begin(), peaks.end());
    std::error_code ec;
    fs::remove_all(work, ec);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--sync") == 0) return runSync(argv[2], argv[3]);
    std::string serverProgram = "apps/sample-server/corvane-sample-server";
    std::string generator = "apps/content-generator/corvane-content-generator";
    std::string curl = "curl";
    std::vector<int> sizes{2000};
    std::int64_t mib = 1024;
    std::int64_t kibPerDocument = 0;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--server") serverProgram = value;
        else if (key == "--generator") generator = value;
        else if (key == "--curl") curl = value;
        else if (key == "--mib") mib = std::atoll(value.c_str());
        else if (key == "--kib-per-document") kibPerDocument = std::atoll(value.c_str());
        else if (key == "--rounds") rounds = std::max(1, std::atoi(value.c_str()));
        else if (key == "--documents") {
            sizes.clear();
            for (std::size_t at = 0; at <= value.size();) {
                auto comma = value.find(',', at);
                if (comma == std::string::npos) comma = value.size();
                if (const int n = std::atoi(value.substr(at, comma - at).c_str()); n > 0) sizes.push_back(n);
                at = comma + 1;
            }
        }
    }
    if (sizes.empty()) return 1;
    std::vector<SizeResult> results;
    bool ok = true;
    for (int documents : sizes) {
        const std::int64_t perDocument = kibPerDocument > 0 ? kibPerDocument * 1024 : mib * 1024 * 1024 / documents;
        auto r = runSize(serverProgram, generator, curl, documents, perDocument, rounds);
        ok = ok && r.ok;
        std::printf("%d documents (%.0f MiB), medians of %d interleaved pairs:\n", r.documents, r.mib, rounds);
        std::printf("  curl + md5sum:   %.2f s (%.1f MiB/s)\n", r.curlSeconds, r.mib / r.curlSeconds);
        std::printf("  synchronisation: %.2f s (%.1f MiB/s), %.3f ms per document\n", r.syncSeconds,
                    r.mib / r.syncSeconds, 1000.0 * r.syncSeconds / r.documents);
        std::printf("  ratio (sync throughput / curl throughput, median of the pairs): %.2f (aim: at least %.1f)\n",
                    r.ratio, kAimRatio);
        std::printf("  peak memory: %.1f MiB = %.1f MB (aim: under %.0f MB)%s\n", r.peakMiB, r.peakMiB * 1.048576,
                    kAimPeakMB, r.ok ? "" : "  FAILED");
        std::fflush(stdout);
        results.push_back(r);
    }
    if (results.size() > 1) {
        double lo = 1e18, hi = 0;
        for (const auto& r : results) {
            const double perDocument = r.syncSeconds / r.documents;
            lo = std::min(lo, perDocument);
            hi = std::max(hi, perDocument);
        }
        std::printf("time per document, slowest / fastest size: %.2f (aim: at most %.2f)\n", hi / lo,
                    kAimPerDocumentSpread);
    }
    return ok ? 0 : 1;
}

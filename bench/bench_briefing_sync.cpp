// The briefings download of the second generation (metadata, 200 package
// downloads each checked against its MD5 while it arrives, both zip levels
// unpacked and verified, sections built) against the sample server on
// loopback, next to curl fetching the same packages over one kept
// connection, md5sum checking them and one Python process unpacking both
// zip levels of every package and checking what the device checks, in the
// same run: the two sides alternate, a pair per round, and the medians are
// compared. No side pays a process start per package.
//
//   bench_briefing_sync --server PATH/corvane-sample-server --generator PATH/corvane-content-generator
//                       [--packages 200] [--mib 1024] [--rounds 5] [--curl curl]
//
// The generated packages are re-packed with a chart file of random bytes so
// that together they weigh --mib MiB. The synchronisation runs in a child
// process of its own (a fresh device), which reports its peak resident
// memory (VmHWM).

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
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Python.h"
#include "SideBySide.h"
#include "SyncLibrary.h"
#include "core/services/CRContainerPaths.h"
#include "app/model/DatastoreEntities.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "briefings/model/BriefingPackage.h"
#include "core/services/CRPreferences.h"
#include "core/services/DatastoreModel.h"
#include "sec/Digest.h"
#include "server/CRAccessTokenSource.h"
#include "server/CRCurrentServer.h"
#include "store/PersistentStoreCoordinator.h"
#include "sync/engine/CRSynchronizeBriefingsDownload.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using syncbench::readText;
using syncbench::spawnAndWait;
using syncbench::ServerProcess;

using Clock = std::chrono::steady_clock;
constexpr double kAimRatio = 1.3;     // at most this many times curl + md5sum + the unpacking
constexpr double kAimPeakMB = 150.0;  // peak resident memory of the synchronisation

std::int64_t peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
    return -1;
}

// The reference's unpacking, for every "N.zip" in the folder it is given:
// both levels extracted (zipfile checks each entry's CRC), eff.dat's MD5
// against the list's checkcode and each listed file's MD5 against its
// digest, as BriefingPackage::expand checks them. No single quote inside.
constexpr const char* kPythonUnpack =
    "import base64, hashlib, os, sys, zipfile\n"
    "import xml.etree.ElementTree as ET\n"
    "def md5(p):\n"
    "    h = hashlib.md5()\n"
    "    with open(p, \"rb\") as f:\n"
    "        for b in iter(lambda: f.read(1 << 20), b\"\"):\n"
    "            h.update(b)\n"
    "    return h.digest()\n"
    "d = sys.argv[1]\n"
    "for name in sorted(n for n in os.listdir(d) if n.endswith(\".zip\")):\n"
    "    out = os.path.join(d, name[:-4])\n"
    "    with zipfile.ZipFile(os.path.join(d, name)) as z:\n"
    "        z.extractall(out)\n"
    "    lst = ET.parse(os.path.join(out, \"eff.lst\")).getroot()\n"
    "    if base64.b64decode(lst.find(\"checkcode\").text) != md5(os.path.join(out, \"eff.dat\")):\n"
    "        sys.exit(\"checkcode: \" + name)\n"
    "    eff = os.path.join(out, \"eff\")\n"
    "    with zipfile.ZipFile(os.path.join(out, \"eff.dat\")) as z:\n"
    "        z.extractall(eff)\n"
    "    for f in lst.findall(\"hashedfile\"):\n"
    "        p = os.path.join(eff, f.get(\"href\"))\n"
    "        if not os.path.isdir(p) and base64.b64decode(f.text or \"\") != md5(p):\n"
    "            sys.exit(\"digest: \" + p)\n";

// Keeps one full version per briefing and re-packs it with a chart file of
// `chartBytes` random bytes; answers the URLs (service path) of the packages.
bool prepareContent(const fs::path& root, std::size_t packages, std::int64_t chartBytes,
                    std::vector<std::string>& paths, std::vector<std::string>& hashes) {
    const fs::path folder = root / "briefings";
    auto json = nlohmann::json::parse(readText(folder / "briefings.json"));
    std::mt19937_64 random(42);
    std::vector<char> chart(static_cast<std::size_t>(chartBytes));
    nlohmann::json kept = nlohmann::json::array();
    for (auto& briefing : json["briefings"]) {
        if (kept.size() >= packages) break;
        auto version = briefing["versions"][0];
        briefing["versions"] = nlohmann::json::array({version});
        const std::string guid = version["guid"];
        const fs::path package = folder / "packages" / (guid + ".zip");
        const fs::path scratch = root / ".repack";
        std::error_code ec;
        fs::remove_all(scratch, ec);
        if (!corvane::BriefingPackage::expand(package, scratch / "work", guid).ok()) return false;
        for (std::size_t i = 0; i < chart.size(); i += 8) {
            const auto word = random();
            std::memcpy(chart.data() + i, &word, std::min<std::size_t>(8, chart.size() - i));
        }
        std::ofstream(scratch / "work" / "eff" / "charts.bin", std::ios::binary).write(chart.data(), chart.size());
        if (!corvane::BriefingPackage::pack(scratch / "work" / "eff", scratch / "packed", package).ok()) return false;
        version["file_hash"] = sec::md5HexOfFile(package).valueOr("");
        version["file_size"] = static_cast<std::int64_t>(fs::file_size(package));
        briefing["versions"] = nlohmann::json::array({version});
        paths.push_back("briefings/" + std::string(briefing["guid"]) + "/versions/" + guid + "/download");
        hashes.push_back(version["file_hash"]);
        kept.push_back(briefing);
        fs::remove_all(scratch, ec);
    }
    json["briefings"] = kept;
    std::ofstream(folder / "briefings.json", std::ios::binary | std::ios::trunc) << json.dump();
    return kept.size() == packages;
}

// The signed-in device's token: the one the curl side sends too.
class FixedTokenSource : public corvane::CRAccessTokenSource {
public:
    void acquireTokenWithCompletionHandler(Completion completion) override {
        completion(std::string("token"), std::nullopt);
    }
};

// The child: a fresh device runs the briefings download once.
int runSync(const std::string& container, const std::string& server) {
    fs::create_directories(fs::path(container) / "bundle");
    const corvane::CRContainerPaths containerPaths(container, (fs::path(container) / "bundle").string());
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
    corvane::CRSynchronizeBriefingsDownload::Services services;
    services.preferences = &prefs;
    services.paths = corvane::CRContainerPaths(container, (fs::path(container) / "bundle").string());
    services.coordinator = coordinator;
    services.transfer.endpoint = currentServer;
    services.transfer.tokenSource = std::make_shared<FixedTokenSource>();
    auto made = corvane::CRSynchronizeBriefingsDownload::create(services);
    if (!made) return 2;
    auto module = *made;
    module->setCredentialsCheck([] { return true; });
    module->activate();
    module->synchronize();
    base::RunLoop::main().runUntil([&] { return module->syncState() >= corvane::CRSyncStateCancelled; },
                                   std::chrono::hours(1));
    std::printf("%lld\n", static_cast<long long>(peakResidentKiB()));
    if (auto error = module->error()) std::fprintf(stderr, "%s\n", error->debugDescription().c_str());
    return module->syncState() == corvane::CRSyncStateFinished ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--sync") == 0) return runSync(argv[2], argv[3]);
    std::string serverProgram = "apps/sample-server/corvane-sample-server";
    std::string generator = "apps/content-generator/corvane-content-generator";
    std::string curl = "curl";
    std::size_t packages = 200;
    std::int64_t mib = 1024;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--server") serverProgram = value;
        else if (key == "--generator") generator = value;
        else if (key == "--curl") curl = value;
        else if (key == "--packages") packages = std::max<std::size_t>(1, std::strtoul(value.c_str(), nullptr, 10));
        else if (key == "--mib") mib = std::atoll(value.c_str());
        else if (key == "--rounds") rounds = std::atoi(value.c_str());
    }
    rounds = bench::pairsFrom(rounds);
    const fs::path work = fs::temp_directory_path() / ("bench-briefing-sync-" + std::to_string(getpid()));
    const fs::path content = work / "content";
    fs::create_directories(content);
    if (spawnAndWait({generator, "--out", content.string(), "--documents", "0", "--folders", "1", "--briefings",
                      std::to_string(packages)},
                     (work / "generator.txt").string()) != 0)
        return 1;
    std::vector<std::string> paths, hashes;
    if (!prepareContent(content, packages, mib * 1024 * 1024 / static_cast<std::int64_t>(packages), paths, hashes)) {
        std::fprintf(stderr, "the packages could not be prepared\n");
        return 1;
    }
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(content / "briefings" / "packages")) bytes += entry.file_size();
    ServerProcess server;
    if (!server.start(serverProgram, content)) return 1;
    // The service host of the briefings: "briefing.default.localhost".
    const std::string port = server.baseURL.substr(server.baseURL.rfind(':') + 1);
    const std::string device = "http://localhost:" + port;
    const std::string service = "http://briefing.default.localhost:" + port + "/";

    const fs::path theirs = work / "curl";
    const fs::path config = work / "curl.config";
    {
        std::ofstream out(config, std::ios::binary | std::ios::trunc);
        // Once: curl adds every header line to the list all transfers send,
        // so a line per URL would give each request one copy per URL.
        out << "header = \"Authorization: Bearer token\"\n";
        for (std::size_t i = 0; i < paths.size(); ++i)
            out << "url = \"" << service << paths[i] << "\"\noutput = \"" << (theirs / (std::to_string(i) + ".zip")).string()
                << "\"\n";
    }
    // Each package checked against the digest its metadata gives (md5sum -c,
    // which fails on any other), then one Python process unpacking both zip
    // levels of every package and checking what the device checks: eff.dat
    // against the list's checkcode, each listed file against its digest.
    const fs::path digests = work / "md5.list";
    {
        std::ofstream out(digests, std::ios::binary | std::ios::trunc);
        for (std::size_t i = 0; i < hashes.size(); ++i) out << hashes[i] << "  " << i << ".zip\n";
    }
    const std::string python = bench::pythonExecutable();
    if (python.empty()) {
        std::fprintf(stderr, "python3 is needed for the reference\n");
        return 1;
    }
    const std::string unpackScript = "cd '" + theirs.string() + "' && md5sum --quiet -c '" + digests.string() +
                                     "' && '" + python + "' -c '" + kPythonUnpack + "' .";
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
        const int unpackRC = spawnAndWait({"sh", "-c", unpackScript});
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        if (curlRC != 0 || unpackRC != 0) {
            std::fprintf(stderr, "curl + md5sum + unpacking failed (%d, %d)\n", curlRC, unpackRC);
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
            std::fprintf(stderr, "the briefings download failed\n");
            ok = false;
        }
        fs::remove_all(deviceFolder, ec);
        return seconds;
    };
    auto pairs = bench::interleave(rounds, reference, ours);
    const double mibs = double(bytes) / (1024.0 * 1024.0);
    std::printf("%zu packages (%.0f MiB), medians of %d interleaved pairs:\n", packages, mibs, rounds);
    std::printf("  curl + md5sum + zipfile: %.2f s\n", pairs.referenceMedian());
    std::printf("  briefings download:    %.2f s\n", pairs.oursMedian());
    std::printf("  ratio (download / tools): %.2f (aim: at most %.1f)\n", pairs.timeRatio(), kAimRatio);
    const double peak = peaks.empty() ? 0 : *std::max_element(peaks.begin(), peaks.end());
    std::printf("  peak memory: %.1f MiB = %.1f MB (aim: under %.0f MB)%s\n", peak, peak * 1.048576, kAimPeakMB,
                ok ? "" : "  FAILED");
    std::error_code ec;
    fs::remove_all(work, ec);
    return ok ? 0 : 1;
}

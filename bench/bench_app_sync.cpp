// The app's own synchronisation as a whole process: `corvane --synchronize`
// (start-up, sign-in, the server's checks, every module's synchronisation of
// a generated library of documents) against the sample server on loopback,
// next to `curl` fetching the same documents from a config file of URLs over
// one kept connection, then `md5sum` over them, each also a whole process.
// The two sides alternate, a pair per round, the side that goes first
// changing; the median of the pairs' ratios is reported, with the peak
// resident memory of the app's process (its VmHWM, as the kernel counts it
// for a child that ended).
//
//   bench_app_sync --app PATH/corvane --server PATH/corvane-sample-server
//                  --generator PATH/corvane-content-generator
//                  [--documents 20000] [--kib-per-document 8] [--rounds 3] [--curl curl]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "SyncLibrary.h"

using namespace syncbench;

namespace {

using Clock = std::chrono::steady_clock;

// Aims: the app at least 0.8x the tools' throughput, its process's peak
// under 150 MB.
constexpr double kAimRatio = 0.8;
constexpr double kAimPeakMB = 150.0;

struct Ended {
    int exitCode = -1;
    double seconds = 0;
    double peakMiB = 0;
};

// Starts `args` with `environment` added, its output into `output`, and waits
// for it: its exit code, wall time and the peak resident memory of the
// process itself (ru_maxrss of the child that ended).
Ended runProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                 const std::string& output) {
    Ended ended;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envText(environment);
    for (char** e = environ; *e; ++e) envText.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return ended;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    ended.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    ended.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ended.peakMiB = double(usage.ru_maxrss) / 1024.0;
    return ended;
}

} // namespace

int main(int argc, char** argv) {
    std::string app = "apps/corvane/corvane";
    std::string serverProgram = "apps/sample-server/corvane-sample-server";
    std::string generator = "apps/content-generator/corvane-content-generator";
    std::string resources = CORVANE_RESOURCES_DIR;
    std::string curl = "curl";
    int documents = 20000;
    std::int64_t kibPerDocument = 8;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--app") app = value;
        else if (key == "--server") serverProgram = value;
        else if (key == "--generator") generator = value;
        else if (key == "--resources") resources = value;
        else if (key == "--curl") curl = value;
        else if (key == "--documents") documents = std::max(1, std::atoi(value.c_str()));
        else if (key == "--kib-per-document") kibPerDocument = std::max<std::int64_t>(1, std::atoll(value.c_str()));
        else if (key == "--rounds") rounds = std::max(1, std::atoi(value.c_str()));
    }

    std::error_code tempError;
    fs::path scratch = fs::temp_directory_path(tempError);
    if (tempError) scratch = "/tmp";
    std::string patternText = (scratch / "bench-app-sync-XXXXXX").string();
    std::vector<char> pattern(patternText.begin(), patternText.end());
    pattern.push_back('\0');
    if (!mkdtemp(pattern.data())) return 1;
    const fs::path work = pattern.data();
    const fs::path content = work / "content";
    if (spawnAndWait({generator, "--out", content.string(), "--documents", std::to_string(documents), "--folders", "40",
                      "--pages", "1"},
                     "/dev/null") != 0) {
        std::fprintf(stderr, "the content generator failed\n");
        return 1;
    }
    std::vector<std::string> served;
    padLibrary(content, kibPerDocument * 1024, served);
    std::int64_t bytes = 0;
    for (const auto& s : served) bytes += static_cast<std::int64_t>(fs::file_size(content / s));
    const double mib = double(bytes) / (1024.0 * 1024.0);
    std::printf("library: %d documents (%zu files), %.0f MiB, catalogue %.1f MB\n", documents, served.size(), mib,
                double(fs::file_size(content / "menu.xml")) / 1e6);
    std::fflush(stdout);

    // The server asks for no credentials, as for bench_sync: the app still
    // signs in (its steps run, the server accepts any user), curl sends none.
    ServerProcess server;
    if (!server.start(serverProgram, content)) {
        std::fprintf(stderr, "the sample server did not start\n");
        return 1;
    }

    const fs::path theirs = work / "curl";
    const fs::path config = work / "curl.config";
    const std::string md5Script = writeCurlReference(work, theirs, server.baseURL, served);

    std::vector<double> toolTimes, appTimes, peaks;
    bool ok = true;
    // As in bench_sync: on an ext4 without a journal a new file does not take
    // an inode freed in the last 5 seconds, and the search past them costs
    // the side that follows a removal; each side starts once the removal
    // before it is 6 seconds old, with the writes before it synced.
    auto lastRemoval = Clock::now();
    auto settle = [&] {
        ::sync();
        std::this_thread::sleep_until(lastRemoval + std::chrono::seconds(6));
    };
    // The app keeps its store beside the container ("<container>.group"): a
    // device folder holds both and goes as a whole after each round.
    const fs::path device = work / "device";
    const fs::path container = device / "container";
    for (int round = 0; round < rounds; ++round) {
        std::error_code ec;
        fs::remove_all(theirs, ec);
        fs::remove_all(device, ec);
        lastRemoval = Clock::now();
        fs::create_directories(theirs);
        fs::create_directories(device);
        auto runTools = [&] {
            settle();
            const auto t0 = Clock::now();
            const int curlRC = spawnAndWait({curl, "--silent", "--fail", "--config", config.string()});
            const int md5RC = spawnAndWait({"sh", "-c", md5Script}, (work / "md5.txt").string());
            toolTimes.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            if (curlRC != 0 || md5RC != 0) {
                std::fprintf(stderr, "curl + md5sum failed (%d, %d)\n", curlRC, md5RC);
                ok = false;
            }
            fs::remove_all(theirs, ec);
            lastRemoval = Clock::now();
        };
        auto runApp = [&] {
            settle();
            const fs::path log = work / "app.log";
            // A fresh device each round: no settings, store or files of the round before.
            const Ended ended = runProcess({app, "--container", container.string(), "--resources", resources, "--server",
                                            server.baseURL, "--user", "pilot", "--synchronize"},
                                           {"CORVANE_PASSWORD=bench-password"}, log.string());
            appTimes.push_back(ended.seconds);
            peaks.push_back(ended.peakMiB);
            // Its report line: "synchronisation", padded, then "ok" or "FAILED".
            const std::string said = readText(log);
            const auto line = said.find("\nsynchronisation ");
            const bool synchronised =
                line != std::string::npos && said.compare(said.find_first_not_of(' ', line + 16), 2, "ok") == 0;
            if (ended.exitCode != 0 || !synchronised) {
                std::fprintf(stderr, "the app's synchronisation failed (exit %d), its output:\n%s\n", ended.exitCode,
                             said.c_str());
                ok = false;
            }
            fs::remove_all(device, ec);
            fs::create_directories(device);
            lastRemoval = Clock::now();
        };
        if (round % 2 == 0) {
            runTools();
            runApp();
        } else {
            runApp();
            runTools();
        }
        std::printf("  round %d: curl + md5sum %.2f s, app %.2f s, peak %.1f MiB\n", round + 1, toolTimes.back(),
                    appTimes.back(), peaks.back());
        std::fflush(stdout);
    }
    std::vector<double> ratios;
    for (std::size_t i = 0; i < toolTimes.size() && i < appTimes.size(); ++i)
        if (appTimes[i] > 0) ratios.push_back(toolTimes[i] / appTimes[i]);
    const double ratio = median(ratios);
    const double peak = *std::max_element(peaks.begin(), peaks.end());
    std::printf("%d documents (%.0f MiB), medians of %d interleaved pairs:\n", documents, mib, rounds);
    std::printf("  curl + md5sum:           %.2f s\n", median(toolTimes));
    std::printf("  corvane --synchronize:   %.2f s, %.3f ms per document\n", median(appTimes),
                1000.0 * median(appTimes) / documents);
    std::printf("  ratio (app throughput / tools' throughput, median of the pairs): %.2f (aim: at least %.1f)\n", ratio,
                kAimRatio);
    std::printf("  peak memory of the app: %.1f MiB = %.1f MB (aim: under %.0f MB)%s\n", peak, peak * 1.048576,
                kAimPeakMB, ok ? "" : "  FAILED");
    std::error_code ec;
    fs::remove_all(work, ec);
    return ok ? 0 : 1;
}

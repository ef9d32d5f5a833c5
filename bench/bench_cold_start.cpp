// A cold start of the app to its home screen drawn in a page: the store
// holds 20,000 documents, 500 briefings and 1,000 messages; the app is
// started as a new process with its front end, a page of headless Chromium
// (started beforehand, it is not the app's) opens its address, and the clock
// stops when the page shows the home screen. Reports the wall time and the
// CPU time the app's process used up to then.
//
//   bench_cold_start [rounds, default 5]
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/RunLoop.h"
#include "core/services/DatastoreModel.h"
#include "app/model/DatastoreEntities.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "web/HeadlessBrowser.h"

// Measures launches of the app against a store filled beforehand. One untimed run creates the
// container and prints the store's path; that process has to be gone before fillStore opens the
// same file. The timed rounds then reuse this container without resetting it. In a round, spawnApp
// hands back an App whose piped output waitForLine searches for the front end's address, the page
// loads that address, and main polls it for a home screen element. CPU time is read before stop,
// because the process's /proc entry goes away once it is reaped.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A started process and the read end of its output pipe, which stays open until stop closes it. A
// pid of -1 means nothing was started.
struct App {
    pid_t pid = -1;
    int out = -1;
    // Output read so far, kept between waits: one read may bring several lines, and a later wait
    // must still find those that came with an earlier match.
    std::string seen;
};

App spawnApp(const std::string& exe, const std::vector<std::string>& args) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    // The child has no use for the read end; its standard output now goes into the pipe and its
    // standard error to /dev/null.
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) posix_spawn_file_actions_adddup2(&actions, devnull, 2);
    // The array borrows the strings of `exe` and `args`, which outlive the spawn call. By
    // convention the first entry is the program itself, and a null pointer ends the list.
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    App app;
    if (posix_spawn(&app.pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) app.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end, or read would not report end of output after the
    // child exits and waitForLine would block. After a failed spawn no writer is left, so the
    // first read ends the wait.
    close(pipefd[1]);
    if (devnull >= 0) close(devnull);
    app.out = pipefd[0];
    return app;
}

// Reads the app's output until `pattern` matches; its first group.
std::optional<std::string> waitForLine(App& app, const std::regex& pattern) {
    char buffer[4096];
    std::smatch m;
    // The text already held is searched before anything is read, so a line that came earlier is
    // found without blocking. End of output or a read error gives nullopt.
    while (!std::regex_search(app.seen, m, pattern)) {
        ssize_t n = read(app.out, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        app.seen.append(buffer, size_t(n));
    }
    return m[1].str();
}

void stop(App& app) {
    // The check matters: kill with pid -1 would signal every process this user may signal.
    if (app.pid > 0) {
        kill(app.pid, SIGTERM);
        // Waiting reaps the child, so it has ended by the time the caller goes on.
        waitpid(app.pid, nullptr, 0);
    }
    if (app.out >= 0) close(app.out);
}

double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The second field is the program's name in parentheses and may itself hold spaces or
    // parentheses, so counting starts after the last one. Skipping ") " lands on field 3.
    auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    // Fields 14 and 15 are user and system time in clock ticks: 30 and 12 at 100 ticks a second
    // give 0.42 s.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

bool fillStore(const std::string& path) {
    corvane::registerDatastoreEntities();
    auto model = corvane::DatastoreModel::makeModel(corvane::DatastoreModel::kCurrentVersion);
    if (!model.ok()) return false;
    auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model);
    if (!coordinator->addPersistentStore(path).ok()) return false;
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(coordinator);
    for (int i = 0; i < 20000; ++i) {
        auto* d = context->insertNewObjectForEntityForName("Document");
        d->set("displayName", store::Value(std::string("Document ") + std::to_string(i)));
        d->set("crID", store::Value(std::string("doc-") + std::to_string(i)));
    }
    for (int i = 0; i < 500; ++i) {
        auto* b = context->insertNewObjectForEntityForName("Briefing");
        b->set("displayName", store::Value(std::string("Briefing ") + std::to_string(i)));
    }
    for (int i = 0; i < 1000; ++i) {
        auto* m = context->insertNewObjectForEntityForName("Message");
        m->set("title", store::Value(std::string("Message ") + std::to_string(i)));
    }
    // All 21,500 objects are inserted into the one context and written by this single save.
    return context->save().ok();
}

} // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    // atoi gives 0 for text that is no number; at least one round is needed, as the medians below
    // index into the results.
    if (rounds < 1) rounds = 1;
    if (!web::HeadlessBrowser::isAvailable()) {
        std::fprintf(stderr, "chromium is not installed\n");
        return 1;
    }
    fs::path self = fs::canonical("/proc/self/exe");
    // The app is found relative to this program: from /b/bench/x the path becomes
    // /b/apps/corvane/corvane.
    std::string exe = (self.parent_path().parent_path() / "apps" / "corvane" / "corvane").string();
    fs::path dir = fs::temp_directory_path() / ("corvane-cold-start-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<std::string> common{"--container", (dir / "container").string(), "--resources", CORVANE_RESOURCES_DIR};

    // A first run makes the container and the store; then the store is filled.
    App first = spawnApp(exe, common);
    auto storePath = waitForLine(first, std::regex("object store\\s+ok\\s+(\\S+)"));
    // The parentheses supply the first group that waitForLine returns, though the result is not
    // needed here.
    waitForLine(first, std::regex("(start-up finished)"));
    stop(first);
    if (!storePath || !fillStore(*storePath)) {
        std::fprintf(stderr, "the store could not be made\n");
        return 1;
    }
    std::printf("store: 20000 documents, 500 briefings, 1000 messages, %.1f MiB\n",
                double(fs::file_size(*storePath)) / (1024.0 * 1024.0));

    web::HeadlessBrowser browser({}, base::RunLoop::main());
    std::vector<double> wall, cpu, toAddress;
    auto args = common;
    args.push_back("--frontend");
    for (int round = 0; round < rounds; ++round) {
        auto page = browser.makeWebView();
        if (!page) return 1;
        // The crew's browser is already open: the page is made and ready
        // before the clock starts, so its own start-up is not counted.
        {
            std::optional<base::Result<base::Value>> ready;
            (*page)->evaluateJavaScript("1", [&](base::Result<base::Value> r) { ready = r; });
            base::RunLoop::main().runUntil([&] { return ready.has_value(); }, 30s);
        }
        auto start = Clock::now();
        App app = spawnApp(exe, args);
        auto url = waitForLine(app, std::regex("front end at (\\S+)"));
        if (!url) {
            std::fprintf(stderr, "the app did not start its front end\n");
            stop(app);
            return 1;
        }
        double toURL = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        bool drawn = false;
        (*page)->loadURL(*url, [](base::Result<void>) {});
        // The load is not waited for; the page is asked again until the element exists or 30 s
        // have passed since the start. A missing or failed answer counts as not drawn.
        while (!drawn && Clock::now() - start < 30s) {
            std::optional<base::Result<base::Value>> answer;
            (*page)->evaluateJavaScript("document.querySelector('[data-identifier=\"home.utc\"]') !== null",
                                        [&](base::Result<base::Value> r) { answer = r; });
            base::RunLoop::main().runUntil([&] { return answer.has_value(); }, 10s);
            drawn = answer && answer->ok() && (*answer)->asBool().value_or(false);
        }
        // Taken before the CPU reading and the shutdown, so neither adds to the wall time.
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        double seconds = cpuSeconds(app.pid);
        stop(app);
        if (!drawn) {
            std::fprintf(stderr, "the home screen was not drawn\n");
            return 1;
        }
        wall.push_back(ms);
        toAddress.push_back(toURL);
        cpu.push_back(seconds * 1000);
    }
    // Sorting puts the median at size / 2, the third of five values or the upper middle of an even
    // count, and the extremes at the ends.
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    std::sort(toAddress.begin(), toAddress.end());
    std::printf("process start to the front end's address: median %.0f ms\n", toAddress[toAddress.size() / 2]);
    std::printf("cold start to home screen drawn: median %.0f ms wall (min %.0f, max %.0f), app CPU median %.0f ms  (%d rounds)\n",
                wall[wall.size() / 2], wall.front(), wall.back(), cpu[cpu.size() / 2], rounds);
    std::printf("(aim: none stated)\n");
    fs::remove_all(dir);
    return 0;
}

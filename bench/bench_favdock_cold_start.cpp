// A cold start of the favourites widget to its list drawn in a page: the
// app's store holds 20,000 documents, 200 of them favourites; the widget is
// started as a new process over it, a page of headless Chromium (started
// beforehand) opens its address, and the clock stops when the page shows
// the most recently opened favourite. Reports the wall time and the CPU
// time the widget's process used up to then.
//
//   bench_favdock_cold_start [rounds, default 7]
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/model/DatastoreEntities.h"
#include "base/RunLoop.h"
#include "core/services/DatastoreModel.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "web/HeadlessBrowser.h"

// Fills a store, then in each round starts the widget as a child process and follows it from
// outside through its output, its page and its /proc entry. The child prints its address on
// standard output, which is read from a pipe; a page that is already running loads that address
// and is asked again and again whether the newest favourite is in its text. The order within a
// round matters: the page must have answered before the clock starts, and the CPU time must be
// read before the child is stopped. A round that fails ends the whole run with exit code 1.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The aim only decides the word printed at the end; missing it does not change the exit code.
constexpr double kAimMilliseconds = 300;

// Owns a process and the read end of its output pipe. The -1 values mean "not there", and stop()
// relies on them to leave out what was never opened. The output read so far is kept in `seen`.
struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string seen;
};

Child spawnChild(const std::string& exe, const std::vector<std::string>& args) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    // The child needs only the write end, now its standard output, so the read end is closed
    // there. Its standard error goes to /dev/null.
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) posix_spawn_file_actions_adddup2(&actions, devnull, 2);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Child child;
    if (posix_spawn(&child.pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its own write end. Otherwise a child that exits would never produce an
    // end of file, and waitForLine() would block for ever.
    close(pipefd[1]);
    if (devnull >= 0) close(devnull);
    child.out = pipefd[0];
    return child;
}

// Searches everything read so far, not just the latest piece, and reads more while nothing
// matches. The pattern needs a capture group, since group 1 is the answer. The end of the output
// or a read error gives nullopt, which is also how a failed spawn shows up.
std::optional<std::string> waitForLine(Child& child, const std::regex& pattern) {
    char buffer[4096];
    std::smatch m;
    while (!std::regex_search(child.seen, m, pattern)) {
        ssize_t n = read(child.out, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        child.seen.append(buffer, size_t(n));
    }
    return m[1].str();
}

void stop(Child& child) {
    // The check matters: kill() with -1 would signal every process this user may signal. waitpid()
    // then reaps the child, so no zombie is left between rounds.
    if (child.pid > 0) {
        kill(child.pid, SIGTERM);
        waitpid(child.pid, nullptr, 0);
    }
    if (child.out >= 0) close(child.out);
}

// User and system time of the process in seconds, or -1 if its entry cannot be read. Once the
// child has been reaped the entry is gone, so call this before stop().
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The second field is the program's name in parentheses and may itself hold spaces or
    // parentheses, so counting starts after the last ")". Two characters further on is field 3,
    // the process state.
    auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    // The fields count clock ticks: 30 + 12 ticks at 100 per second are 0.42 s.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The app's store: 20,000 documents, every hundredth a favourite, opened at
// increasing times (the last one the newest).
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
        // Leaves favourites at 0, 100, up to 19900, which makes 200. "Document 19900" gets the
        // latest opening time and is the name main() looks for in the page; a change to these
        // numbers must be made there too.
        if (i % 100 != 0) continue;
        auto* f = context->insertNewObjectForEntityForName("Favorite");
        f->set("isFavorite", store::Value(true));
        f->set("type", store::Value(std::string("Document")));
        // Adding to a twelve-digit number keeps the last group of the identifier at twelve digits
        // for every i.
        f->set("crUUID", store::Value(std::string("00000000-0000-0000-0000-") + std::to_string(100000000000 + i)));
        f->set("lastOpened", store::Value(base::Date::fromTimeIntervalSince1970(1.7e9 + i)));
        f->setToOne("refEntity", d);
    }
    if (!context->save().ok()) return false;
    // The store is let go here because the widget opens the same file from another process.
    return coordinator->removePersistentStore().ok();
}

} // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    if (rounds < 1) rounds = 1;
    if (!web::HeadlessBrowser::isAvailable()) {
        std::fprintf(stderr, "chromium is not installed\n");
        return 1;
    }
    fs::path self = fs::canonical("/proc/self/exe");
    // The widget is found relative to this program: two levels up from the executable, then down
    // into apps/favdock.
    std::string exe = (self.parent_path().parent_path() / "apps" / "favdock" / "corvane-favdock").string();
    fs::path dir = fs::temp_directory_path() / ("corvane-favdock-cold-start-" + std::to_string(getpid()));
    fs::path group = dir / "container.group";
    fs::create_directories(group);
    if (!fillStore((group / "CorvaneApp2.sqlite").string())) {
        std::fprintf(stderr, "the store could not be made\n");
        return 1;
    }
    std::printf("store: 20000 documents, 200 favourites, %.1f MiB\n",
                double(fs::file_size(group / "CorvaneApp2.sqlite")) / (1024.0 * 1024.0));

    web::HeadlessBrowser browser({}, base::RunLoop::main());
    std::vector<double> wall, cpu, toAddress;
    const std::vector<std::string> args{"--group", group.string(), "--resources", CORVANE_RESOURCES_DIR};
    for (int round = 0; round < rounds; ++round) {
        auto page = browser.makeWebView();
        if (!page) return 1;
        {
            // A trivial script is answered first, so that the page's own start is not counted as
            // part of the widget's.
            std::optional<base::Result<base::Value>> ready;
            (*page)->evaluateJavaScript("1", [&](base::Result<base::Value> r) { ready = r; });
            base::RunLoop::main().runUntil([&] { return ready.has_value(); }, 30s);
        }
        auto start = Clock::now();
        Child widget = spawnChild(exe, args);
        auto url = waitForLine(widget, std::regex("widget at (\\S+)"));
        if (!url) {
            std::fprintf(stderr, "the widget did not start its page\n");
            stop(widget);
            return 1;
        }
        toAddress.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        bool drawn = false;
        (*page)->loadURL(*url, [](base::Result<void>) {});
        // Each pass waits for one answer before asking again, so the measured time includes the
        // last question's round trip. The 30 s count from the process start, not from loading the
        // page.
        while (!drawn && Clock::now() - start < 30s) {
            std::optional<base::Result<base::Value>> answer;
            (*page)->evaluateJavaScript("document.body.innerText.includes('Document 19900')",
                                        [&](base::Result<base::Value> r) { answer = r; });
            base::RunLoop::main().runUntil([&] { return answer.has_value(); }, 10s);
            drawn = answer && answer->ok() && (*answer)->asBool().value_or(false);
        }
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        double seconds = cpuSeconds(widget.pid);
        stop(widget);
        if (!drawn) {
            std::fprintf(stderr, "the list was not drawn\n");
            return 1;
        }
        wall.push_back(ms);
        cpu.push_back(seconds * 1000);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    std::sort(toAddress.begin(), toAddress.end());
    std::printf("process start to the widget's address: median %.0f ms\n", toAddress[toAddress.size() / 2]);
    // The middle of the sorted times, index 3 of 7; for an even number of rounds it is the upper
    // of the two middle values.
    const double median = wall[wall.size() / 2];
    std::printf("widget cold start to its list drawn: median %.0f ms wall (min %.0f, max %.0f), widget CPU median %.0f ms  (%d rounds)\n",
                median, wall.front(), wall.back(), cpu[cpu.size() / 2], rounds);
    // Compares the unrounded median, so 299.8 is printed as 300 ms and still counts as met.
    std::printf("(aim: < %.0f ms) %s\n", kAimMilliseconds, median < kAimMilliseconds ? "met" : "NOT met");
    fs::remove_all(dir);
    return 0;
}

// A briefing handed from device A to device B through the peer store, both
// in this process with their own object store, peer store and transfer
// manager, linked over TCP on loopback (TLS, as the app links them): from
// A's send until A reports the success, which it does once B has fetched
// the package, checked it and imported the briefing (both zip levels
// unpacked and verified). The package is one of `MiB` (random pages, so
// nothing compresses). Against it, in interleaved pairs (medians of at
// least five): socat piping the same package over loopback into a file,
// then md5sum of it and unzip of both of its levels, as the tools would
// carry and check it. Aim: ours <= 1.5x.
//
//   bench_peer_transfer [size in MiB, default 100] [pairs, default 5]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/model/DatastoreEntities.h"
#include "base/RunLoop.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingPackage.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/model/CRBriefingImporter.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRStoreFolders.h"
#include "core/services/DatastoreModel.h"
#include "docstore/Store.h"
#include "docstore/TcpTransport.h"
#include "peersync/transfers/CRPeerBriefingTransferManager.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"

#include "SideBySide.h"

// Builds one zip package, then times two lambdas against each other: one drives command-line tools
// as child processes, the other drives two Device objects in this process. A Device wires up a
// database, a peer store and a transfer manager, and everything asynchronous in them advances
// while pump turns the main run loop. The handover is followed through the text the overlays
// write: A's screen string is polled until it holds the success message. Failures are kept in two
// flags shared by the lambdas, and no figures are printed unless both are still true at the end.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace corvane;

// Compared with the ratio for the printed verdict only; missing the aim does not change the exit
// code.
constexpr double kAim = 1.5;

// Turns the main run loop in slices of about 2 ms and tests the condition between them. A
// condition that already holds returns true without running the loop, and the condition is tested
// before the deadline, so one met during the last slice still counts.
bool pump(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(2));
    }
    return true;
}

// Fills the file from a xorshift generator with a fixed seed, so each run gets the same bytes. The
// seed must not be zero, because xorshift would then yield zeros forever. The state carries over
// from block to block, so the content goes on instead of repeating the first block.
void writeRandomFile(const fs::path& path, std::uint64_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(1024 * 1024 / 8);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t written = 0; written < bytes; written += block.size() * 8) {
        for (auto& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        // Cuts the last block to what is left: for 2.5 MiB the loop writes 1 MiB, 1 MiB and then
        // 0.5 MiB. With zero bytes the loop does not run and the file stays empty.
        const auto chunk = std::min<std::uint64_t>(block.size() * 8, bytes - written);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(chunk));
    }
}

// Takes the arguments by value because argv needs mutable pointers, which stay valid until the
// spawn call returns. The list must not be empty, as argv[0] names the program looked up in PATH.
// A returned pid has to be passed to waited once, or the child stays a zombie; nullopt means there
// is nothing to wait for.
std::optional<pid_t> spawn(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
    return pid;
}

// Blocks until the child ends and reaps it. Only a normal exit with status 0 counts; a child ended
// by a signal, such as the SIGTERM in toolsOnce, gives false.
bool waited(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A tool whose output nobody reads.
bool runQuietly(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Redirects standard output in the child alone. Its standard error is still inherited, so a
    // tool's error messages reach the terminal.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // The order matters: after a failed spawn pid cannot be relied on, and waitpid with 0 would
    // wait for any child in the process group.
    return started && waited(pid);
}

// The tools' side: the package over loopback into a file, its MD5, both zip levels unpacked.
bool toolsOnce(const fs::path& package, const fs::path& work, std::uint16_t port) {
    std::error_code ec;
    // Clears what an earlier round left, so that the unpacking starts from an empty folder; a
    // folder that does not exist yet is no error.
    fs::remove_all(work, ec);
    fs::create_directories(work / "outer");
    const fs::path target = work / "package.zip";
    const std::string portText = std::to_string(port);
    // The listener is started first, but nothing tells when its port is open. The sender therefore
    // retries up to 500 times, 0.01 s apart, which gives the listener roughly 5 s to come up.
    auto receiver = spawn({"socat", "-u", "TCP-LISTEN:" + portText + ",bind=127.0.0.1,reuseaddr",
                           "OPEN:" + target.string() + ",creat,trunc"});
    if (!receiver) return false;
    auto sender = spawn({"socat", "-u", "OPEN:" + package.string(), "TCP:127.0.0.1:" + portText + ",retry=500,interval=0.01"});
    if (!sender) {
        // Without a sender the listener would wait for a connection that never comes, so it is
        // ended and then reaped.
        kill(*receiver, SIGTERM);
        waited(*receiver);
        return false;
    }
    // Both results are fetched before they are combined. Joining the two calls with && would leave
    // the receiver unreaped whenever the sender failed.
    const bool sent = waited(*sender);
    const bool received = waited(*receiver);
    // The steps depend on their order: eff.dat, the inner zip, exists only once the outer level
    // has been unpacked. The first failure skips the rest.
    return sent && received && runQuietly({"md5sum", target.string()}) &&
           runQuietly({"unzip", "-q", "-o", target.string(), "-d", (work / "outer").string()}) &&
           runQuietly({"unzip", "-q", "-o", (work / "outer" / "eff.dat").string(), "-d", (work / "eff").string()});
}

// Agrees to every handover from inside the call itself, so a transfer runs through without a
// person and no waiting for an answer enters the measured time.
struct Prompts final : CRBriefingHandoverPrompts {
    void askToHandOver(const std::string&, const std::string&, const std::string&, const std::string&,
                       std::function<void(bool)> answer) override {
        answer(true);
    }
};

// Stands in for the screen by writing each text into a string shared with the Device. The string
// outlives the overlay, so the last message can still be read after the overlay is gone. The
// callback given to showFinal is dropped without being called.
class TextOverlay final : public CRBriefingWorkflowOverlay {
public:
    explicit TextOverlay(std::shared_ptr<std::string> text) : m_text(std::move(text)) {}
    void show(const std::string& text) override { *m_text = text; }
    void setText(const std::string& text) override { *m_text = text; }
    void showFinal(const std::string& text, bool, std::function<void()>) override { *m_text = text; }
    // Leaves the text alone; clearing it could remove the success message before the polling loop
    // has seen it.
    void hide() override {}

private:
    std::shared_ptr<std::string> m_text;
};

// One crew device: its object store, its peer store on loopback and its transfer manager.
struct Device {
    // A constructor cannot return a failure, so problems are recorded in ok and most of them end
    // the setup early, leaving manager null. Callers must check ok before they touch manager.
    Device(const std::shared_ptr<const store::ManagedObjectModel>& model, const fs::path& folder, std::string deviceName,
           std::uint16_t port, std::uint16_t peer)
        : dir(folder), paths((folder / "container").string()), name(std::move(deviceName)) {
        fs::create_directories(dir);
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(model, CRStoreFolders::make(paths));
        // The setup goes on even if this fails, but the later steps only ever set ok to false, so
        // the failure is not lost.
        ok = coordinator->addPersistentStore((dir / "store.sqlite").string()).ok();
        context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator);
        docstore::TcpTransport::Config link;
        link.applicationId = "bench-peer-transfer";
        link.sharedKey = "bench-key";
        link.listenAddress = "127.0.0.1";
        link.port = port;
        // Each device listens on its own port and dials the other's. The one built first dials
        // before the second exists, so a finished constructor does not mean the two are linked;
        // main waits for peers() on both sides.
        link.staticPeers = {{"127.0.0.1", peer}};
        auto transport = docstore::TcpTransport::make(std::move(link));
        if (!transport.ok()) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), transport.error().debugDescription().c_str());
            ok = false;
            return;
        }
        docstore::Store::Options o;
        o.identity = {"bench-peer-transfer", "bench-key"};
        o.directory = dir / "peerstore";
        o.transport = *transport;
        o.deviceName = "Tablet " + name;
        auto opened = docstore::Store::open(std::move(o));
        if (!opened.ok()) std::fprintf(stderr, "%s: %s\n", name.c_str(), opened.error().debugDescription().c_str());
        // The test of opened comes first because the store may only be dereferenced when opening
        // succeeded.
        if (!opened.ok() || !(*opened)->startSync().ok()) {
            ok = false;
            return;
        }
        peerStore = std::move(*opened);
        CRPeerBriefingTransferManager::Services s;
        s.base.context = context;
        s.base.paths = paths;
        s.base.deviceName = [n = name] { return "Tablet " + n; };
        s.base.signedInUser = [] { return std::optional<std::string>("crew"); };
        // Copies the shared pointer, so every overlay the manager asks for writes into this
        // device's one screen string.
        s.base.overlays = [text = screen] { return std::make_unique<TextOverlay>(text); };
        // A plain pointer without ownership: peerStore must stay alive as long as the manager uses
        // it, which sets the order of the teardown in the destructor.
        s.store = peerStore.get();
        s.prompts = std::make_shared<Prompts>();
        s.incomingFolder = dir / "incoming";
        auto made = CRPeerBriefingTransferManager::create(std::move(s));
        if (!made.ok()) {
            ok = false;
            return;
        }
        manager = *made;
        manager->setUpCollection();
    }
    // Takes the parts down in reverse order of use: the manager stops observing and is released
    // before sync stops, and the store itself goes last, with the members. The null checks cover a
    // constructor that returned early.
    ~Device() {
        if (manager) manager->stopObserving();
        manager.reset();
        if (peerStore) peerStore->stopSync();
        pump([] { return false; }, std::chrono::seconds(0));
    }

    // A copy of the package (the import takes the file it is given)
    // imported as this device's active briefing, master "crew".
    bool addActiveBriefing(const fs::path& package) {
        std::error_code ec;
        // The original package is needed again by later rounds and by the tools' side, so the
        // import gets a copy under the same file name.
        const fs::path copy = dir / package.filename();
        if (!fs::copy_file(package, copy, fs::copy_options::overwrite_existing, ec)) return false;
        auto imported = CRBriefingImporter::importEFFFromPathAndPackageHashWithContext(paths, copy.string(),
                                                                                      std::nullopt, *context);
        if (!imported.ok()) {
            std::fprintf(stderr, "import failed: %s\n", imported.error().debugDescription().c_str());
            return false;
        }
        Briefing* briefing = *imported;
        // Runs before the setters below, so the values they assign stand whatever this call fills
        // in.
        CRBriefingImporter::configureBriefingWithEFFAttributes(*briefing);
        briefing->setCrID(std::string("BRF-1"));
        briefing->briefingDescription()->setCrID(std::string("BRF-1"));
        briefing->setServerPath(std::string("XY1234.eff"));
        // The same name that signedInUser returns, which makes the user of this device the
        // briefing's master.
        briefing->briefingDescription()->setMasterUser(std::string("crew"));
        briefing->briefingDescription()->setIsMaster(true);
        briefing->changeBriefingState(BriefingState::Active);
        return context->save().ok();
    }

    fs::path dir;
    CRContainerPaths paths;
    std::string name;
    // Starts true and is only ever lowered, except for the assignment from addPersistentStore,
    // which comes first.
    bool ok = true;
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<store::ManagedObjectContext> context;
    std::unique_ptr<docstore::Store> peerStore;
    std::shared_ptr<std::string> screen = std::make_shared<std::string>();
    std::shared_ptr<CRPeerBriefingTransferManager> manager;
};

// A package of the flight plan's EFF with a chart of `bytes` random bytes.
bool makePackage(const fs::path& work, std::uint64_t bytes, const fs::path& package) {
    const fs::path eff = work / "eff";
    fs::create_directories(eff);
    std::ifstream in(std::string(CORVANE_BENCH_DIR) + "/../tests/fixtures/briefings/arinc/flightplan.xml", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A fixture that cannot be opened also reads as empty text, so this one test covers both a
    // missing and an empty file.
    if (text.str().empty()) return false;
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before pack reads the folder.
    std::ofstream(eff / "eff.xml", std::ios::binary) << text.str();
    std::ofstream(eff / "ofp.xml") << "<ofp/>";
    writeRandomFile(eff / "charts.pdf", bytes);
    auto packed = BriefingPackage::pack(eff, work / "pack", package);
    if (!packed.ok()) std::fprintf(stderr, "pack: %s\n", packed.error().debugDescription().c_str());
    return packed.ok() && fs::exists(package);
}

// Ports for one pair of devices, new for every round (a closed listener's
// port may linger).
std::uint16_t nextPort() {
    // The process id spreads concurrent runs over blocks of 20 ports from 30000 up. With process
    // id 12345 the start is 30000 + 345 * 20 = 36900: the tools take 36900, since main asks for
    // theirs first, and the first round of devices gets 36901 and 36902.
    static std::uint16_t port = static_cast<std::uint16_t>(30000 + (getpid() % 1000) * 20);
    return port++;
}

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
    const int pairs = bench::pairsFrom(argc > 2 ? std::atoi(argv[2]) : 5);
    // Has to be a writable array, because mkdtemp replaces the X characters in place with the name
    // it created.
    char pattern[] = "/tmp/bench-peer-transfer-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    const fs::path package = dir / "XY1234.eff";
    if (!makePackage(dir / "source", mib * 1024 * 1024, package)) {
        std::fprintf(stderr, "the package could not be made\n");
        return 1;
    }
    const double megabytes = static_cast<double>(fs::file_size(package)) / (1024.0 * 1024.0);
    registerDatastoreEntities();
    auto model = DatastoreModel::makeModel(DatastoreModel::kCurrentVersion);
    if (!model.ok()) return 1;

    // Shared by both lambdas. Once oursOk is false both return 0 at once, while a false toolsOk
    // stops only the tools. Those zeros would distort the medians, so the flags are checked before
    // anything is printed.
    bool oursOk = true, toolsOk = true;
    int round = 0;
    auto ours = [&]() -> double {
        if (!oursOk) return 0; // a failed round ends the runs
        const fs::path work = dir / ("round-" + std::to_string(round++));
        const std::uint16_t portA = nextPort(), portB = nextPort();
        double seconds = 0;
        {
            // The inner scope destroys both devices before their folder is removed, and keeps
            // setup and teardown out of the measured time.
            Device a(*model, work / "A", "A", portA, portB), b(*model, work / "B", "B", portB, portA);
            // The conditions are evaluated in order and stop at the first that fails: the managers
            // are used only after both devices are known to be ok, and A has its briefing before
            // the wait for the link begins.
            const char* failed = !a.ok || !b.ok             ? "a device could not be made"
                                 : !a.addActiveBriefing(package) ? "A could not import the package"
                                 : !pump([&] { return a.manager->peers().size() == 1 && b.manager->peers().size() == 1; },
                                         std::chrono::seconds(60))
                                     ? "the devices did not see each other"
                                     : nullptr;
            if (failed) {
                std::fprintf(stderr, "%s\n", failed);
                oursOk = false;
                return 0;
            }
            // Only the send and the wait for the success text are timed. The text is polled
            // between run loop slices, so the result can be about 2 ms late.
            seconds = bench::secondsOf([&] {
                a.manager->sendActiveBriefingToPeer();
                if (!pump([&] { return a.screen->find("was successfully transferred!") != std::string::npos; },
                          std::chrono::seconds(600)))
                    oursOk = false;
            });
            // Checks the receiving side on its own, not just A's message. B began with an empty
            // store, so exactly one briefing must be there.
            if (coredata::BriefingQueries::allBriefingsInManagedObjectContext(*b.context).size() != 1) oursOk = false;
            if (!oursOk) std::fprintf(stderr, "the transfer did not complete: A \"%s\", B \"%s\"\n", a.screen->c_str(),
                                      b.screen->c_str());
        }
        std::error_code ec;
        fs::remove_all(work, ec);
        return seconds;
    };
    const std::uint16_t toolsPort = nextPort();
    auto tools = [&]() -> double {
        if (!oursOk || !toolsOk) return 0;
        double seconds = bench::secondsOf([&] { toolsOk = toolsOnce(package, dir / "tools", toolsPort) && toolsOk; });
        std::error_code ec;
        fs::remove_all(dir / "tools", ec);
        return seconds;
    };
    // The tools go in as the reference and the devices as ours, which decides what
    // referenceMedian, oursMedian and the ratio refer to.
    const auto result = bench::interleave(pairs, tools, ours);
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!oursOk || !toolsOk) {
        std::fprintf(stderr, "a run failed (ours %d, tools %d)\n", oursOk, toolsOk);
        return 1;
    }
    std::printf("package: %.1f MiB\n", megabytes);
    std::printf("socat + md5sum + unzip: %.3f s (median of %d pairs)\n", result.referenceMedian(), pairs);
    std::printf("peer-store transfer   : %.3f s\n", result.oursMedian());
    std::printf("ratio %.2fx (aim <= %.2fx): %s\n", result.timeRatio(), kAim,
                result.timeRatio() <= kAim ? "met" : "not met");
    return 0;
}

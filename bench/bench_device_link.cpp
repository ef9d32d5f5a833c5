// One file over the device link's TCP connection between two protocol
// message handlers in this process (announced, accepted, its MD5 taken,
// streamed raw in 1 MiB pieces, written to a temporary file, checked and
// moved into place), against socat piping the same file over loopback into
// a file, in interleaved pairs (medians of at least five), with the peak
// resident memory of this process (VmHWM). Aim: ours <= 1.30x socat's time;
// peak < 100 MiB whatever the file's size, since nothing holds it whole.
//
//   bench_device_link [size in MiB, default 500] [pairs, default 5]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "net/Sockets.h"
#include "transfer/lan/CRTCPLink.h"
#include "transfer/messages/CRProtocolMessageHandler.h"
#include "transfer/messages/CRProtocolMessageNotifications.h"

#include "SideBySide.h"

// Writes one pseudo-random file, then sends it by turns through a pair of external processes and
// through a LinkPair living in this process. Both ends of the pair run on the main run loop, so
// nothing moves between them unless a runUntil call is turning that loop. LinkPair::open must
// succeed before sendOnce is used, and a message reaching A comes back to the waiting code through
// a notification that fills a shared field. The exit status tells whether the transfers worked;
// the speed and memory aims are only printed.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace corvane;

constexpr double kAim = 1.30;
constexpr double kPeakAimMiB = 100;

// The fixed seed of this xorshift generator gives the same bytes in each run. The state must not
// be zero, as the shifts and xors would then yield zeros for ever.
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
        // The counter advances by whole blocks, so the last write is cut to what remains: for
        // 1,500,000 bytes the second chunk is 1,500,000 - 1,048,576 = 451,424.
        const auto chunk = std::min<std::uint64_t>(block.size() * 8, bytes - written);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(chunk));
    }
}

// The kernel's high-water mark in KiB, which does not fall when memory is freed; -1 if the line is
// not found.
std::int64_t peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
    return -1;
}

// Takes the arguments by value because argv points into these strings, which must stay writable
// and alive until the call returns. The caller owns the returned process and has to reap it with
// waited().
std::optional<pid_t> spawn(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
    return pid;
}

// Blocks until the child ends; a child killed by a signal counts as failed, just like a non-zero
// exit code.
bool waited(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// socat receiving into a file and socat sending the file, over loopback.
bool socatOnce(const fs::path& source, const fs::path& target, std::uint16_t port) {
    const std::string portText = std::to_string(port);
    auto receiver = spawn({"socat", "-u", "TCP-LISTEN:" + portText + ",bind=127.0.0.1,reuseaddr",
                           "OPEN:" + target.string() + ",creat,trunc"});
    if (!receiver) return false;
    // The receiver may not be listening yet when this starts, so the sender retries every 0.01 s
    // up to 500 times, about 5 s.
    auto sender = spawn({"socat", "-u", "OPEN:" + source.string(),
                         "TCP:127.0.0.1:" + portText + ",retry=500,interval=0.01"});
    if (!sender) {
        // With no sender coming, the receiver would sit in its listen and the wait below would not
        // return.
        kill(*receiver, SIGTERM);
        waited(*receiver);
        return false;
    }
    // Both results are taken before they are combined: waiting inside the && would leave the
    // receiver unreaped whenever the sender failed.
    const bool sent = waited(*sender);
    const bool received = waited(*receiver);
    return sent && received;
}

// Serves as delegate to both handlers, so a rejection reported to either one ends the wait in
// sendOnce.
struct Crew final : CRProtocolMessageHandlerDelegate {
    void connectionRequested(const std::string&, std::function<void(bool)> answer) override { answer(true); }
    void connectionStateChanged(bool) override {}
    void fileRejected() override { rejected = true; }
    bool rejected = false;
};

// Two devices in this process: A listens on loopback, B connects and sends.
struct LinkPair {
    std::shared_ptr<net::SocketService> service = net::SocketService::make();
    base::NotificationCenter center;
    std::shared_ptr<Crew> crew = std::make_shared<Crew>();
    std::shared_ptr<CRTCPLink> links[2];
    std::shared_ptr<CRProtocolMessageHandler> handlers[2];
    // Declared last but one, so it is destroyed before the center it came from. The observer
    // captures this, so the pair must stay at its address once open() has run.
    base::ObserverToken token;
    // Set when A has heard a message: the stored file's path, if it was one.
    std::optional<std::optional<fs::path>> received;

    bool open(const fs::path& folder, std::int64_t maxBytes) {
        CRProtocolMessageLimits limits;
        limits.maxPayloadBytes = maxBytes;
        // Index 0 is A, the listener, and index 1 is B, the sender.
        for (int i = 0; i < 2; ++i) {
            links[i] = CRTCPLink::make(service, base::RunLoop::main(),
                                       CRTCPConnectionSettings{limits.maxMessageBytes(),
                                                               static_cast<std::uint64_t>(maxBytes)});
            CRProtocolMessageHandler::Services services;
            services.transport = links[i];
            services.delegate = crew;
            services.notificationCenter = &center;
            services.limits = limits;
            services.temporaryFolder = folder / ("tmp" + std::to_string(i));
            services.incomingFolder = folder / ("in" + std::to_string(i));
            services.deviceName = i == 0 ? "A" : "B";
            auto made = CRProtocolMessageHandler::create(std::move(services));
            if (!made) return false;
            handlers[i] = *made;
        }
        token = center.addObserver(kDidReceiveProtocolMessageNotification, nullptr, nullptr,
                                   [this](const CRReceivedProtocolMessage& message) { received.emplace(message.filePath); });
        // Port 0 lets the system choose a free port, which listen returns for B to connect to.
        auto port = links[0]->listen("127.0.0.1", 0);
        if (!port) return false;
        links[1]->connectTo("127.0.0.1", *port);
        if (!base::RunLoop::main().runUntil([&] { return links[1]->isConnected(); }, base::Duration(30))) return false;
        // Connecting the sockets is not enough: B asks, Crew answers yes, and the loop must turn
        // until B has heard it.
        handlers[1]->sendRequestConnection();
        return base::RunLoop::main().runUntil([&] { return handlers[1]->connectionAccepted(); }, base::Duration(30));
    }

    // One file from B to A, until A has stored it; the stored copy is removed.
    bool sendOnce(const fs::path& file) {
        // Cleared before sending, or the previous round's message would end this wait at once.
        received.reset();
        if (!handlers[1]->sendFile(file, file.filename().string(), "transfer").ok()) return false;
        const bool done = base::RunLoop::main().runUntil([&] { return received.has_value() || crew->rejected; },
                                                         base::Duration(600));
        // Fails on a timeout, on a rejection, and on a message that carried no file.
        if (!done || !received || !*received) return false;
        std::error_code ignored;
        // Removed each round so that copies do not pile up; an error here does not fail the round.
        fs::remove(**received, ignored);
        return true;
    }
};

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 500;
    int rounds = argc > 2 ? std::atoi(argv[2]) : bench::kMinimumPairs;
    // Text that is not a number parses as 0 and so ends here too.
    if (mib == 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_device_link [MiB] [pairs]\n");
        return 2;
    }
    char pattern[] = "/tmp/bench_device_link.XXXXXX";
    // mkdtemp replaces the X's in place, hence the writable array.
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir(pattern);
    const fs::path file = dir / "data.bin";
    const std::uint64_t bytes = mib * 1024 * 1024;
    writeRandomFile(file, bytes);

    // Read after the file is written, so that the writer's 1 MiB block is already in this figure.
    const std::int64_t before = peakResidentKiB();
    LinkPair pair;
    // The limit is one byte above the file's size: 500 MiB is 524,288,000 bytes, the limit
    // 524,288,001.
    if (!pair.open(dir, static_cast<std::int64_t>(bytes) + 1)) {
        std::fprintf(stderr, "the two handlers did not connect\n");
        fs::remove_all(dir);
        return 1;
    }
    rounds = bench::pairsFrom(rounds);
    bool oursOk = true, socatOk = true;
    // Stays within 20000 to 39999: process 45123 gets port 25123.
    const std::uint16_t socatPort = static_cast<std::uint16_t>(20000 + getpid() % 20000);
    // The transfer stands left of each &&, so it still runs after an earlier round has failed,
    // while the flag keeps that failure.
    const auto pairs = bench::interleaveWork(
        rounds, [&] { socatOk = socatOnce(file, dir / "socat.bin", socatPort) && socatOk; },
        [&] { oursOk = pair.sendOnce(file) && oursOk; });
    // Covers this process alone; the socat children have their own memory counts.
    const std::int64_t peak = peakResidentKiB();
    fs::remove_all(dir);

    const double megabytes = static_cast<double>(bytes) / (1024.0 * 1024.0);
    std::printf("socat : %8.1f MiB/s  (%.3f s, median of %d pairs)%s\n", megabytes / pairs.referenceMedian(),
                pairs.referenceMedian(), rounds, socatOk ? "" : "  FAILED (is socat installed? scripts/setup --bench)");
    std::printf("ours  : %8.1f MiB/s  (%.3f s, median of %d pairs)%s\n", megabytes / pairs.oursMedian(),
                pairs.oursMedian(), rounds, oursOk ? "" : "  FAILED");
    std::printf("ratio ours/socat time: %.2f (aim <= %.2f)\n", pairs.timeRatio(), kAim);
    std::printf("peak resident %.1f MiB (%.1f MiB before the link) (aim < %.0f MiB)\n", peak / 1024.0, before / 1024.0,
                kPeakAimMiB);
    return oursOk && socatOk ? 0 : 1;
}

// Throughput of our file MD5 against the system's md5sum on the same file in
// the same run, in interleaved pairs (medians of at least five). Both read
// from a warm page cache. Aim: ours at least as fast as md5sum (1.00).
//
//   bench_md5 [size in MiB, default 1024] [pairs, default 5]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sec/Digest.h"

#include "SideBySide.h"

// Writes a file of pseudo-random bytes, reads it once to warm the page cache, then times an md5sum
// child process and sec::md5HexOfFile on it in alternating turns. Each side leaves its hex digest
// in a string, and the two are compared once the timing is over. The exit code follows that
// comparison and not the speed.
extern char** environ;

namespace {

namespace fs = std::filesystem;

void writeRandomFile(const fs::path& path, std::uint64_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(1024 * 1024 / 8);
    // The state must not start at zero, since shifts and XORs would keep it zero. The fixed start
    // gives the same file on every run.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t written = 0; written < bytes; written += block.size() * 8) {
        for (auto& word : block) { // xorshift64: fast and not compressible
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        // The last block is cut to what is left, while written still moves on by a whole block and
        // so ends the loop.
        auto chunk = std::min<std::uint64_t>(block.size() * 8, bytes - written);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(chunk));
    }
}

void readOnce(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    // A short last block fails the stream but leaves gcount() above zero; the read after it takes
    // nothing and ends the loop.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
}

// Runs md5sum without a shell and answers the hex digest it printed.
std::string runMd5sum(const fs::path& path) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::string file = path.string();
    char program[] = "md5sum";
    char* argv[] = {program, file.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "md5sum", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go before reading, or read would never see end of
    // file and the loop would hang.
    close(pipeFds[1]);
    std::string output;
    char buffer[256];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    // Checked only here so that both pipe ends are closed after a failed spawn too; there is then
    // no child to wait for.
    if (rc != 0) {
        return {};
    }
    int status = 0;
    // Waiting comes after the pipe is drained, as a child blocked on a full pipe would never exit.
    waitpid(pid, &status, 0);
    return output.substr(0, output.find(' '));
}

constexpr double kAim = 1.00; // ours/md5sum throughput
} // namespace

int main(int argc, char** argv) {
    std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    int rounds = argc > 2 ? std::atoi(argv[2]) : bench::kMinimumPairs;
    if (mib == 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_md5 [MiB] [pairs]\n");
        return 2;
    }
    char pattern[] = "/tmp/bench_md5.XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path dir(pattern);
    fs::path file = dir / "data.bin";
    std::uint64_t bytes = mib * 1024 * 1024;

    auto written = bench::secondsOf([&] { writeRandomFile(file, bytes); });
    std::printf("file: %llu MiB written in %.2f s\n", static_cast<unsigned long long>(mib), written);
    readOnce(file);

    rounds = bench::pairsFrom(rounds);
    std::string theirs, ours;
    const auto pairs = bench::interleaveWork(
        rounds, [&] { theirs = runMd5sum(file); },
        [&] {
            // An error text takes the digest's place, so it is printed and makes the comparison
            // below fail.
            auto digest = sec::md5HexOfFile(file);
            ours = digest ? *digest : "error: " + digest.error().debugDescription();
        });
    fs::remove_all(dir);

    const double theirTime = pairs.referenceMedian(), ourTime = pairs.oursMedian();
    double megabytes = static_cast<double>(bytes) / (1024.0 * 1024.0);
    std::printf("md5sum : %8.1f MiB/s  (%.3f s, median of %d pairs)  %s\n", megabytes / theirTime, theirTime, rounds,
                theirs.c_str());
    std::printf("ours   : %8.1f MiB/s  (%.3f s, median of %d pairs)  %s\n", megabytes / ourTime, ourTime, rounds,
                ours.c_str());
    // timeRatio is a ratio of times, so its inverse compares throughput: 0.80 of md5sum's time
    // gives 1.25.
    std::printf("ratio ours/md5sum throughput: %.2f (aim >= %.2f)\n", 1.0 / pairs.timeRatio(), kAim);
    if (theirs.empty() || theirs != ours) {
        std::fprintf(stderr, "digests differ or md5sum failed\n");
        return 1;
    }
    return 0;
}

// Packing and verifying a briefing package of about 200 MB against the
// same work done by the system's zip, unzip and md5sum in the same run:
//
//   pack:   zip the eff folder into eff.dat (deflate level 6), md5sum of
//           eff.dat and of each top-level file into eff.lst, store both in
//           the package;
//   verify: unzip the package, md5sum eff.dat, unzip eff.dat, md5sum each
//           top-level file.
//
// Half of the content is text (compresses well), half random bytes (as
// PDF and image files, which do not). The sides take turns, pair by pair
// (medians of at least five pairs). Aim: ours at most 1.30 times the tools.
//
//   bench_briefing_package [size in MiB, default 200] [pairs, default 5]
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "briefings/model/BriefingPackage.h"

#include "SideBySide.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, std::uint64_t bytes, bool text, std::uint64_t seed) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::uint64_t state = 0x9E3779B97F4A7C15ull ^ (seed * 0x100000001B3ull);
    std::string block;
    block.reserve(1 << 20);
    static const char* kWords[] = {"<waypoint ", "name=\"", "ANEKI", "\" fl=\"", "340", "\"/>\n", "METAR ",
                                   "EDDF ", "27015KT ", "9999 ", "FEW030 ", "Q1013 ", "NOSIG\n", "fuel "};
    for (std::uint64_t written = 0; written < bytes;) {
        block.clear();
        while (block.size() < (1u << 20)) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            if (text) {
                block += kWords[state % 14];
                block += std::to_string(state % 1000);
            } else {
                block.append(reinterpret_cast<const char*>(&state), 8);
            }
        }
        auto chunk = std::min<std::uint64_t>(block.size(), bytes - written);
        out.write(block.data(), static_cast<std::streamsize>(chunk));
        written += chunk;
    }
}

int runShell(const std::string& script) {
    char shell[] = "/bin/sh";
    char flag[] = "-c";
    std::string body = script;
    char* argv[] = {shell, flag, body.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr double kAim = 1.30; // ours/tools time, pack and verify together

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    const int asked = argc > 2 ? std::atoi(argv[2]) : bench::kMinimumPairs;
    if (mib == 0 || asked <= 0) {
        std::fprintf(stderr, "usage: bench_briefing_package [MiB] [pairs]\n");
        return 2;
    }
    char pattern[] = "/tmp/bench_briefing.XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir(pattern);
    const fs::path eff = dir / "work" / "eff";
    const std::uint64_t total = mib * 1024 * 1024;
    // 40 files at the top level, 8 more in a charts folder.
    const int files = 48;
    for (int i = 0; i < files; ++i) {
        const bool text = i % 2 == 0;
        const std::string name = (i >= 40 ? "charts/chart" : "doc") + std::to_string(i) + (text ? ".xml" : ".pdf");
        writeFile(eff / name, total / files, text, static_cast<std::uint64_t>(i));
    }
    std::printf("package content: %llu MiB in %d files\n", static_cast<unsigned long long>(mib), files);

    const std::string d = dir.string();
    const fs::path package = dir / "ours.zip";
    // Warm the page cache for both sides.
    runShell("cat '" + d + "'/work/eff/*.* '" + d + "'/work/eff/charts/* > /dev/null");

    const int rounds = bench::pairsFrom(asked);
    bool failed = false;
    const auto pack = bench::interleaveWork(
        rounds,
        [&] {
            failed |=
                runShell(
                    "set -e; rm -rf '" + d + "/ref'; mkdir '" + d + "/ref'; cd '" + d +
                    "/work/eff'; zip -q -r -6 ../../ref/eff.dat . ; md5sum ../../ref/eff.dat *.* > ../../ref/eff.lst; "
                    "cd ../../ref; zip -q -0 ref.zip eff.lst eff.dat") != 0;
        },
        [&] {
            auto result = corvane::BriefingPackage::pack(eff, dir / "work", package);
            if (!result.ok()) std::fprintf(stderr, "pack: %s\n", result.error().debugDescription().c_str());
            failed |= !result.ok();
        });
    const auto verify = bench::interleaveWork(
        rounds,
        [&] {
            failed |= runShell("set -e; rm -rf '" + d + "/v'; mkdir '" + d + "/v'; cd '" + d +
                               "/v'; unzip -q ../ref/ref.zip; md5sum eff.dat > /dev/null; unzip -q eff.dat -d eff; "
                               "cd eff; md5sum *.* > /dev/null") != 0;
        },
        [&] {
            auto result = corvane::BriefingPackage::expand(package, dir / "unpacked" / "0123", "bench");
            if (!result.ok()) std::fprintf(stderr, "verify: %s\n", result.error().debugDescription().c_str());
            failed |= !result.ok();
        });
    const double ourPack = pack.oursMedian(), theirPack = pack.referenceMedian();
    const double ourVerify = verify.oursMedian(), theirVerify = verify.referenceMedian();
    bench::Pairs both;
    for (int i = 0; i < rounds; ++i) {
        both.ours.push_back(pack.ours[std::size_t(i)] + verify.ours[std::size_t(i)]);
        both.reference.push_back(pack.reference[std::size_t(i)] + verify.reference[std::size_t(i)]);
    }
    fs::remove_all(dir);
    if (failed) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    std::printf("medians of %d pairs\n", rounds);
    std::printf("pack    ours %.3f s   zip+md5sum   %.3f s   ratio %.2f\n", ourPack, theirPack, pack.timeRatio());
    std::printf("verify  ours %.3f s   unzip+md5sum %.3f s   ratio %.2f\n", ourVerify, theirVerify, verify.timeRatio());
    std::printf("both    ours %.3f s   tools        %.3f s   ratio %.2f (aim <= %.2f)\n", both.oursMedian(),
                both.referenceMedian(), both.timeRatio(), kAim);
    return 0;
}

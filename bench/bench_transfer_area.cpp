// A backup and a restore of the transfer area against `zip -r` and `unzip`
// doing the same in the same run:
//
//   backup:  ours writes "CorvaneBackup.crb" of the area (deflate, folders
//            as entries, renamed into place when whole); the tools run
//            `zip -q -r -6` over the same folder, leaving out our last
//            backup as ours does (else the tools would pack it too);
//   restore: ours extracts into a staging folder, links in what the archive
//            lacks and swaps it with the area; the tools run `unzip -q -o`
//            over a copy of the area's folder.
//
// Half of the files are text (compress well), half random bytes (PDFs and
// pictures, which do not), spread over 100 folders. The sides take turns,
// pair by pair (medians of at least five pairs). Aim: ours at most 1.30
// times the tools, for each of the two.
//
// Neither side waits for its writes to reach the disk, so whatever a run
// leaves in the page cache is written back during the next one: the first
// timed run (always the tools') paid for the whole area just made, and each
// run for the archive or area the other side had just written. Before every
// timed run, untimed, the pending writes go to disk (`sync`) and the run's
// input (the area, or that side's archive) is read once, so that each run
// starts from the same state whichever side went before.
//
//   bench_transfer_area [size in MiB, default 2048] [files, default 10000] [pairs, default 5]
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "transfer/model/CRTransferBackup.h"

#include "SideBySide.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, std::uint64_t bytes, bool text, std::uint64_t seed) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::uint64_t state = 0x9E3779B97F4A7C15ull ^ (seed * 0x100000001B3ull);
    std::string block;
    static const char* kWords[] = {"<waypoint ", "name=\"", "ANEKI", "\" fl=\"", "340", "\"/>\n", "METAR ",
                                   "EDDF ", "27015KT ", "9999 ", "FEW030 ", "Q1013 ", "NOSIG\n", "fuel "};
    for (std::uint64_t written = 0; written < bytes;) {
        block.clear();
        while (block.size() < (1u << 16)) {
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
        const auto chunk = std::min<std::uint64_t>(block.size(), bytes - written);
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

constexpr double kAim = 1.30;

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
    const int files = argc > 2 ? std::atoi(argv[2]) : 10'000;
    const int asked = argc > 3 ? std::atoi(argv[3]) : bench::kMinimumPairs;
    if (mib == 0 || files <= 0 || asked <= 0) {
        std::fprintf(stderr, "usage: bench_transfer_area [MiB] [files] [pairs]\n");
        return 2;
    }
    char pattern[] = "/tmp/bench_transfer_area.XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir(pattern);
    const fs::path area = dir / "Documents";
    const std::uint64_t each = mib * 1024 * 1024 / static_cast<std::uint64_t>(files);
    for (int i = 0; i < files; ++i) {
        const bool text = i % 2 == 0;
        const fs::path name = area / ("Folder" + std::to_string(i % 100)) /
                              ("file" + std::to_string(i) + (text ? ".xml" : ".pdf"));
        writeFile(name, each, text, static_cast<std::uint64_t>(i));
    }
    std::printf("area: %llu MiB in %d files, 100 folders\n", static_cast<unsigned long long>(mib), files);
    std::fflush(stdout);
    const std::string d = dir.string();

    corvane::CRTransferBackup backup(area.string());
    const int rounds = bench::pairsFrom(asked);
    bool failed = false;
    // Untimed, before each run: the same start for both sides (see above).
    // Each run prints its time as it ends: a 2 GB run takes an hour or more,
    // and one stopped early still leaves the pairs it finished.
    const auto settled = [&](const std::string& label, const std::string& input, const std::function<void()>& work) {
        return [&, label, input, work] {
            runShell("sync; cat " + input + " > /dev/null");
            const double seconds = bench::secondsOf(work);
            std::printf("  %s %.3f s\n", label.c_str(), seconds);
            std::fflush(stdout);
            return seconds;
        };
    };
    const std::string areaFiles = "'" + d + "'/Documents/*/*";
    const auto made =
        bench::interleave(rounds,
                          settled("backup zip -r", areaFiles,
                                  [&] {
                                      failed |= runShell("set -e; rm -f '" + d + "/ref.crb'; cd '" + d +
                                                         "/Documents'; zip -q -r -6 ../ref.crb . -x " +
                                                         corvane::CRTransferBackup::kBackupFileName) != 0;
                                  }),
                          settled("backup ours  ", areaFiles, [&] {
                              auto result = backup.makeBackup();
                              if (!result.ok())
                                  std::fprintf(stderr, "backup: %s\n", result.error().debugDescription().c_str());
                              failed |= !result.ok();
                          }));
    // The restores read the archive made last, kept out of the area.
    fs::rename(area / corvane::CRTransferBackup::kBackupFileName, dir / "ours.crb");
    const auto restored =
        bench::interleave(rounds,
                          settled("restore unzip", "'" + d + "/ref.crb'",
                                  [&] {
                                      failed |=
                                          runShell("set -e; rm -rf '" + d + "/unzipped'; mkdir '" + d +
                                                   "/unzipped'; cd '" + d + "/unzipped'; unzip -q -o ../ref.crb") != 0;
                                  }),
                          settled("restore ours ", "'" + d + "/ours.crb'", [&] {
                              auto result = backup.restoreBackup((dir / "ours.crb").string());
                              if (!result.ok())
                                  std::fprintf(stderr, "restore: %s\n", result.error().debugDescription().c_str());
                              failed |= !result.ok();
                          }));
    fs::remove_all(dir);
    if (failed) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    std::printf("medians of %d pairs\n", rounds);
    std::printf("backup   ours %.3f s   zip -r  %.3f s   ratio %.2f (aim <= %.2f)\n", made.oursMedian(),
                made.referenceMedian(), made.timeRatio(), kAim);
    std::printf("restore  ours %.3f s   unzip   %.3f s   ratio %.2f (aim <= %.2f)\n", restored.oursMedian(),
                restored.referenceMedian(), restored.timeRatio(), kAim);
    return 0;
}

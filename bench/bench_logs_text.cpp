// "logs.txt" of the bug report built from 100 MB of log files (10 files of
// 10 MB, one bad byte in each), against `cat` of the same files into `iconv
// -c`, which joins and decodes them alike (iconv drops a bad byte where ours
// puts U+FFFD; both keep the rest).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SideBySide.h"
#include "diagnostics/logs/CRLogsText.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    constexpr int kFiles = 10;
    constexpr std::size_t kFileBytes = 10 * 1024 * 1024;
    constexpr int kPairs = 7;
    constexpr double kAim = 1.5;
    const fs::path dir = fs::temp_directory_path() / ("bench-logs-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<std::string> paths;
    const std::string line = "2026-12-27 19:00:00:000 | [DocSync] saved document 0123456789 into Cabin \xC3\xA9t\xC3\xA9\n";
    for (int i = 0; i < kFiles; ++i) {
        std::string text;
        text.reserve(kFileBytes + line.size());
        while (text.size() < kFileBytes) text += line;
        text[text.size() / 2] = '\xff';
        auto path = dir / ("corvane " + std::to_string(i) + ".log");
        std::ofstream(path, std::ios::binary) << text;
        paths.push_back(path.string());
    }
    std::string shell = "cat";
    for (const auto& path : paths) shell += " '" + path + "'";
    shell += " | iconv -c -f UTF-8 -t UTF-8 > /dev/null";
    std::size_t size = 0;
    auto pairs = bench::interleaveWork(
        std::max(bench::kMinimumPairs, argc > 1 ? std::atoi(argv[1]) : kPairs), [&] { (void)std::system(shell.c_str()); },
        [&] { size = corvane::CRLogsText::readLogsAsString(paths).size(); });
    std::printf("logs.txt of %d files, %zu bytes\n", kFiles, size);
    std::printf("cat | iconv -c %.1f ms, ours %.1f ms, %.2fx (aim <= %.1fx)\n", pairs.referenceMedian() * 1000,
                pairs.oursMedian() * 1000, pairs.timeRatio(), kAim);
    fs::remove_all(dir);
    return 0;
}

#include "diagnostics/logs/CRLogsText.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <memory>

#include "log/FileLogger.h"
#include "log/Log.h"

namespace corvane {

namespace {

// One file's bytes, read in large blocks: the log text is built from up to
// ten files of the rolling logger and is wanted at the speed of a copy.
bool readFile(const std::string& path, std::string& into) {
    into.clear();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return false;
    constexpr std::size_t kBlock = 1 << 20;
    for (;;) {
        std::size_t at = into.size();
        into.resize(at + kBlock);
        std::size_t got = std::fread(into.data() + at, 1, kBlock, file.get());
        into.resize(at + got);
        if (got < kBlock) break;
    }
    return !std::ferror(file.get());
}

// The length of the well-formed UTF-8 sequence at `p` that begins with a
// byte of 0x80 or above, 0 when it is not one.
std::size_t sequenceLength(const unsigned char* p, std::size_t left) {
    unsigned char c = p[0];
    auto tail = [&](std::size_t k) { return k < left && (p[k] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 2) return 0;
        unsigned char d = p[1];
        if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F)) return 0;
        return tail(1) && tail(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 2) return 0;
        unsigned char d = p[1];
        if ((c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F)) return 0;
        return tail(1) && tail(2) && tail(3) ? 4 : 0;
    }
    return 0;
}

// Appends `bytes` to `out` with each byte that begins no well-formed
// sequence replaced by U+FFFD. Runs of ASCII, nearly all of a log, are
// skipped eight bytes at a time and copied in one piece.
void appendDecoded(std::string& out, std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0, run = 0;
    while (i < n) {
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= n) break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        if (std::size_t length = sequenceLength(p + i, n - i)) {
            i += length;
            continue;
        }
        out.append(bytes.data() + run, i - run);
        out += "\xEF\xBF\xBD";
        run = ++i;
    }
    out.append(bytes.data() + run, n - run);
}

} // namespace

std::vector<std::string> CRLogsText::installedLogFilePaths() {
    std::vector<std::string> paths;
    for (const auto& logger : logging::Log::allLoggers()) {
        if (auto* file = dynamic_cast<logging::FileLogger*>(logger.get())) {
            auto own = file->logFilePaths();
            paths.insert(paths.end(), own.begin(), own.end());
        }
    }
    return paths;
}

std::string CRLogsText::readLogsAsString() {
    logging::Log::flush();
    return readLogsAsString(installedLogFilePaths());
}

std::string CRLogsText::readLogsAsString(const std::vector<std::string>& paths) {
    std::uintmax_t total = 0;
    for (const auto& path : paths) {
        std::error_code ec;
        auto size = std::filesystem::file_size(path, ec);
        if (!ec) total += size;
    }
    std::string text;
    // A file that grows meanwhile only makes the text grow once more.
    text.reserve(static_cast<std::size_t>(total) + total / 64);
    std::string file;
    for (const auto& path : paths) {
        if (readFile(path, file)) appendDecoded(text, file);
    }
    return text;
}

} // namespace corvane

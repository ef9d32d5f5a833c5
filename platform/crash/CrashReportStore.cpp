/*
 * Turns the raw files the crash handler leaves in a folder into kept, readable reports. A file's
 * extension is its state: collect drops ".pending" files, renames each ".new" file that parses to
 * ".crash" and trims the oldest, and formattedReport adds a ".txt" beside a ".crash" when first
 * asked. parseCrashRecord checks the text strictly and fills a CrashRecord, which
 * formatCrashRecord prints with symbol names looked up in the images of the running process. The
 * folder itself is the only state, listed afresh by filesByKind on each call. collect must run
 * before installCrashHandler opens its file in the same folder, because it would remove that
 * ".pending" file and the handler's final rename would then fail.
 */
#include "crash/CrashReportStore.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <sstream>

#include "base/Error.h"
#include "base/FileManager.h"

namespace crash {

namespace {

// The handler writes at most 128 frames and cuts the map at 1 MB; a file
// beyond these limits did not come from it.
constexpr std::size_t kMaximumRecordFrames = 128;
constexpr std::size_t kMaximumMappings = 20000;
// The handler's map copy stops at about 1 MB and the header and frames take a few kilobytes, so
// its files stay well below this.
constexpr std::uintmax_t kMaximumFileBytes = 2 * 1024 * 1024;

base::Error malformed(const std::string& what) {
    return base::Error("CrashReport", 1, "The crash report is malformed: " + what);
}

// Succeeds only if the whole text is the number: "12 " and "" fail, and so does "-1" for an
// unsigned target. Base 16 demands the "0x" that the handler's writeHex puts in front, which
// from_chars itself does not accept.
template <class T>
bool parseNumber(std::string_view text, T& into, int base = 10) {
    if (base == 16) {
        if (text.size() < 3 || text[0] != '0' || text[1] != 'x') return false;
        text.remove_prefix(2);
    }
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), into, base);
    return error == std::errc() && end == text.data() + text.size();
}

// "start-end perms offset dev inode   path"
std::optional<CrashMapping> parseMapping(std::string_view line) {
    // For "1000-3000 r-xp 00000200 08:01 42   /lib/a b.so" this gives start 0x1000, end 0x3000,
    // file offset 0x200 and path "/lib/a b.so". An anonymous mapping has no path and leaves it
    // empty.
    CrashMapping mapping;
    // Takes the next word off the front of `line`, skipping the blanks before it; at the end of
    // the line it answers an empty view. The path is not read this way, since it may contain
    // spaces.
    auto field = [&line]() {
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        auto space = line.find(' ');
        std::string_view value = line.substr(0, space);
        line.remove_prefix(space == std::string_view::npos ? line.size() : space);
        return value;
    };
    std::string_view range = field();
    auto dash = range.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    // The kernel writes these numbers without "0x", so parseNumber would refuse them.
    auto hex = [](std::string_view text, std::uintptr_t& into) {
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), into, 16);
        return error == std::errc() && end == text.data() + text.size();
    };
    if (!hex(range.substr(0, dash), mapping.start) || !hex(range.substr(dash + 1), mapping.end)) return std::nullopt;
    (void)field(); // permissions
    if (!hex(field(), mapping.fileOffset)) return std::nullopt;
    (void)field(); // device
    (void)field(); // inode
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    mapping.path = std::string(line);
    return mapping;
}

// Linux signal numbers of the five signals the handler catches. For another number the generic
// word is enough, as the report prints the number beside it.
const char* signalName(int signal) {
    switch (signal) {
    case 4: return "SIGILL";
    case 6: return "SIGABRT";
    case 7: return "SIGBUS";
    case 8: return "SIGFPE";
    case 11: return "SIGSEGV";
    default: return "signal";
    }
}

std::string baseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One image may be named by more than one path ("/lib" and "/usr/lib").
std::string canonicalPath(const std::string& path) {
    // A path that cannot be resolved, such as that of a file since deleted, is used as it stands.
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    return ec ? path : canonical.string();
}

// The load bias of each image this process has loaded, by canonical path.
struct LoadedImages {
    std::map<std::string, std::uintptr_t> biases;
    std::string executable;
};

std::map<std::string, std::uintptr_t> loadedImages() {
    LoadedImages images;
    char executable[4096];
    // readlink does not terminate the text, so its length is passed on. If it fails the name stays
    // empty and the main program is left out below.
    ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length > 0) images.executable.assign(executable, static_cast<std::size_t>(length));
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& into = *static_cast<LoadedImages*>(data);
            // The main program is listed with an empty name, hence the path read above.
            std::string name = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : into.executable;
            if (!name.empty()) into.biases.emplace(canonicalPath(name), info->dlpi_addr);
            return 0;
        },
        &images);
    return images.biases;
}

std::string hexAddress(std::uintptr_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%016" PRIxPTR, value);
    return text;
}

} // namespace

// Reads the lines in exactly the order handleCrash writes them, so a change to one side needs the
// same change to the other. The first line that is missing or does not parse ends the reading with
// an error naming it.
base::Result<CrashRecord> parseCrashRecord(std::string_view text, std::int64_t id) {
    CrashRecord record;
    record.id = id;
    std::istringstream lines{std::string(text)};
    std::string line;
    auto next = [&]() { return static_cast<bool>(std::getline(lines, line)); };
    // Reads the next line and answers what follows "key ". The view points into `line`, which the
    // next read overwrites, so each value must be parsed or copied before another line is read.
    auto value = [&](std::string_view key) -> std::optional<std::string_view> {
        if (!next()) return std::nullopt;
        std::string_view view(line);
        if (view.size() < key.size() + 1 || view.substr(0, key.size()) != key || view[key.size()] != ' ')
            return std::nullopt;
        return view.substr(key.size() + 1);
    };
    if (!next() || line != "corvane-crash 1") return malformed("no header");
    auto signal = value("signal");
    if (!signal || !parseNumber(*signal, record.signal)) return malformed("signal");
    auto code = value("code");
    if (!code || !parseNumber(*code, record.code)) return malformed("code");
    auto address = value("address");
    if (!address || !parseNumber(*address, record.address, 16)) return malformed("address");
    auto time = value("time");
    if (!time || !parseNumber(*time, record.timeMilliseconds)) return malformed("time");
    auto pid = value("pid");
    if (!pid || !parseNumber(*pid, record.pid)) return malformed("pid");
    auto executable = value("executable");
    if (!executable) return malformed("executable");
    record.executable = std::string(*executable);
    std::size_t count = 0;
    auto frames = value("frames");
    // Checked before the loop, so a wrong count cannot make it collect more than 128 frames.
    if (!frames || !parseNumber(*frames, count) || count > kMaximumRecordFrames) return malformed("frames");
    for (std::size_t i = 0; i < count; ++i) {
        std::uintptr_t frame = 0;
        if (!next() || !parseNumber(std::string_view(line), frame, 16)) return malformed("frame");
        record.frames.push_back(frame);
    }
    if (!next() || line != "maps") return malformed("no memory map");
    bool ended = false;
    while (next()) {
        if (line == "end") {
            ended = true;
            break;
        }
        if (record.mappings.size() >= kMaximumMappings) return malformed("too many mappings");
        // A map cut at its limit may end inside a line; such a line is dropped.
        if (auto mapping = parseMapping(line)) record.mappings.push_back(std::move(*mapping));
    }
    // The end line is the last thing the handler writes; without it the record was cut short, for
    // example by a full disk, and is refused.
    if (!ended) return malformed("no end line");
    return record;
}

std::string formatCrashRecord(const CrashRecord& record) {
    std::ostringstream out;
    // Seconds and milliseconds are split and shown in UTC: 1500 gives "1970-01-01 00:00:01.500
    // +0000".
    std::time_t seconds = static_cast<std::time_t>(record.timeMilliseconds / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char date[64];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:%02d.%03d +0000", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(record.timeMilliseconds % 1000));
    out << "Incident Identifier: " << record.id << "\n"
        << "Process:             " << baseName(record.executable) << " [" << record.pid << "]\n"
        << "Path:                " << record.executable << "\n"
        << "Date/Time:           " << date << "\n"
        << "Exception Type:      " << signalName(record.signal) << " (" << record.signal << ")\n"
        << "Exception Codes:     code " << record.code << " at " << hexAddress(record.address) << "\n"
        << "Crashed Thread:      0\n\n"
        << "Thread 0 Crashed:\n";

    auto images = loadedImages();
    std::set<std::string> used;
    for (std::size_t i = 0; i < record.frames.size(); ++i) {
        std::uintptr_t frame = record.frames[i];
        const CrashMapping* mapping = nullptr;
        for (const auto& m : record.mappings) {
            // A mapping's end is exclusive: with 1000-3000 and 3000-4000, address 3000 belongs to
            // the second.
            if (frame >= m.start && frame < m.end) {
                mapping = &m;
                break;
            }
        }
        char index[32];
        std::snprintf(index, sizeof index, "%-4zu", i);
        out << index;
        // No file lies behind such an address: it is in no mapping, in an anonymous one, or in a
        // kernel-named one such as "[vdso]".
        if (!mapping || mapping->path.empty() || mapping->path.front() == '[') {
            out << "???                            " << hexAddress(frame) << "\n";
            continue;
        }
        used.insert(mapping->path);
        // Where offset 0 of the file would lie in the crashed process. A mapping that starts at
        // 0x7f0000026000 with file offset 0x26000 gives 0x7f0000000000, so frame 0x7f0000026010 is
        // 0x26010 into the image.
        std::uintptr_t bias = mapping->start - mapping->fileOffset;
        char image[40];
        // Pads the name to 31 characters to line up the addresses; the buffer cuts a longer one at
        // 39.
        std::snprintf(image, sizeof image, "%-31s", baseName(mapping->path).c_str());
        out << image << hexAddress(frame) << " ";
        std::string symbol;
        // Frames of the crashed executable itself are not looked up and keep the "bias + offset"
        // form below.
        if (mapping->path != record.executable) {
            if (auto here = images.find(canonicalPath(mapping->path)); here != images.end()) {
                Dl_info info{};
                // The same image usually sits at another address in this process, so the frame's
                // distance from the old bias is added to the bias found here: 0x26010 with a bias
                // of 0x7e0000000000 gives 0x7e0000026010.
                auto address = reinterpret_cast<const void*>(here->second + (frame - bias));
                // dladdr can find the image and yet no symbol, in which case the name is null.
                if (dladdr(address, &info) && info.dli_sname && info.dli_saddr) {
                    symbol = std::string(info.dli_sname) + " + " +
                             std::to_string(reinterpret_cast<std::uintptr_t>(address) -
                                            reinterpret_cast<std::uintptr_t>(info.dli_saddr));
                }
            }
        }
        if (symbol.empty()) symbol = hexAddress(bias) + " + " + std::to_string(frame - bias);
        out << symbol << "\n";
    }
    out << "\nBinary Images:\n";
    for (const auto& path : used) {
        // An image is usually mapped in several pieces; the line shows the span from the lowest
        // start to the highest end.
        std::uintptr_t low = UINTPTR_MAX, high = 0;
        for (const auto& m : record.mappings) {
            if (m.path != path) continue;
            low = std::min(low, m.start);
            high = std::max(high, m.end);
        }
        out << hexAddress(low) << " - " << hexAddress(high) << " " << baseName(path) << " " << path << "\n";
    }
    return out.str();
}

CrashReportStore::CrashReportStore(std::filesystem::path folder, std::size_t maximumReportCount)
    : m_folder(std::move(folder)), m_maximumReportCount(maximumReportCount) {}

namespace {

// The files of the folder by their extension, with the id each is named by.
std::multimap<std::string, std::int64_t> filesByKind(const std::filesystem::path& folder) {
    std::multimap<std::string, std::int64_t> files;
    std::error_code ec;
    // A folder that is missing or unreadable sets `ec` and yields no entries, so the result is
    // empty rather than an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::string stem = entry.path().stem().string();
        std::int64_t id = 0;
        // Files not named by a number are not this store's and are left alone.
        if (!parseNumber(std::string_view(stem), id)) continue;
        files.emplace(entry.path().extension().string(), id);
    }
    return files;
}

std::optional<std::string> readBounded(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    // The size is checked first, so that an oversized file is never read into memory.
    if (ec || size > kMaximumFileBytes) return std::nullopt;
    auto text = base::FileManager::readText(path);
    if (!text) return std::nullopt;
    return std::move(text).value();
}

} // namespace

// Answers whether at least one new report was taken in. The loop runs over a list made beforehand,
// so renaming and removing files does not disturb it.
bool CrashReportStore::collect() {
    auto path = [this](std::int64_t id, const char* extension) { return m_folder / (std::to_string(id) + extension); };
    std::error_code ec;
    bool crashed = false;
    for (const auto& [kind, id] : filesByKind(m_folder)) {
        if (kind == ".pending") {
            std::filesystem::remove(path(id, ".pending"), ec);
        } else if (kind == ".new") {
            auto text = readBounded(path(id, ".new"));
            if (text && parseCrashRecord(*text, id)) {
                std::filesystem::rename(path(id, ".new"), path(id, ".crash"), ec);
                // Counts only if the rename succeeded; otherwise the file keeps its ".new" name
                // and is tried again on the next call.
                crashed = crashed || !ec;
            } else {
                std::filesystem::remove(path(id, ".new"), ec);
            }
        }
    }
    auto ids = reportIds();
    // The ids ascend and are install times, so the oldest go first: 7 reports with a maximum of 5
    // lose indexes 0 and 1. Adding on the left, instead of subtracting from the size, avoids
    // wrapping below zero when there are fewer reports than the maximum.
    for (std::size_t i = 0; i + m_maximumReportCount < ids.size(); ++i) {
        std::filesystem::remove(path(ids[i], ".crash"), ec);
        std::filesystem::remove(path(ids[i], ".txt"), ec);
    }
    // Texts whose report is gone.
    auto files = filesByKind(m_folder);
    for (const auto& [kind, id] : files) {
        if (kind == ".txt" && !std::filesystem::exists(path(id, ".crash"))) std::filesystem::remove(path(id, ".txt"), ec);
    }
    return crashed;
}

std::vector<std::int64_t> CrashReportStore::reportIds() const {
    std::vector<std::int64_t> ids;
    for (const auto& [kind, id] : filesByKind(m_folder)) {
        if (kind == ".crash") ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::optional<CrashRecord> CrashReportStore::readReport(std::int64_t id) const {
    auto text = readBounded(m_folder / (std::to_string(id) + ".crash"));
    if (!text) return std::nullopt;
    auto record = parseCrashRecord(*text, id);
    if (!record) return std::nullopt;
    return std::move(record).value();
}

std::optional<std::string> CrashReportStore::formattedReport(std::int64_t id) const {
    auto kept = m_folder / (std::to_string(id) + ".txt");
    // A kept text wins over formatting anew, so the symbol names stay those found by the process
    // that was asked first.
    if (auto text = readBounded(kept)) return text;
    auto record = readReport(id);
    if (!record) return std::nullopt;
    std::string text = formatCrashRecord(*record);
    // Kept for the next ask; a report that cannot be kept is formatted again.
    (void)base::FileManager::writeAtomicallyPrivate(kept, text);
    return text;
}

} // namespace crash

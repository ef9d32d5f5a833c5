#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"

namespace crash {

// One mapping of the crashed process's memory map.
struct CrashMapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::uintptr_t fileOffset = 0;
    std::string path;
};

// What the crash handler wrote (see CrashHandler.h).
struct CrashRecord {
    std::int64_t id = 0;
    int signal = 0;
    std::int64_t code = 0;
    std::uintptr_t address = 0;
    std::int64_t timeMilliseconds = 0;
    std::int64_t pid = 0;
    std::string executable;
    std::vector<std::uintptr_t> frames;
    std::vector<CrashMapping> mappings;
};

// Reads a report file's text. The handler writes it, but the file lies on
// disk between runs, so anything else is refused with an error: a text
// without the header or the end line (a torn file), a number that does not
// parse, more frames or mappings than the handler writes.
base::Result<CrashRecord> parseCrashRecord(std::string_view text, std::int64_t id);

// The report as crash-log text: a header (id, process, signal, time), the
// crashed thread's frames and the images they are in. A frame in the
// process's own executable shows as the image's load address plus the
// offset; a frame in another image by its symbol plus the offset where this
// process has the same image loaded and finds a symbol there, else like the
// executable's.
std::string formatCrashRecord(const CrashRecord& record);

// The reports in one folder, by id (the crash handler's "<id>.new" files,
// taken in by collect() as "<id>.crash"; the text of each is kept beside it
// as "<id>.txt" once formatted).
class CrashReportStore {
public:
    CrashReportStore(std::filesystem::path folder, std::size_t maximumReportCount);

    // Once at start, before this process installs its handler: takes in the
    // reports that earlier runs wrote, removes files a run left unfinished
    // (".pending", torn or unreadable reports) and keeps the newest
    // `maximumReportCount` reports. Answers whether a report was taken in,
    // that is whether the previous run crashed.
    bool collect();

    // The stored reports' ids, oldest first.
    std::vector<std::int64_t> reportIds() const;
    std::optional<CrashRecord> readReport(std::int64_t id) const;
    // The crash-log text, formatted once and then kept. None when the
    // report cannot be read.
    std::optional<std::string> formattedReport(std::int64_t id) const;

    const std::filesystem::path& folder() const { return m_folder; }
    std::size_t maximumReportCount() const { return m_maximumReportCount; }

private:
    std::filesystem::path m_folder;
    std::size_t m_maximumReportCount;
};

} // namespace crash

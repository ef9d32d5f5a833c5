#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"

namespace archive {

inline constexpr const char* kZipErrorDomain = "ZipErrorDomain";

enum ZipErrorCode : long {
    kZipErrorOpen = 1,      // not a readable zip archive
    kZipErrorUnsafeEntry,   // an entry would land outside the destination
    kZipErrorLimit,         // too many entries or too many bytes
    kZipErrorRead,          // an entry could not be read
    kZipErrorWrite,         // the destination could not be written
};

// Bounds an extraction so that a crafted archive cannot fill the disk or
// keep the caller busy without end.
struct ExtractLimits {
    std::uint64_t maxEntries = 100'000;
    std::uint64_t maxTotalBytes = 4ull * 1024 * 1024 * 1024;
};

// True when `name` (an entry name as an archive stores it) names a place
// inside the folder it is extracted to: relative, no ".." component, no NUL,
// no backslash (read as a separator by some writers) and not empty.
bool isSafeEntryName(std::string_view name);

// Extracts every entry of `archive` below `destination` (created when
// missing). The whole archive is checked before anything is written: an
// entry with an absolute path, a ".." component or a symbolic link refuses
// the archive (kZipErrorUnsafeEntry) and nothing is extracted.
base::Result<void> extractArchive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                                  const ExtractLimits& limits = {});

// What an extraction shows of the bytes it writes, so that a caller can take
// their digest as they pass rather than read every file again: `entryStarts`
// before a file entry's first byte (an entry named again starts over), then
// `bytes` with each piece as it is written. Both get the entry's name as the
// archive stores it.
struct ExtractObserver {
    std::function<void(const std::string& name)> entryStarts;
    std::function<void(const std::string& name, const char* bytes, std::size_t size)> bytes;
};
base::Result<void> extractArchive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                                  const ExtractLimits& limits, const ExtractObserver& observer);

// Whether deflating the file would make it noticeably smaller, judged from
// samples of its start and middle: data already compressed (scanned charts,
// PDFs of compressed streams, images) or random does not shrink, and
// deflating it costs time for nothing, so such an entry is stored. Small
// files are always worth deflating; an unreadable one is left to the writer
// to report.
bool deflateShrinks(const std::filesystem::path& file);

// Where an archive is written before it takes its name. libzip writes the
// archive it is given to "<path>.XXXXXX" beside it and renames it when
// closed; made from the archive's own name, that random name looks like a
// crew member's file ("manual.erp.abc123") and cannot be told from one when
// a killed run leaves it. So the writers open the archive under a hidden
// name of their own, ".<name>.part-<UUID>" (a hidden name keeps its one
// dot), and move it into place once
// closed: what a kill leaves is that name, or libzip's "<that name>.XXXXXX",
// and both are the start-up sweep's to remove. Removes the staged file when
// destroyed unless it was placed.
class StagedArchive {
public:
    explicit StagedArchive(std::filesystem::path archive);
    ~StagedArchive();
    StagedArchive(const StagedArchive&) = delete;
    StagedArchive& operator=(const StagedArchive&) = delete;

    // Where to open the archive for writing.
    const std::filesystem::path& stagingPath() const { return m_staging; }
    // Moves the closed archive to its name, replacing what was there. An
    // archive closed with no entries is not written by libzip: then nothing
    // is left at the name either, as when libzip writes there itself.
    base::Result<void> place();

private:
    std::filesystem::path m_archive;
    std::filesystem::path m_staging;
    bool m_placed = false;
};

// One entry for writeArchive: a file (or, with `isSymbolicLink`, a link
// whose target is `data`) stored under `name` exactly as given.
// Writes `n` bytes to `out` in pieces of at most kWritePiece; false when a
// write fails. A single larger write has the page cache take a large folio
// for it, and where the memory it comes from was handed back to the host (a
// virtual machine's free page reporting) zeroing that folio faults on every
// page: 1 MiB writes into fresh memory measured three to six times the
// processor time of 128 KiB ones there, which cost the same elsewhere.
constexpr std::size_t kWritePiece = 128 * 1024;
bool writeInPieces(std::ostream& out, const char* bytes, std::size_t n);

struct ArchiveEntry {
    std::string name;
    std::string data;
    bool isSymbolicLink = false;
};

// Writes the entries as they are given, names unchecked: for tools and
// tests that make packages, also deliberately broken ones.
base::Result<void> writeArchive(const std::filesystem::path& archive, const std::vector<ArchiveEntry>& entries);

// Writes every regular file below `folder` into a new archive at `archive`
// (replaced when it exists), named by their paths relative to `folder`.
base::Result<void> createArchive(const std::filesystem::path& folder, const std::filesystem::path& archive);

// Which entries a folder's archive holds: `include` is asked for each file
// and folder below the folder (by its path relative to it) and a folder it
// refuses is not entered. Links are never followed nor stored; folders are
// stored as entries of their own, so empty ones come back on extraction.
struct CreateOptions {
    std::function<bool(const std::filesystem::path& relative, bool isFolder)> include;
    // The deflate level of the files (1 fastest to 9 smallest); 0: the
    // library's own, which is 9, and takes about twice as long as 6 (zip's
    // default) on text for a few tenths of a percent.
    int deflateLevel = 0;
};
base::Result<void> createArchive(const std::filesystem::path& folder, const std::filesystem::path& archive,
                                 const CreateOptions& options);

} // namespace archive

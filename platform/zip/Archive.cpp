/*
 * Packs folders or in-memory entries into zip archives with libzip and unpacks archives below a
 * destination folder. Extraction makes two passes: the first checks and collects the entries, the
 * second writes them while counting the bytes that really come out. The writers share one path:
 * open a libzip archive at a StagedArchive's staging path, add entries, close it, then call
 * place(). Closing must come before placing, because libzip writes its output on close.
 */
#include "zip/Archive.h"

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "base/UUID.h"

namespace archive {

namespace {

base::Error zipError(long code, const std::string& text, const std::string& path = {}) {
    base::Error error(kZipErrorDomain, code, text);
    if (!path.empty()) {
        error.setUserInfo("path", path);
    }
    return error;
}

// Used for an archive opened for reading, where zip_discard has no changes to lose. The writers
// hold a raw zip_t instead, since they need the result of zip_close.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Unix writers keep the file's st_mode in the upper 16 bits of the external attributes. For a link
// made by writeArchive these are 0xA1FF0000: shifted right by 16 that is 0xA1FF, and masked with
// S_IFMT it is 0xA000, which equals S_IFLNK.
bool isSymbolicLink(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) {
        return false;
    }
    return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

} // namespace

bool isSafeEntryName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos ||
        name.find('\\') != std::string_view::npos) {
        return false;
    }
    // A drive letter ("C:...") is absolute for the writers that make one.
    if (name.size() >= 2 && name[1] == ':') {
        return false;
    }
    std::size_t start = 0;
    // Compares whole components, so "a/../b" is refused at its second one while "a..b" passes. A
    // trailing slash gives a last empty component: for "a/" start reaches 2, the size, where
    // substr is still in range; then start becomes 3 and the loop ends.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        if (name.substr(start, end - start) == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

base::Result<void> extractArchive(const std::filesystem::path& archivePath, const std::filesystem::path& destination,
                                  const ExtractLimits& limits) {
    return extractArchive(archivePath, destination, limits, {});
}

base::Result<void> extractArchive(const std::filesystem::path& archivePath, const std::filesystem::path& destination,
                                  const ExtractLimits& limits, const ExtractObserver& observer) {
    int errorCode = 0;
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(archivePath.c_str(), ZIP_RDONLY, &errorCode));
    if (!archive) {
        return zipError(kZipErrorOpen, "The archive could not be opened", archivePath.string());
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // The count also sizes the reserve below, so the limit has to be checked before it.
    if (count < 0 || static_cast<std::uint64_t>(count) > limits.maxEntries) {
        return zipError(kZipErrorLimit, "The archive holds too many entries", archivePath.string());
    }

    // What the second pass needs of an entry. declaredSize is empty when the archive gives no
    // size; then only the total limit bounds the entry.
    struct Entry {
        zip_uint64_t index;
        std::string name;
        bool isFolder;
        std::optional<std::uint64_t> declaredSize;
    };
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    std::uint64_t totalBytes = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0 || !stat.name) {
            return zipError(kZipErrorRead, "An entry of the archive could not be read", archivePath.string());
        }
        std::string name(stat.name);
        if (!isSafeEntryName(name) || isSymbolicLink(archive.get(), static_cast<zip_uint64_t>(i))) {
            return zipError(kZipErrorUnsafeEntry, "The archive holds an entry outside its folder", name);
        }
        std::optional<std::uint64_t> declaredSize;
        if (stat.valid & ZIP_STAT_SIZE) {
            declaredSize = stat.size;
            totalBytes += stat.size;
            // Refuses an oversized archive before a byte is written: with a limit of 100, declared
            // sizes of 60 and 50 stop at the second entry.
            if (totalBytes > limits.maxTotalBytes) {
                return zipError(kZipErrorLimit, "The archive expands to too many bytes", archivePath.string());
            }
        }
        // A trailing slash is how zip marks a folder. back() is valid because isSafeEntryName has
        // refused empty names.
        const bool isFolder = name.back() == '/';
        entries.push_back({static_cast<zip_uint64_t>(i), std::move(name), isFolder, declaredSize});
    }

    std::error_code ec;
    std::filesystem::create_directories(destination, ec);
    if (ec) {
        return zipError(kZipErrorWrite, "The destination folder could not be created", destination.string());
    }
    // Large pieces: a package's charts are tens of megabytes each.
    std::vector<char> buffer(1024 * 1024);
    std::uint64_t written = 0;
    for (const Entry& entry : entries) {
        // Relies on the name being relative: with an absolute right-hand side, operator/ would
        // drop destination.
        const std::filesystem::path target = destination / entry.name;
        if (entry.isFolder) {
            std::filesystem::create_directories(target, ec);
            if (ec) {
                return zipError(kZipErrorWrite, "A folder of the archive could not be created", target.string());
            }
            continue;
        }
        // An archive may list "a/b.txt" without an entry for "a/", so each file makes its own
        // parents.
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) {
            return zipError(kZipErrorWrite, "A folder of the archive could not be created", target.string());
        }
        // Declared after the archive, so on every return the entry is closed before the archive it
        // reads from is discarded.
        std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive.get(), entry.index, 0));
        if (!file) {
            return zipError(kZipErrorRead, "An entry of the archive could not be read", entry.name);
        }
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out) {
            return zipError(kZipErrorWrite, "A file of the archive could not be written", target.string());
        }
        if (observer.entryStarts) observer.entryStarts(entry.name);
        std::uint64_t entryBytes = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
            if (n < 0) {
                return zipError(kZipErrorRead, "An entry of the archive could not be read", entry.name);
            }
            if (n == 0) {
                break;
            }
            // The sizes in the directory may lie; count what really comes out,
            // and stop an entry at the first byte past the size it declares.
            written += static_cast<std::uint64_t>(n);
            entryBytes += static_cast<std::uint64_t>(n);
            // written runs across all entries, entryBytes starts anew for each. The check stands
            // before the write: an entry that declares 10 bytes and yields 12 in its first read
            // leaves an empty file and an error.
            if (written > limits.maxTotalBytes || (entry.declaredSize && entryBytes > *entry.declaredSize)) {
                return zipError(kZipErrorLimit, "The archive expands to too many bytes", archivePath.string());
            }
            if (!writeInPieces(out, buffer.data(), static_cast<std::size_t>(n))) {
                return zipError(kZipErrorWrite, "A file of the archive could not be written", target.string());
            }
            if (observer.bytes) observer.bytes(entry.name, buffer.data(), static_cast<std::size_t>(n));
        }
        // The stream buffers, so a full disk may show only here; the destructor would swallow that
        // error.
        if (!out.flush()) {
            return zipError(kZipErrorWrite, "A file of the archive could not be written", target.string());
        }
    }
    return {};
}

// The stream's state is both loop condition and result, so after a failed piece no further one is
// tried. A full 1 MiB buffer goes out as 8 pieces, 300 KiB as 128, 128 and 44 KiB.
bool writeInPieces(std::ostream& out, const char* bytes, std::size_t n) {
    for (std::size_t at = 0; at < n && out; at += kWritePiece)
        out.write(bytes + at, static_cast<std::streamsize>(std::min(kWritePiece, n - at)));
    return static_cast<bool>(out);
}

// True is the answer whenever nothing can be measured, so a problem here costs at most some
// needless deflating.
bool deflateShrinks(const std::filesystem::path& file) {
    // A sample this large says how the rest goes; a file under it is cheap
    // to deflate whatever it holds.
    constexpr std::size_t kSample = 128 * 1024;
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // Past this size the samples cannot overlap, and the one at size / 2 lies wholly inside the
    // file, since half of more than 256 KiB holds at least 128 KiB.
    if (ec || size <= 2 * kSample) return true;
    std::ifstream in(file, std::ios::binary);
    if (!in) return true;
    std::vector<char> sample(kSample);
    std::vector<Bytef> deflated(compressBound(kSample));
    // Both samples count together: before ends at 262144, so the file counts as shrinking when
    // after is below 262144 - 13107 = 249037.
    std::uint64_t before = 0, after = 0;
    for (const std::uint64_t at : {std::uint64_t(0), size / 2}) {
        in.seekg(static_cast<std::streamoff>(at));
        in.read(sample.data(), static_cast<std::streamsize>(sample.size()));
        if (in.gcount() != static_cast<std::streamsize>(sample.size())) return true;
        // Capacity going in, compressed size coming back, so it is set anew for each sample.
        uLongf length = static_cast<uLongf>(deflated.size());
        if (compress2(deflated.data(), &length, reinterpret_cast<const Bytef*>(sample.data()),
                      static_cast<uLong>(sample.size()), 1) != Z_OK)
            return true;
        before += sample.size();
        after += length;
    }
    // Less than a twentieth saved is not worth deflating the whole file.
    return after < before - before / 20;
}

namespace {

// A hidden name keeps its own start, so that a writer that tidies what its
// own hidden name begins with also finds the staged archive.
std::filesystem::path stagingPathFor(const std::filesystem::path& archive) {
    // "charts.zip" gets a leading dot, ".charts.zip" no second one. Staying in the archive's own
    // folder keeps the later rename within one file system, and the random UUID keeps two writers
    // of one archive apart.
    const std::string name = archive.filename().string();
    return archive.parent_path() /
           ((name.starts_with('.') ? "" : ".") + name + ".part-" + base::UUID::random().uuidString());
}

} // namespace

// m_archive is declared before m_staging and so is set first; the staging name must come from the
// member, as the parameter has been moved from.
StagedArchive::StagedArchive(std::filesystem::path archive)
    : m_archive(std::move(archive)), m_staging(stagingPathFor(m_archive)) {}

// Cleans up on each early return of the writers. The error code overload keeps a failed or
// needless removal from throwing in a destructor.
StagedArchive::~StagedArchive() {
    if (m_placed) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove(m_staging, ignored);
}

base::Result<void> StagedArchive::place() {
    std::error_code ec;
    // No staged file means the archive was closed without entries. Having nothing at the final
    // name either is no error, as remove then just returns false.
    if (!std::filesystem::exists(std::filesystem::symlink_status(m_staging, ec))) {
        std::filesystem::remove(m_archive, ec);
        if (ec) {
            return zipError(kZipErrorWrite, "The archive could not be replaced", m_archive.string());
        }
        m_placed = true;
        return {};
    }
    // On POSIX systems rename replaces an existing file in one step, so a reader finds the old
    // archive or the new one.
    std::filesystem::rename(m_staging, m_archive, ec);
    if (ec) {
        return zipError(kZipErrorWrite, "The archive could not be moved into place", m_archive.string());
    }
    m_placed = true;
    return {};
}

// Stores files only: an empty folder leaves no trace in the archive. is_regular_file follows
// links, so a link to a file is stored with that file's contents.
base::Result<void> createArchive(const std::filesystem::path& folder, const std::filesystem::path& archivePath) {
    std::error_code ec;
    StagedArchive staged(archivePath);
    int errorCode = 0;
    zip_t* archive = zip_open(staged.stagingPath().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &errorCode);
    if (!archive) {
        return zipError(kZipErrorWrite, "The archive could not be created", archivePath.string());
    }
    std::vector<std::filesystem::path> files;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            files.push_back(it->path());
        }
    }
    // Directory order is unspecified; sorting makes the entry order repeatable.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        const std::string name = std::filesystem::relative(file, folder, ec).generic_string();
        // Only names the file: libzip reads it during zip_close, so it must still be there then.
        // Start 0 and length -1 mean the whole file.
        zip_source_t* source = zip_source_file(archive, file.c_str(), 0, -1);
        if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            if (source) {
                // zip_file_add takes over the source only when it succeeds; after a failure it is
                // still ours to free.
                zip_source_free(source);
            }
            zip_discard(archive);
            return zipError(kZipErrorWrite, "A file could not be added to the archive", file.string());
        }
    }
    if (zip_close(archive) != 0) {
        // A failed zip_close leaves the archive open, so it must still be discarded.
        zip_discard(archive);
        return zipError(kZipErrorWrite, "The archive could not be written", archivePath.string());
    }
    return staged.place();
}

base::Result<void> createArchive(const std::filesystem::path& folder, const std::filesystem::path& archivePath,
                                 const CreateOptions& options) {
    std::error_code ec;
    std::vector<std::pair<std::filesystem::path, bool>> found;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        if (ec) {
            break;
        }
        const bool isFolder = std::filesystem::is_directory(status);
        if (!isFolder && !std::filesystem::is_regular_file(status)) {
            continue;
        }
        const auto relative = it->path().lexically_relative(folder);
        if (options.include && !options.include(relative, isFolder)) {
            if (isFolder) {
                // Acts on the next increment, so the folder's contents are passed over without
                // asking include about them.
                it.disable_recursion_pending();
            }
            continue;
        }
        found.emplace_back(relative, isFolder);
    }
    // increment(ec) yields the end iterator on error, so the loop alone cannot tell a finished
    // walk from a broken one.
    if (ec) {
        return zipError(kZipErrorRead, "The folder could not be read", folder.string());
    }
    // Paths compare component by component, so a folder comes before what it holds: "a", then
    // "a/b".
    std::sort(found.begin(), found.end());
    int errorCode = 0;
    // Written whole under a name of its own, then moved into place, so an
    // interrupted write leaves no partial archive at its name.
    StagedArchive staged(archivePath);
    zip_t* archive = zip_open(staged.stagingPath().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &errorCode);
    if (!archive) {
        return zipError(kZipErrorWrite, "The archive could not be created", archivePath.string());
    }
    for (const auto& [relative, isFolder] : found) {
        const std::string name = relative.generic_string();
        if (isFolder) {
            if (zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
                zip_discard(archive);
                return zipError(kZipErrorWrite, "A folder could not be added to the archive", name);
            }
            continue;
        }
        const auto file = folder / relative;
        zip_source_t* source = zip_source_file(archive, file.c_str(), 0, -1);
        const zip_int64_t index =
            source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
        if (index < 0) {
            if (source) {
                zip_source_free(source);
            }
            zip_discard(archive);
            return zipError(kZipErrorWrite, "A file could not be added to the archive", file.string());
        }
        // Zero or less keeps libzip's default, and a level above 9 is capped: 12 is passed as 9.
        if (options.deflateLevel > 0 &&
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                     static_cast<zip_uint32_t>(std::min(options.deflateLevel, 9))) != 0) {
            zip_discard(archive);
            return zipError(kZipErrorWrite, "A file could not be added to the archive", file.string());
        }
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        return zipError(kZipErrorWrite, "The archive could not be written", archivePath.string());
    }
    return staged.place();
}

base::Result<void> writeArchive(const std::filesystem::path& archivePath, const std::vector<ArchiveEntry>& entries) {
    StagedArchive staged(archivePath);
    int errorCode = 0;
    zip_t* archive = zip_open(staged.stagingPath().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &errorCode);
    if (!archive) {
        return zipError(kZipErrorWrite, "The archive could not be created", archivePath.string());
    }
    for (const auto& entry : entries) {
        // The archive copies the bytes when it is closed; keep them alive until then.
        zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        // A name given twice replaces the earlier entry's data rather than adding a second entry.
        const zip_int64_t index =
            source ? zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
        if (index < 0) {
            if (source) {
                zip_source_free(source);
            }
            zip_discard(archive);
            return zipError(kZipErrorWrite, "An entry could not be added to the archive", entry.name);
        }
        // S_IFLNK | 0777 is 0xA1FF, shifted into the upper half of the attributes. isSymbolicLink
        // finds the link there, so extractArchive refuses such an archive.
        if (entry.isSymbolicLink) {
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
        }
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        return zipError(kZipErrorWrite, "The archive could not be written", archivePath.string());
    }
    return staged.place();
}

} // namespace archive

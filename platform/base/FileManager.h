#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/Data.h"
#include "base/Date.h"
#include "base/Error.h"
#include "base/Result.h"

namespace base {

// Codes of file errors (domain kCocoaErrorDomain). Each error carries the path
// in its description and under the user-info key kFilePathErrorKey, and the
// system's errno as its underlying error.
inline constexpr long kFileNoSuchFileError = 4;
inline constexpr long kFileReadUnknownError = 256;
inline constexpr long kFileReadNoPermissionError = 257;
inline constexpr long kFileReadNoSuchFileError = 260;
inline constexpr long kFileWriteUnknownError = 512;
inline constexpr long kFileWriteNoPermissionError = 513;
inline constexpr long kFileWriteInvalidFileNameError = 514;
inline constexpr long kFileWriteFileExistsError = 516;
inline constexpr long kFileWriteOutOfSpaceError = 640;
inline constexpr const char* kFilePathErrorKey = "NSFilePath";

struct FileAttributes {
    std::uint64_t size = 0;
    Date creationDate;     // birth time where the file system keeps it, else modification time
    Date modificationDate;
    bool isDirectory = false;
    bool isRegularFile = false;
    bool isSymbolicLink = false;
    unsigned permissions = 0; // mode bits 0777
};

// File operations. Every failure is an Error naming the path; nothing throws.
class FileManager {
public:
    using Path = std::filesystem::path;

    // With intermediates an existing folder is success; without them the
    // parent must exist and the folder must not.
    static Result<void> createDirectory(const Path& path, bool withIntermediateDirectories = true);

    // A new folder in the system's temporary one, private to the user, of a
    // name no one can guess ("<prefix>" and six letters): the caller removes it.
    static Result<Path> makeTemporaryDirectory(const std::string& prefix);

    // The user's home folder: HOME when it names one, else the folder the
    // system's account of the user names; empty when neither does.
    static std::string homeDirectory();

    // Follow symbolic links, as callers mean the file a link names.
    static bool fileExists(const Path& path);
    static bool isDirectory(const Path& path);

    // A file, or a folder with everything below it (links are copied as links).
    // The destination must not exist; a failed copy leaves no partial destination.
    static Result<void> copyItem(const Path& source, const Path& destination);
    // Rename; across file systems a copy followed by removal of the source.
    // The destination must not exist.
    static Result<void> moveItem(const Path& source, const Path& destination);
    // A file or a whole tree. A missing path is an error (kFileNoSuchFileError).
    static Result<void> removeItem(const Path& path);
    // A hard link at `destination` to the file `source`.
    static Result<void> linkItem(const Path& source, const Path& destination);

    // Names of the folder's entries, sorted.
    static Result<std::vector<std::string>> contentsOfDirectory(const Path& path, bool skipHidden = false);
    // Paths relative to `path` of everything below it, sorted; folders whose
    // name starts with "." are not entered when hidden entries are skipped.
    // Linked folders are listed but not entered.
    static Result<std::vector<Path>> subpathsOfDirectory(const Path& path, bool skipHidden = false);

    static Result<FileAttributes> attributesOfItem(const Path& path);
    static Result<std::uint64_t> fileSize(const Path& path);
    static Result<Date> creationDate(const Path& path);
    static Result<Date> modificationDate(const Path& path);
    // Bytes available to this user on the file system holding `path`.
    static Result<std::uint64_t> freeDiskSpace(const Path& path);

    // Writes a temporary file in the same folder, flushes it to disk and renames
    // it over `path`, so a reader (or a crash) sees the old or the new content,
    // never a torn one. An existing file's permissions are kept.
    static Result<void> writeAtomically(const Path& path, ByteView data);
    static Result<void> writeAtomically(const Path& path, std::string_view text) {
        return writeAtomically(path, byteView(text));
    }
    // The same, readable and writable by this user only (0600) whatever the
    // umask and the mode of the file it replaces.
    static Result<void> writeAtomicallyPrivate(const Path& path, ByteView data);
    static Result<void> writeAtomicallyPrivate(const Path& path, std::string_view text) {
        return writeAtomicallyPrivate(path, byteView(text));
    }

    static Result<Data> readFile(const Path& path);
    // Text by byte-order mark, else UTF-8 when valid, else Latin-1; as UTF-8.
    static Result<std::string> readText(const Path& path);

    // Marks a file or folder so that backups leave it out (an extended
    // attribute; a hidden marker file beside it where the file system has none).
    static Result<void> setExcludedFromBackup(const Path& path, bool excluded);
    static bool isExcludedFromBackup(const Path& path);

    // The error the file functions return, for other layers working on files.
    // `writing` selects the write codes (permission, exists, out of space).
    static Error fileError(int errnum, const Path& path, bool writing, const std::string& action);

private:
    static Result<void> writeAtomicallyWithMode(const Path& path, ByteView data, unsigned mode);
};

} // namespace base

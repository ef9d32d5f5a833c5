/*
 * Wraps POSIX and std::filesystem calls so that failures come back as Error values in a Result
 * rather than as exceptions or errno. Failed system calls go through fileError(), which picks a
 * Cocoa code and keeps the errno as the underlying error. Copies and moves share copyTree(), and a
 * move falls back to it when source and destination are on different file systems. Atomic writes
 * fill a temporary file beside the target and rename it into place. Backup exclusion is kept in an
 * extended attribute, or in a hidden marker file where attributes cannot be used.
 */
#include "base/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/TextEncoding.h"
#include "base/UUID.h"

namespace base {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBackupAttribute = "user.exclude-from-backup";

// Only the generic and system categories carry errno values; a number from another category would
// be misread as one, so it becomes EIO.
Error errorFromCode(const std::error_code& ec, const fs::path& path, bool writing, const std::string& action) {
    int errnum = ec.category() == std::generic_category() || ec.category() == std::system_category() ? ec.value()
                                                                                                       : EIO;
    return FileManager::fileError(errnum, path, writing, action);
}

// Closes a descriptor on every path out of a function.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Gives up ownership, so that a caller can close the descriptor itself and check the result
    // without the destructor closing it again.
    int release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// Starts again when a signal interrupts the open. O_CLOEXEC keeps the descriptor from passing to
// programs the process executes.
int openRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// write() may take fewer bytes than asked: with 100 bytes to go and 60 taken, the next round
// writes the other 40. On false, errno still holds the cause for the caller.
bool writeAll(int fd, const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

Result<void> copyRegularFile(const fs::path& source, const fs::path& destination, mode_t mode) {
    FileDescriptor in(openRetrying(source.c_str(), O_RDONLY));
    if (!in.valid())
        return FileManager::fileError(errno, source, false, "Copying");
    // O_EXCL makes the open fail if the destination exists, so an existing file is neither
    // overwritten nor removed by the clean-up below.
    FileDescriptor out(openRetrying(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode & 07777));
    if (!out.valid())
        return FileManager::fileError(errno, destination, true, "Copying");
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
        ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Saved first, because closing and unlinking can change errno.
            int saved = errno;
            out.reset();
            ::unlink(destination.c_str());
            return FileManager::fileError(saved, source, false, "Copying");
        }
        if (n == 0)
            break;
        if (!writeAll(out.get(), buffer.data(), static_cast<std::size_t>(n))) {
            int saved = errno;
            out.reset();
            ::unlink(destination.c_str());
            return FileManager::fileError(saved, destination, true, "Copying");
        }
    }
    // Some file systems report a failed write only at close, so the result counts as part of the
    // copy. release() comes first so that the descriptor is not closed twice.
    if (::close(out.release()) != 0) {
        int saved = errno;
        ::unlink(destination.c_str());
        return FileManager::fileError(saved, destination, true, "Copying");
    }
    return {};
}

// Copies below the top level do not follow links: a link inside a copied
// folder is copied as a link, so a copy never reaches outside its source.
Result<void> copyTree(const fs::path& source, const fs::path& destination, bool followTopLink) {
    struct stat st;
    // copyItem() follows a link given as the source and copies what it points to; moveItem() does
    // not, so a moved link stays a link.
    int rc = followTopLink ? ::stat(source.c_str(), &st) : ::lstat(source.c_str(), &st);
    if (rc != 0)
        return FileManager::fileError(errno, source, false, "Copying");
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        fs::path target = fs::read_symlink(source, ec);
        if (ec)
            return errorFromCode(ec, source, false, "Copying");
        // The target text is copied as it stands, so a relative link is resolved from its new
        // place.
        if (::symlink(target.c_str(), destination.c_str()) != 0)
            return FileManager::fileError(errno, destination, true, "Copying");
        return {};
    }
    if (S_ISREG(st.st_mode))
        return copyRegularFile(source, destination, st.st_mode);
    // Sockets, pipes and devices have no content to copy and are refused.
    if (!S_ISDIR(st.st_mode))
        return FileManager::fileError(ENOTSUP, source, false, "Copying");
    // The owner's bits are added so that children can be created inside: a source folder of mode
    // 0555 asks for 0755.
    if (::mkdir(destination.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0)
        return FileManager::fileError(errno, destination, true, "Copying");
    std::error_code ec;
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename();
        if (auto result = copyTree(it->path(), destination / name, false); !result)
            return result;
    }
    // A failed step of the iterator also ends the loop, so the error must be checked here or a
    // partial listing would pass for a full copy.
    if (ec)
        return errorFromCode(ec, source, false, "Copying");
    return {};
}

bool isHiddenName(const fs::path& name) {
    auto text = name.native();
    return !text.empty() && text[0] == '.';
}

// The marker sits beside the item: "docs/a.txt" gives "docs/.a.txt.nobackup".
fs::path backupMarkerPath(const fs::path& path) {
    return path.parent_path() / ("." + path.filename().string() + ".nobackup");
}

// EPERM is included because Linux gives it for user attributes on items that are neither regular
// files nor folders.
bool fileSystemLacksAttributes(int errnum) {
    return errnum == ENOTSUP || errnum == EOPNOTSUPP || errnum == EPERM;
}

} // namespace

// Maps errno to a Cocoa code; `writing` picks between the read and write variants, so ENOENT
// becomes kFileReadNoSuchFileError for a read and kFileNoSuchFileError for a write. "Exists" and
// "out of space" have one code each, whatever `writing` says. Since several errno values share a
// code, the exact one is kept in the underlying error.
Error FileManager::fileError(int errnum, const fs::path& path, bool writing, const std::string& action) {
    long code;
    switch (errnum) {
    case ENOENT:
    case ENOTDIR:
        code = writing ? kFileNoSuchFileError : kFileReadNoSuchFileError;
        break;
    case EACCES:
    case EPERM:
    case EROFS:
        code = writing ? kFileWriteNoPermissionError : kFileReadNoPermissionError;
        break;
    case EEXIST:
    case ENOTEMPTY:
        code = kFileWriteFileExistsError;
        break;
    case ENOSPC:
    case EDQUOT:
        code = kFileWriteOutOfSpaceError;
        break;
    case ENAMETOOLONG:
        code = writing ? kFileWriteInvalidFileNameError : kFileReadUnknownError;
        break;
    default:
        code = writing ? kFileWriteUnknownError : kFileReadUnknownError;
        break;
    }
    char buffer[256];
    const char* message = strerror_r(errnum, buffer, sizeof buffer);
    Error error(kCocoaErrorDomain, code, action + " \"" + path.string() + "\" failed: " + message);
    error.setUserInfo(kFilePathErrorKey, path.string());
    error.setUnderlyingError(posixError(errnum));
    return error;
}

Result<void> FileManager::createDirectory(const Path& path, bool withIntermediateDirectories) {
    if (path.empty())
        return fileError(ENOENT, path, true, "Creating folder");
    // A plain mkdir fails when the folder already exists, while the variant with intermediate
    // folders accepts an existing one.
    if (!withIntermediateDirectories) {
        if (::mkdir(path.c_str(), 0777) != 0)
            return fileError(errno, path, true, "Creating folder");
        return {};
    }
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec)
        return errorFromCode(ec, path, true, "Creating folder");
    // Success is reported only if the path now leads to a folder.
    if (!isDirectory(path))
        return fileError(EEXIST, path, true, "Creating folder");
    return {};
}

Result<FileManager::Path> FileManager::makeTemporaryDirectory(const std::string& prefix) {
    std::error_code ec;
    const Path system = fs::temp_directory_path(ec);
    if (ec) return errorFromCode(ec, system, true, "Creating folder");
    std::string pattern = (system / (prefix + "XXXXXX")).string();
    // mkdtemp() replaces the six X characters in `pattern` with a unique ending and creates the
    // folder for its owner only, so `pattern` holds the real name afterwards.
    if (!::mkdtemp(pattern.data())) return fileError(errno, pattern, true, "Creating folder");
    return Path(pattern);
}

// A non-empty HOME wins over the user database. The result is empty when neither names a folder.
std::string FileManager::homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? std::size_t(size) : 16384, '\0');
    struct passwd entry {};
    struct passwd* found = nullptr;
    // ERANGE means that the buffer is too small for the entry. It doubles, 16384 to 32768 and so
    // on, until the entry fits or the size reaches 1 MiB.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (std::size_t(1) << 20))
        buffer.resize(buffer.size() * 2);
    // pw_dir points into `buffer`, so it is copied into the returned string before the buffer
    // goes.
    if (found && found->pw_dir && *found->pw_dir) return found->pw_dir;
    return {};
}

// Follows links, so a link whose target is gone counts as not existing.
bool FileManager::fileExists(const Path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool FileManager::isDirectory(const Path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<void> FileManager::copyItem(const Path& source, const Path& destination) {
    struct stat st;
    if (::stat(source.c_str(), &st) != 0)
        return fileError(errno, source, false, "Copying");
    // lstat() sees the link itself, so even a dangling link at the destination counts as existing
    // and stops the copy.
    if (::lstat(destination.c_str(), &st) == 0)
        return fileError(EEXIST, destination, true, "Copying");
    auto result = copyTree(source, destination, true);
    // An "exists" error can mean that the destination appeared after the check above; it is then
    // not this copy's to remove.
    if (!result) {
        // Only remove what this copy made: the destination did not exist before.
        if (result.error().code() != kFileWriteFileExistsError) {
            std::error_code ec;
            fs::remove_all(destination, ec);
        }
    }
    return result;
}

Result<void> FileManager::moveItem(const Path& source, const Path& destination) {
    struct stat st;
    if (::lstat(source.c_str(), &st) != 0)
        return fileError(errno, source, true, "Moving");
    // RENAME_NOREPLACE makes the check and the rename one step, so an item created at the
    // destination in the meantime is not replaced.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // The file system cannot refuse to replace by itself.
        struct stat dst;
        if (::lstat(destination.c_str(), &dst) == 0)
            return fileError(EEXIST, destination, true, "Moving");
        if (::rename(source.c_str(), destination.c_str()) == 0)
            return {};
        err = errno;
    }
    // EXDEV alone leads on to the copy. Other errors end here and name the source, except EEXIST,
    // which concerns the destination.
    if (err != EXDEV)
        return fileError(err, err == EEXIST ? destination : source, true, "Moving");
    // Another file system: copy, then remove the source.
    auto copied = copyTree(source, destination, false);
    if (!copied) {
        if (copied.error().code() != kFileWriteFileExistsError) {
            std::error_code ec;
            fs::remove_all(destination, ec);
        }
        return copied;
    }
    // The source goes only after a complete copy. If removing it fails, the error is returned and
    // the copy stays.
    return removeItem(source);
}

Result<void> FileManager::removeItem(const Path& path) {
    struct stat st;
    // remove_all() does not treat a missing path as an error, so this check is what reports one.
    // lstat() lets a dangling link be removed too.
    if (::lstat(path.c_str(), &st) != 0)
        return fileError(errno, path, true, "Removing");
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec)
        return errorFromCode(ec, path, true, "Removing");
    return {};
}

// Makes a hard link, a second name for the same file. link() never replaces an existing
// destination.
Result<void> FileManager::linkItem(const Path& source, const Path& destination) {
    if (::link(source.c_str(), destination.c_str()) != 0) {
        int err = errno;
        return fileError(err, err == EEXIST ? destination : source, true, "Linking");
    }
    return {};
}

Result<std::vector<std::string>> FileManager::contentsOfDirectory(const Path& path, bool skipHidden) {
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename();
        if (skipHidden && isHiddenName(name))
            continue;
        names.push_back(name.string());
    }
    if (ec)
        return errorFromCode(ec, path, false, "Listing");
    // Directory order is unspecified; sorting gives callers a stable result.
    std::sort(names.begin(), names.end());
    return names;
}

Result<std::vector<fs::path>> FileManager::subpathsOfDirectory(const Path& path, bool skipHidden) {
    std::error_code ec;
    std::vector<fs::path> paths;
    fs::recursive_directory_iterator it(path, fs::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename();
        if (skipHidden && isHiddenName(name)) {
            // Also skips everything below a hidden folder: without this, ".cache/data" would be
            // listed, as "data" is not a hidden name itself.
            it.disable_recursion_pending();
            continue;
        }
        // Paths are given relative to the starting folder: for "/a", the entry "/a/b/c" becomes
        // "b/c".
        paths.push_back(it->path().lexically_relative(path));
    }
    if (ec)
        return errorFromCode(ec, path, false, "Listing");
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Describes a link itself and not its target, so fileSize() and the two date methods built on it
// do the same.
Result<FileAttributes> FileManager::attributesOfItem(const Path& path) {
    struct statx sx;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return fileError(errno, path, false, "Reading attributes of");
    auto toDate = [](const struct statx_timestamp& t) {
        // Joins seconds and nanoseconds into one number: 10 s and 500000000 ns give 10.5.
        return Date::fromTimeIntervalSince1970(static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9);
    };
    FileAttributes attributes;
    attributes.size = sx.stx_size;
    attributes.modificationDate = toDate(sx.stx_mtime);
    // Not every file system records a creation time; the mask tells whether it was filled in, and
    // the modification date stands in when it was not.
    attributes.creationDate = (sx.stx_mask & STATX_BTIME) ? toDate(sx.stx_btime) : attributes.modificationDate;
    attributes.isDirectory = S_ISDIR(sx.stx_mode);
    attributes.isRegularFile = S_ISREG(sx.stx_mode);
    attributes.isSymbolicLink = S_ISLNK(sx.stx_mode);
    // Keeps only the read, write and execute bits: 04755 becomes 0755.
    attributes.permissions = sx.stx_mode & 0777;
    return attributes;
}

Result<std::uint64_t> FileManager::fileSize(const Path& path) {
    auto attributes = attributesOfItem(path);
    if (!attributes)
        return attributes.error();
    return attributes->size;
}

Result<Date> FileManager::creationDate(const Path& path) {
    auto attributes = attributesOfItem(path);
    if (!attributes)
        return attributes.error();
    return attributes->creationDate;
}

Result<Date> FileManager::modificationDate(const Path& path) {
    auto attributes = attributesOfItem(path);
    if (!attributes)
        return attributes.error();
    return attributes->modificationDate;
}

Result<std::uint64_t> FileManager::freeDiskSpace(const Path& path) {
    struct statvfs sv;
    if (::statvfs(path.c_str(), &sv) != 0)
        return fileError(errno, path, false, "Reading free space of");
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000. Widening first keeps the product in 64 bits.
    return static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize;
}

namespace {
// Has every bit set, which no real permission value does, so it can stand for "keep the present
// mode".
constexpr unsigned kKeepMode = ~0u;
} // namespace

Result<void> FileManager::writeAtomically(const Path& path, ByteView data) {
    return writeAtomicallyWithMode(path, data, kKeepMode);
}

Result<void> FileManager::writeAtomicallyPrivate(const Path& path, ByteView data) {
    return writeAtomicallyWithMode(path, data, 0600);
}

// Readers of `path` find either the old content or the whole new one. The order matters: write,
// flush, close, rename, then flush the folder. A failure up to the rename removes the temporary
// file and leaves the target as it was.
Result<void> FileManager::writeAtomicallyWithMode(const Path& path, ByteView data, unsigned mode) {
    // An empty path or one ending in a slash names no file to write.
    if (path.filename().empty())
        return fileError(EISDIR, path, true, "Writing");
    // The system reads a name up to its first NUL: such a path would write
    // (and rename) the file named by what comes before it, wherever that is.
    if (path.native().find('\0') != Path::string_type::npos)
        return fileError(EINVAL, path, true, "Writing");
    // A bare name such as "a.txt" has no parent, so the current folder is used.
    Path folder = path.parent_path().empty() ? Path(".") : path.parent_path();
    // Placed in the target's own folder because rename() cannot cross file systems; the random
    // UUID keeps writers working at the same time apart.
    Path temporary = folder / ("." + path.filename().string() + ".tmp-" + UUID::random().uuidString());

    FileDescriptor fd(openRetrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode == kKeepMode ? 0666 : mode));
    if (!fd.valid())
        return fileError(errno, path, true, "Writing");
    // The errno comes in by value, so closing and unlinking cannot change what is reported.
    auto fail = [&](int errnum) {
        fd.reset();
        ::unlink(temporary.c_str());
        return fileError(errnum, path, true, "Writing");
    };
    // The mode given to open() is cut by the umask, so the wanted bits are set again on the
    // descriptor: either the requested mode or that of the regular file about to be replaced.
    struct stat existing;
    if (mode != kKeepMode)
        ::fchmod(fd.get(), mode);
    else if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(fd.get(), existing.st_mode & 07777);
    if (!writeAll(fd.get(), data.data(), data.size()))
        return fail(errno);
    // Flushed before the rename; otherwise a crash could leave the new name pointing to content
    // that never reached the disk.
    if (::fsync(fd.get()) != 0)
        return fail(errno);
    if (::close(fd.release()) != 0)
        return fail(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return fail(errno);
    // The rename itself is durable only once the folder is flushed.
    FileDescriptor dir(openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY));
    // The result is not checked: the new file is already in place.
    if (dir.valid())
        ::fsync(dir.get());
    return {};
}

Result<Data> FileManager::readFile(const Path& path) {
    FileDescriptor fd(openRetrying(path.c_str(), O_RDONLY));
    if (!fd.valid())
        return fileError(errno, path, false, "Reading");
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return fileError(errno, path, false, "Reading");
    // Opening a folder for reading succeeds, so it has to be turned away here.
    if (S_ISDIR(st.st_mode))
        return fileError(EISDIR, path, false, "Reading");
    Data data;
    // The size is only a hint for reserving memory. The loop reads to the end of the file, so one
    // that grows or reports size 0, as those in /proc do, is still read in full.
    if (st.st_size > 0)
        data.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fileError(errno, path, false, "Reading");
        }
        if (n == 0)
            break;
        data.insert(data.end(), buffer, buffer + n);
    }
    return data;
}

Result<std::string> FileManager::readText(const Path& path) {
    auto data = readFile(path);
    if (!data)
        return data.error();
    return TextEncoding::decode(*data);
}

// Excluding sets the attribute, or writes the marker file if attributes cannot be used. Including
// clears both, since either one makes isExcludedFromBackup() return true.
Result<void> FileManager::setExcludedFromBackup(const Path& path, bool excluded) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return fileError(errno, path, true, "Marking");
    if (excluded) {
        if (::setxattr(path.c_str(), kBackupAttribute, "1", 1, 0) == 0)
            return {};
        int err = errno;
        if (!fileSystemLacksAttributes(err))
            return fileError(err, path, true, "Marking");
        // The marker is empty; only its existence counts.
        return writeAtomically(backupMarkerPath(path), std::string_view());
    }
    // ENODATA means that the attribute was not set, which is the wanted state already; a missing
    // marker is accepted below for the same reason.
    if (::removexattr(path.c_str(), kBackupAttribute) != 0 && errno != ENODATA && !fileSystemLacksAttributes(errno))
        return fileError(errno, path, true, "Marking");
    Path marker = backupMarkerPath(path);
    if (::unlink(marker.c_str()) != 0 && errno != ENOENT)
        return fileError(errno, marker, true, "Marking");
    return {};
}

bool FileManager::isExcludedFromBackup(const Path& path) {
    char value[4];
    // The content of the value is not looked at: a length above zero is enough, and
    // setExcludedFromBackup() stores one byte.
    if (::getxattr(path.c_str(), kBackupAttribute, value, sizeof value) > 0)
        return true;
    struct stat st;
    return ::lstat(backupMarkerPath(path).c_str(), &st) == 0;
}

} // namespace base

/*
 * Puts files into folders under names that are still free and sweeps up the hidden working files
 * of writers that were cut short. Copies and writes fill a randomly named temporary file in the
 * destination folder, flush it, and give it its final name through renameNoReplace. That
 * function's nameExists error drives placeNumbered, which takes it as the signal to try the next
 * number, while other errors end the attempt. The sweeps recognise working files by name alone, so
 * they must run while no writer is active. No state is kept between calls.
 */
#include "transfer/model/CRTransferFiles.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/UUID.h"
#include "core/services/CRPackingName.h"
#include "transfer/model/CRTransferNames.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Keeps the errno as the code of the underlying error. placeNumbered reads that code to recognise
// a move between file systems, so it must stay reachable there.
base::Error fileSystemError(int errnum, const std::string& what) {
    return transferError(CRTransferError::fileSystem, what).setUnderlyingError(base::posixError(errnum, what));
}

// Copies the bytes of one open file into another.
bool copyBytes(int in, int out) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            // A signal interrupted the call before any byte was read; nothing is lost by asking
            // again.
            if (errno == EINTR) continue;
            return false;
        }
        // write may take fewer bytes than offered. With 65536 read and 40000 accepted, the next
        // round offers the remaining 25536 from offset 40000.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += w;
        }
    }
}

} // namespace

// Compares text only: "..", doubled slashes and links are not resolved, so both paths must be in
// the same normal form. "/a/b/c" is inside "/a/b", but "/a/bc" is not, because the character after
// the folder's length is "c" and not a slash. A folder given with a trailing slash has already
// matched its separator.
bool CRTransferFiles::isInside(const std::string& path, const std::string& folder) {
    if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) {
        return false;
    }
    return path.size() == folder.size() || path[folder.size()] == '/' || (!folder.empty() && folder.back() == '/');
}

base::Result<void> CRTransferFiles::renameNoReplace(const std::string& source, const std::string& destination) {
    // The kernel tests the name and renames in one step, so no other writer can take the name
    // between a check and the move.
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        // Reported under its own code because placeNumbered goes on to the next number for this
        // error and for no other.
        if (err == EEXIST) {
            return transferError(CRTransferError::nameExists,
                                 "\"" + fs::path(destination).filename().string() + "\" exists already.");
        }
        return fileSystemError(err, "Cannot move " + source);
    }
    return {};
}

base::Result<void> CRTransferFiles::copyFileNoReplace(const std::string& source, const std::string& destination) {
    // With O_NOFOLLOW a link as the last part of the path fails to open, so what a link points to
    // is never copied in its place.
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
        return transferError(CRTransferError::unreadable, "\"" + fs::path(source).filename().string() +
                                                              "\" cannot be read.")
            .setUnderlyingError(base::posixError(errno, source));
    }
    struct stat st {};
    // Asked of the open descriptor, not of the path, so the file checked is the very one that is
    // read.
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return transferError(CRTransferError::unreadable, "\"" + source + "\" is not a file.");
    }
    // In the destination's own folder, so the final rename stays within one file system.
    const std::string temporary = (fs::path(destination).parent_path() / partialFileName()).string();
    const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int err = errno;
        close(in);
        return fileSystemError(err, "Cannot write into " + fs::path(destination).parent_path().string());
    }
    const bool copied = copyBytes(in, out);
    const int readErr = errno;
    close(in);
    // Flushed before the rename, so the final name is not given to bytes that are still waiting to
    // be written to disk.
    const bool flushed = copied && fsync(out) == 0;
    close(out);
    if (!flushed) {
        unlink(temporary.c_str());
        return transferError(CRTransferError::unreadable, "\"" + fs::path(source).filename().string() +
                                                              "\" could not be copied whole.")
            .setUnderlyingError(base::posixError(readErr, source));
    }
    // The name may have been taken while the copy ran. The temporary file is then dropped and the
    // caller gets nameExists.
    auto placed = renameNoReplace(temporary, destination);
    if (!placed.ok()) {
        unlink(temporary.c_str());
        return placed.error();
    }
    return {};
}

// Tries names in order and lets the placing step itself decide whether each is free, with no
// separate check beforehand. With "a.txt" and "a (2).txt" present, the third try gives "a
// (3).txt".
base::Result<std::string> CRTransferFiles::placeNumbered(const std::string& source, const std::string& folder,
                                                         const std::string& name, bool move) {
    // Bounded: a folder with ten thousand copies of one name is refused.
    for (int number = 1; number <= 10'000; ++number) {
        const std::string candidate = number == 1 ? name : CRTransferNames::numberedName(name, number);
        const std::string destination = (fs::path(folder) / candidate).string();
        base::Result<void> placed = move ? renameNoReplace(source, destination)
                                         : copyFileNoReplace(source, destination);
        // EXDEV means source and folder lie on different file systems, which a rename cannot
        // cross. The move becomes a copy, and the source is removed only once that copy has its
        // name. A taken name during the copy still leads on to the next number.
        if (move && !placed.ok() && placed.error().underlyingError() &&
            placed.error().underlyingError()->code() == EXDEV) {
            placed = copyFileNoReplace(source, destination);
            if (placed.ok()) {
                unlink(source.c_str());
            }
        }
        if (placed.ok()) {
            return destination;
        }
        // Another number would not help against a full disk or a missing folder, so such errors
        // end the search.
        if (!placed.error().is(kCRTransferErrorDomain, static_cast<long>(CRTransferError::nameExists))) {
            return placed.error();
        }
    }
    return transferError(CRTransferError::nameExists, "Too many files named \"" + name + "\".");
}

// The bytes first go into a temporary file in the same folder, and placeNumbered then moves that
// file. Empty input skips the write loop and gives an empty file.
base::Result<std::string> CRTransferFiles::writeNumbered(std::string_view bytes, const std::string& folder,
                                                         const std::string& name) {
    const std::string temporary = (fs::path(folder) / partialFileName()).string();
    const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        return fileSystemError(errno, "Cannot write into " + folder);
    }
    bool whole = true;
    for (std::size_t done = 0; whole && done < bytes.size();) {
        const ssize_t w = write(out, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        // A write that takes nothing counts as a failure, or the loop would never end.
        whole = w > 0;
        if (whole) done += static_cast<std::size_t>(w);
    }
    whole = whole && fsync(out) == 0;
    close(out);
    if (!whole) {
        unlink(temporary.c_str());
        return fileSystemError(errno, "Cannot write " + name);
    }
    auto placed = placeNumbered(temporary, folder, name, true);
    if (!placed.ok()) {
        unlink(temporary.c_str());
    }
    return placed;
}

base::Result<void> CRTransferFiles::makePrivateFolder(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        return {};
    }
    // Works upwards until a folder exists: for "/a/b/c" with only "/a" present, the innermost call
    // makes "/a/b" and the outer one "/a/b/c". A path without a parent, or the root, which is its
    // own parent, ends the recursion. Folders already there keep their mode.
    if (!fs::path(path).parent_path().empty() && fs::path(path).parent_path() != path) {
        auto parent = makePrivateFolder(fs::path(path).parent_path().string());
        if (!parent.ok()) {
            return parent;
        }
    }
    // EEXIST is accepted because another writer may have made the folder since the check. It also
    // occurs for "/a/b/", whose parent step has just made "/a/b".
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return fileSystemError(errno, "Cannot make the folder " + path);
    }
    return {};
}

namespace {

constexpr std::string_view kPartialSuffix = ".partial";
constexpr std::string_view kIntakePrefix = ".intake-";
// Length of a UUID's text form, 32 hexadecimal digits and 4 hyphens.
constexpr std::size_t kUUIDLength = 36;

bool isUUID(std::string_view text) { return base::UUID::fromString(text).has_value(); }

// Removes `entry` when it is of the kind the app makes under its name (a
// file, or a folder with all it holds) or a link of that name, which goes
// as a link: nothing is followed.
void removeEntryOfKind(const fs::directory_entry& entry, bool folder) {
    std::error_code ec;
    const auto status = entry.symlink_status(ec);
    if (ec) return;
    const bool ofKind = folder ? fs::is_directory(status) : fs::is_regular_file(status);
    // A name alone is not enough: a folder that happens to be called like a partial file stays.
    if (!ofKind && !fs::is_symlink(status)) return;
    std::error_code ignored;
    if (fs::is_directory(status))
        fs::remove_all(entry.path(), ignored);
    else
        fs::remove(entry.path(), ignored);
}

} // namespace

std::string CRTransferFiles::partialFileName() {
    return "." + base::UUID::random().uuidString() + std::string(kPartialSuffix);
}

// Accepts exactly what partialFileName builds: 1 + 36 + 8 = 45 characters. The length is tested
// first, so the later front and substr stay in range even for an empty name.
bool CRTransferFiles::isPartialFileName(std::string_view fileName) {
    return fileName.size() == 1 + kUUIDLength + kPartialSuffix.size() && fileName.front() == '.' &&
           fileName.ends_with(kPartialSuffix) && isUUID(fileName.substr(1, kUUIDLength));
}

std::string CRTransferFiles::intakeStagingName() {
    return std::string(kIntakePrefix) + base::UUID::random().uuidString();
}

bool CRTransferFiles::isIntakeStagingName(std::string_view folderName) {
    return folderName.size() == kIntakePrefix.size() + kUUIDLength && folderName.starts_with(kIntakePrefix) &&
           isUUID(folderName.substr(kIntakePrefix.size()));
}

void CRTransferFiles::removeWorkingLeftovers(const std::string& documents, const std::string& certificates) {
    // The top of the area: the intake's staging folders, and below it
    // (depth first, links not entered) the partial copies, in every folder
    // but the peer-sync store's, which the area's writers never write into.
    std::error_code ec;
    // Staging folders go first, so the recursive walk below need not descend into them. Each
    // iterator sets the error code anew, so a walk that failed does not stop the next.
    for (fs::directory_iterator it(documents, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (isIntakeStagingName(name)) removeEntryOfKind(*it, true);
    }
    // A folder that may not be read is passed over instead of ending the whole walk.
    const auto options = fs::directory_options::skip_permission_denied;
    for (fs::recursive_directory_iterator it(documents, options, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only at the top of the area; a deeper folder of the same name is searched like the
        // others.
        if (it.depth() == 0 && name == CRTransferNames::kReservedFolderName) {
            it.disable_recursion_pending();
            continue;
        }
        if (isPartialFileName(name)) removeEntryOfKind(*it, false);
    }
    // The certificates folder: only its top, where certificates are copied.
    if (certificates.empty()) return;
    for (fs::directory_iterator it(certificates, ec), end; !ec && it != end; it.increment(ec)) {
        if (isPartialFileName(it->path().filename().string())) removeEntryOfKind(*it, false);
    }
}

void CRTransferFiles::removePackingLeftovers(const std::string& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!CRPackingName::matches(it->path().filename().string())) continue;
        std::error_code typeError;
        const auto status = it->symlink_status(typeError);
        // An entry whose type cannot be read stays, as do folders. A link is removed itself and
        // its target is left alone.
        if (typeError || !(fs::is_regular_file(status) || fs::is_symlink(status))) continue;
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
}

} // namespace corvane

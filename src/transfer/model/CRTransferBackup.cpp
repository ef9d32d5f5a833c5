/*
 * Packs the transfer area into one archive and swaps a restored area in for the live one.
 * makeBackup writes the archive under a hidden partial name inside the area and renames it onto
 * the final name. restoreBackup builds a complete new area in a staging folder beside the old one,
 * lets linkMissing add what the archive lacks, and then exchanges the two folders. Both work under
 * random names with fixed prefixes, which is how removeLeftovers recognises what a run cut short
 * left behind. The only state is the area's path, and several steps depend on its parent folder
 * lying on the same file system.
 */
#include "transfer/model/CRTransferBackup.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/UUID.h"
#include "transfer/model/CRTransferFiles.h"
#include "transfer/model/CRTransferNames.h"
#include "zip/Archive.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Marks partial archives inside the area. makeBackup also uses it to keep its own growing output
// out of the archive, and removeLeftovers to find strays, so all three must agree on it.
constexpr std::string_view kPartialPrefix = ".CorvaneBackup-";
// Marks staging folders and held copies in the area's parent folder. Whatever carries it there is
// deleted by removeLeftovers.
constexpr std::string_view kStagingPrefix = ".transfer-restore-";

// The code's value is passed on as an errno, which holds on POSIX for the errno-based codes built
// here and for those of std::filesystem.
base::Error fsError(const std::error_code& ec, const std::string& what) {
    return transferError(CRTransferError::fileSystem, what).setUnderlyingError(base::posixError(ec.value(), what));
}

// substr cuts at the end of a short text, so a text shorter than the prefix simply compares
// unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Mirrors `from` into `to` with hard links (folders made, files linked),
// skipping what `to` already holds and the peer-sync folder.
base::Result<void> linkMissing(const fs::path& from, const fs::path& to, bool atRoot) {
    std::error_code ec;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename();
        // Only the top-level folder of this name is passed over; restoreBackup links it in a
        // separate call. The recursion passes false for atRoot, so a deeper folder of the same
        // name is mirrored like any other.
        if (atRoot && name == CRTransferNames::kReservedFolderName) {
            continue;
        }
        // The entry itself is looked at, not what a link points to, so the walk never descends
        // through a linked folder.
        const auto status = it->symlink_status(ec);
        if (ec) break;
        const fs::path target = to / name;
        if (fs::is_directory(status)) {
            std::error_code exists;
            // A folder present on both sides is merged. If the archive gave "a/x" and the area
            // holds "a/x" and "a/y", the staged "a" keeps the archive's x and gains a link to y.
            if (!fs::exists(fs::symlink_status(target, exists))) {
                if (mkdir(target.c_str(), 0700) != 0) {
                    return fsError(std::error_code(errno, std::generic_category()), "Cannot stage " + target.string());
                }
            } else if (!fs::is_directory(fs::symlink_status(target, exists))) {
                continue; // the archive holds a file of that name: it wins
            }
            auto inner = linkMissing(it->path(), target, false);
            if (!inner.ok()) return inner;
        } else if (fs::is_regular_file(status)) {
            std::error_code exists;
            if (fs::exists(fs::symlink_status(target, exists))) {
                continue; // restored from the archive
            }
            // A hard link gives the same file a second name without copying its bytes, so the file
            // outlives the later removal of the old area. Where linking fails, a real copy takes
            // its place.
            if (link(it->path().c_str(), target.c_str()) != 0) {
                auto copied = CRTransferFiles::copyFileNoReplace(it->path().string(), target.string());
                if (!copied.ok()) return copied;
            }
        }
    }
    // Reached by the break above and by a failed open or step of the iterator. An incomplete
    // listing has to be an error, because files it missed would be gone after the exchange.
    if (ec) {
        return fsError(ec, "Cannot read " + from.string());
    }
    return {};
}

} // namespace

CRTransferBackup::CRTransferBackup(std::string documentsPath) : m_documentsPath(std::move(documentsPath)) {
    // With a trailing slash, parent_path of "/a/b/" is "/a/b", the area itself, and staging would
    // land inside the folder it is to replace. A lone "/" is kept.
    while (m_documentsPath.size() > 1 && m_documentsPath.back() == '/') {
        m_documentsPath.pop_back();
    }
}

base::Result<std::string> CRTransferBackup::makeBackup() const {
    const fs::path documents(m_documentsPath);
    const fs::path partial = documents / (std::string(kPartialPrefix) + base::UUID::random().uuidString());
    const fs::path destination = documents / kBackupFileName;
    archive::CreateOptions options;
    // zip's own default: the library's (9) took about twice as long on the
    // area's text files, for archives a few tenths of a percent smaller.
    options.deflateLevel = 6;
    // Called with paths relative to the area. The archive is being written inside the folder it
    // packs, so the partial prefix has to be refused here or the archive would take in itself.
    options.include = [](const fs::path& relative, bool isFolder) {
        const std::string name = relative.filename().string();
        if (relative.has_parent_path() == false && name == CRTransferNames::kReservedFolderName) {
            return false; // the live peer-sync store
        }
        if (startsWith(name, kPartialPrefix) || startsWith(name, kStagingPrefix)) {
            return false;
        }
        // Earlier backups are left out by their extension, compared with case. A folder is kept
        // even when its name ends in ".crb".
        return isFolder || relative.extension() != ".crb";
    };
    auto made = archive::createArchive(documents, partial, options);
    if (!made.ok()) {
        std::error_code ec;
        fs::remove(partial, ec);
        return transferError(CRTransferError::fileSystem, "The backup could not be written.")
            .setUnderlyingError(made.error());
    }
    // Done before the rename, so the backup already has its private mode when it appears under its
    // final name.
    chmod(partial.c_str(), 0600);
    // Replaces an earlier backup in one step.
    if (rename(partial.c_str(), destination.c_str()) != 0) {
        // errno is taken before the removal below, which could overwrite it.
        const std::error_code ec(errno, std::generic_category());
        std::error_code ignored;
        fs::remove(partial, ignored);
        return fsError(ec, "The backup could not be put in place.");
    }
    return destination.string();
}

base::Result<void> CRTransferBackup::restoreBackup(const std::string& archivePath) const {
    const fs::path documents(m_documentsPath);
    // Beside the area rather than in the temporary folder, because the closing exchange works only
    // within one file system.
    const fs::path staging =
        documents.parent_path() / (std::string(kStagingPrefix) + base::UUID::random().uuidString());
    const auto cleanUp = [&] {
        std::error_code ec;
        fs::remove_all(staging, ec);
    };
    if (mkdir(staging.c_str(), 0700) != 0) {
        return fsError(std::error_code(errno, std::generic_category()), "Cannot prepare the restore.");
    }
    auto extracted = archive::extractArchive(archivePath, staging);
    if (!extracted.ok()) {
        cleanUp();
        const bool unsafe = extracted.error().is(archive::kZipErrorDomain, archive::kZipErrorUnsafeEntry);
        return transferError(unsafe ? CRTransferError::unsafeArchive : CRTransferError::fileSystem,
                             unsafe ? "The backup holds entries outside the transfer area."
                                    : "The backup could not be read.")
            .setUnderlyingError(extracted.error());
    }
    // The store in use keeps its files: the archive's copy is dropped, and
    // the live folder is linked in below like any file the archive lacks.
    std::error_code ec;
    // Must come before linkMissing, or files from the archive's copy of the store would win over
    // the live ones.
    fs::remove_all(staging / CRTransferNames::kReservedFolderName, ec);
    // Up to the exchange only staging is changed, so a failure here is undone by deleting staging
    // and the area stays as it was.
    auto linked = linkMissing(documents, staging, true);
    if (linked.ok()) {
        const fs::path liveStore = documents / CRTransferNames::kReservedFolderName;
        if (fs::is_directory(fs::symlink_status(liveStore, ec))) {
            const fs::path stagedStore = staging / CRTransferNames::kReservedFolderName;
            if (mkdir(stagedStore.c_str(), 0700) == 0) {
                linked = linkMissing(liveStore, stagedStore, false);
            }
        }
    }
    if (!linked.ok()) {
        cleanUp();
        return linked.error();
    }
    // At the exchange this folder becomes the area, so its mode is the area's mode from then on.
    chmod(staging.c_str(), 0700);
    // One rename: the area is the old one or the restored one, never half.
    if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, documents.c_str(), RENAME_EXCHANGE) != 0) {
        const std::error_code why(errno, std::generic_category());
        cleanUp();
        return fsError(why, "The restored area could not be put in place.");
    }
    // `staging` now names the old area.
    cleanUp();
    return {};
}

// The held file carries the staging prefix, so removeLeftovers finds it like a staging folder.
base::Result<std::string> CRTransferBackup::holdOutsideArea(const std::string& path) const {
    const fs::path documents(m_documentsPath);
    const fs::path held =
        documents.parent_path() / (std::string(kStagingPrefix) + base::UUID::random().uuidString() + ".crb");
    // A link costs nothing; another file system needs a copy.
    if (link(path.c_str(), held.c_str()) != 0) {
        auto copied = CRTransferFiles::copyFileNoReplace(path, held.string());
        if (!copied.ok()) {
            return copied.error();
        }
    }
    return held.string();
}

// Matches by prefix alone and cannot tell a stray from one in use, so no backup or restore may be
// running. A staging folder is disposable whichever side of the exchange the run ended on: before
// it, it is an unfinished restore, after it, the old area.
void CRTransferBackup::removeLeftovers() const {
    const fs::path documents(m_documentsPath);
    std::error_code ec;
    for (fs::directory_iterator it(documents, ec), end; !ec && it != end; it.increment(ec)) {
        if (startsWith(it->path().filename().string(), kPartialPrefix)) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
    for (fs::directory_iterator it(documents.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        if (startsWith(it->path().filename().string(), kStagingPrefix)) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

} // namespace corvane

/*
 * Takes in a file handed to the app and decides by its name what becomes of it. openFile checks
 * the name, lets kindOfFileName sort it, and passes it to the handler for a backup, a certificate,
 * a performance package or a plain file. Backups and certificates first need an answer from the
 * delegate, so their completion runs from the delegate's callback, while the other kinds complete
 * before openFile returns. The handlers leave the copying, moving and unpacking to
 * CRTransferFiles, CRTransferBackup and the archive code, and on success mostly finish by clearing
 * empty transfer folders.
 */
#include "transfer/model/CRTransferIntake.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <system_error>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sec/PKCS12.h"
#include "transfer/model/CRTransferBackup.h"
#include "transfer/model/CRTransferFiles.h"
#include "transfer/model/CRTransferNames.h"
#include "zip/Archive.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Compares with case, so ".CRB" does not count as ".crb".
bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A certificate file is small; anything larger is not one.
constexpr std::uintmax_t kMaxCertificateBytes = 1 << 20;

// The size is asked before the file is opened, so an oversized one is not loaded into memory. The
// limit itself still passes: with 1 << 20, a file of 1048576 bytes is read and one of 1048577 is
// not.
std::optional<base::Data> readSmallFile(const std::string& path, std::uintmax_t limit) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size > limit) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    base::Data data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return data;
}

// Moves `source` to `destination`, replacing it in one step.
base::Result<void> replaceWith(const std::string& source, const std::string& destination) {
    // rename works only within one file system, and unlike placeNumbered there is no fallback to a
    // copy, so source and destination must share one.
    if (rename(source.c_str(), destination.c_str()) != 0) {
        return transferError(CRTransferError::fileSystem, "Cannot move the file into place.")
            .setUnderlyingError(base::posixError(errno, destination));
    }
    return {};
}

} // namespace

// The delegate is held weakly: the intake does not keep it alive, and openFile has to lock it
// before each use.
CRTransferIntake::CRTransferIntake(CRTransferIntakePaths paths, std::weak_ptr<CRTransferIntakeDelegate> delegate)
    : m_paths(std::move(paths)), m_delegate(std::move(delegate)) {}

// The suffixes are tested before the prefix, so "ePerf.crb" is a backup and not a package. The
// comparison heeds case: "A.PFX" falls through to plain.
CRTransferIntake::Kind CRTransferIntake::kindOfFileName(const std::string& name) {
    if (endsWith(name, ".crb")) return Kind::backup;
    if (endsWith(name, ".pfx") || endsWith(name, ".crfx")) return Kind::certificate;
    if (name.rfind("ePerf", 0) == 0) return Kind::ePerfPackage;
    return Kind::plain;
}

void CRTransferIntake::openFile(const std::string& path, const std::optional<std::string>& sourceApplication,
                                Completion completion) const {
    // The name is checked before anything is done with the file; a refused name leaves it where it
    // lies.
    auto name = CRTransferNames::incomingFileName(fs::path(path).filename().string());
    if (!name.ok()) {
        completion(name.error());
        return;
    }
    switch (kindOfFileName(*name)) {
    case Kind::backup: {
        auto delegate = m_delegate.lock();
        // Without a delegate nobody can choose, and a restore replaces the whole area, so the file
        // is refused and left untouched.
        if (!delegate) {
            completion(transferError(CRTransferError::fileSystem, "Nobody can confirm the backup."));
            return;
        }
        // The answer may come after this object is gone. The callback therefore holds its own copy
        // of the intake, the path and the completion instead of referring to this.
        auto self = *this;
        delegate->chooseBackupAction(*name, [self, path, completion](CRBackupChoice choice) {
            completion(self.handleBackup(path, choice));
        });
        delegate->switchToTransfer();
        return;
    }
    case Kind::certificate: {
        auto delegate = m_delegate.lock();
        if (!delegate) {
            completion(transferError(CRTransferError::notACertificate, "Nobody can confirm the certificate."));
            return;
        }
        auto self = *this;
        delegate->confirmCertificate(*name, [self, path, completion](bool confirmed, std::string passphrase) {
            // Declining is reported as an error, and the received file stays in place.
            if (!confirmed) {
                completion(transferError(CRTransferError::notACertificate, "The certificate was not stored."));
                return;
            }
            completion(self.handleCertificate(path, passphrase));
        });
        return;
    }
    case Kind::ePerfPackage:
        completion(handleEPerf(path, sourceApplication));
        return;
    case Kind::plain:
        completion(handleDefault(path, sourceApplication));
        return;
    }
}

// Carries out the user's choice and answers the path of interest: the untouched file after a
// cancel, the stored copy if one was made, otherwise the documents folder.
base::Result<std::string> CRTransferIntake::handleBackup(const std::string& path, CRBackupChoice choice) const {
    if (choice == CRBackupChoice::cancel) {
        return path;
    }
    if (choice == CRBackupChoice::onlyRestore || choice == CRBackupChoice::copyAndRestore) {
        return restoreBackup(path, choice == CRBackupChoice::copyAndRestore);
    }
    // The answer when no copy is made. A choice that neither cancels, copies nor restores goes
    // straight on to the removal of the received file.
    std::string placed = m_paths.documents;
    if (choice == CRBackupChoice::onlyCopy) {
        auto copied = CRTransferFiles::placeNumbered(path, m_paths.documents, fs::path(path).filename().string(),
                                                     false);
        if (!copied.ok()) {
            return copied.error();
        }
        placed = *copied;
    }
    std::error_code ec;
    // Reached after onlyCopy only when the copy has its place, so a failed copy does not cost the
    // received file.
    fs::remove(path, ec);
    removeObsoleteTransferFolders();
    return placed;
}

base::Result<std::string> CRTransferIntake::restoreBackup(const std::string& path, bool keepCopy) const {
    // The received file usually lies inside the area the restore replaces,
    // where the archive may hold a folder or file of its name: the restore
    // reads a copy held outside the area, and the copy is placed into the
    // restored area afterwards.
    const CRTransferBackup backup(m_paths.documents);
    auto held = backup.holdOutsideArea(path);
    if (!held.ok()) {
        return transferError(CRTransferError::fileSystem, "The backup could not be read.")
            .setUnderlyingError(held.error());
    }
    const auto dropHeld = [&] {
        std::error_code ec;
        fs::remove(*held, ec);
    };
    struct stat received {};
    // The file's identity has to be noted before the restore, because afterwards the same path
    // leads into the restored area.
    const bool knownReceived = ::stat(path.c_str(), &received) == 0;
    auto restored = backup.restoreBackup(*held);
    if (!restored.ok()) {
        dropHeld();
        return restored.error();
    }
    // The received file is removed from the restored area only where it is
    // still the same file (the archive's own entry of that name stays).
    struct stat now {};
    // The restore hard-links files the archive lacks, so the received file comes back with the
    // same device and inode and is removed here. If the archive had its own entry of that name,
    // the inode differs and the entry stays.
    if (knownReceived && ::lstat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == received.st_dev &&
        now.st_ino == received.st_ino) {
        std::error_code ec;
        fs::remove(path, ec);
    }
    std::string placed = m_paths.documents;
    // Placed after the removal above, which may have freed the name: a backup received as "a.crb"
    // at the top of the area can get "a.crb" again and not "a (2).crb".
    if (keepCopy) {
        auto copied =
            CRTransferFiles::placeNumbered(*held, m_paths.documents, fs::path(path).filename().string(), true);
        if (!copied.ok()) {
            dropHeld();
            removeObsoleteTransferFolders();
            return transferError(CRTransferError::fileSystem,
                                 "The backup was restored, but a copy of it could not be kept.")
                .setUnderlyingError(copied.error());
        }
        placed = *copied;
    }
    // After a kept copy the held name is already gone through the move, and removing it again does
    // nothing.
    dropHeld();
    removeObsoleteTransferFolders();
    return placed;
}

// Stores the certificate file only if it opens with the given passphrase. The order is read, test,
// copy, remove, so each failure on the way leaves the received file where it was.
base::Result<std::string> CRTransferIntake::handleCertificate(const std::string& path,
                                                              const std::string& passphrase) const {
    const auto data = readSmallFile(path, kMaxCertificateBytes);
    if (!data) {
        return transferError(CRTransferError::unreadable, "The certificate file cannot be read.");
    }
    // The import serves as the test alone: the identity is not used further, and neither it nor
    // the passphrase is stored here.
    auto identity = sec::PKCS12::import(*data, passphrase);
    if (!identity.ok()) {
        return transferError(CRTransferError::notACertificate, "The file is not a readable certificate.")
            .setUnderlyingError(identity.error());
    }
    auto folder = CRTransferFiles::makePrivateFolder(m_paths.certificates);
    if (!folder.ok()) {
        return folder.error();
    }
    // Copied and then removed rather than moved: the copy is a new file with mode 0600, whereas a
    // rename would keep the mode the file arrived with.
    auto placed = CRTransferFiles::placeNumbered(path, m_paths.certificates, fs::path(path).filename().string(),
                                                 false);
    if (!placed.ok()) {
        return placed.error();
    }
    std::error_code ec;
    fs::remove(path, ec);
    removeObsoleteTransferFolders();
    return placed;
}

// Unpacks a performance package and puts its text and JSON results into one fixed folder as
// "output.txt" and "output.json", replacing earlier ones. The package itself is removed last, so a
// failed attempt can be repeated with the same file.
base::Result<std::string> CRTransferIntake::handleEPerf(const std::string& path,
                                                        const std::optional<std::string>& sourceApplication) const {
    // A package that names its sending app is not unpacked; its own path is the answer.
    if (sourceApplication && !sourceApplication->empty()) {
        removeObsoleteTransferFolders();
        return path;
    }
    auto folderName = CRTransferNames::folderName(m_paths.ePerfFolder);
    if (!folderName.ok()) {
        return folderName.error();
    }
    // Confined, into a staging folder first: a package with bad entries
    // changes nothing.
    const fs::path staging = fs::path(m_paths.documents) / CRTransferFiles::intakeStagingName();
    const auto cleanUp = [&] {
        std::error_code ec;
        fs::remove_all(staging, ec);
    };
    auto extracted = archive::extractArchive(path, staging);
    if (!extracted.ok()) {
        cleanUp();
        const bool unsafe = extracted.error().is(archive::kZipErrorDomain, archive::kZipErrorUnsafeEntry);
        return transferError(unsafe ? CRTransferError::unsafeArchive : CRTransferError::unreadable,
                             "The performance package cannot be opened.")
            .setUnderlyingError(extracted.error());
    }
    std::optional<fs::path> text;
    std::optional<fs::path> json;
    std::error_code ec;
    std::vector<fs::path> listed;
    // Only files directly in this folder of the package count. If the folder is missing the list
    // stays empty, and the target folder is still made and answered.
    for (fs::directory_iterator it(staging / "ePerf-history-files", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file()) listed.push_back(it->path());
    }
    // A directory is listed in no fixed order. Sorting makes the choice below repeatable: the last
    // match wins, so of "a.txt" and "b.TXT" the second is taken.
    std::sort(listed.begin(), listed.end());
    for (const auto& entry : listed) {
        std::string extension = entry.extension().string();
        // The cast matters because tolower is undefined for negative values, which a plain char
        // may hold for bytes above 127.
        for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (extension == ".txt") text = entry;
        if (extension == ".json") json = entry;
    }
    const fs::path target = fs::path(m_paths.documents) / *folderName;
    auto made = CRTransferFiles::makePrivateFolder(target.string());
    if (!made.ok()) {
        cleanUp();
        return made.error();
    }
    // Each result is replaced only if the package brings one; a package with just a JSON file
    // leaves an existing "output.txt" as it is.
    if (text) {
        auto moved = replaceWith(text->string(), (target / "output.txt").string());
        if (!moved.ok()) { cleanUp(); return moved.error(); }
    }
    if (json) {
        auto moved = replaceWith(json->string(), (target / "output.json").string());
        if (!moved.ok()) { cleanUp(); return moved.error(); }
    }
    cleanUp();
    fs::remove(path, ec);
    removeObsoleteTransferFolders();
    return target.string();
}

// Chooses between two ways of storing. With a folder, named by the sending app or by the
// result-file rule, the file replaces the one there under the fixed tool file name. Without one it
// moves to the top of the area under its own name or a numbered form, replacing nothing.
base::Result<std::string> CRTransferIntake::handleDefault(const std::string& path,
                                                          const std::optional<std::string>& sourceApplication) const {
    const std::string name = fs::path(path).filename().string();
    std::optional<std::string> folder;
    if (sourceApplication && !sourceApplication->empty()) {
        folder = *sourceApplication;
    } else {
        // Compiled once, on first use. It accepts for example "T_D-AAxy_ab_12345678901234.txt":
        // two letters, two letters, then exactly 14 digits, in either case. regex_match needs the
        // whole name to fit, so "copy of T_D-..." does not.
        static const std::regex resultFile(R"(T_D-AA[A-Za-z][A-Za-z]_[A-Za-z][A-Za-z]_\d{14}\.txt)",
                                           std::regex::icase);
        if (name == m_paths.performanceToolFile || std::regex_match(name, resultFile)) {
            folder = m_paths.performanceToolFolder;
        }
    }
    base::Result<std::string> placed = std::string();
    if (folder) {
        // The name may come from the sending app, so it is checked before it becomes part of a
        // path.
        auto checked = CRTransferNames::folderName(*folder);
        if (!checked.ok()) {
            return checked.error();
        }
        const fs::path target = fs::path(m_paths.documents) / *checked;
        auto made = CRTransferFiles::makePrivateFolder(target.string());
        if (!made.ok()) {
            return made.error();
        }
        // The tool's result file: the newest replaces the last by design.
        const std::string destination = (target / m_paths.performanceToolFile).string();
        auto moved = replaceWith(path, destination);
        if (!moved.ok()) {
            return moved.error();
        }
        placed = destination;
    } else {
        placed = CRTransferFiles::placeNumbered(path, m_paths.documents, name, true);
        if (!placed.ok()) {
            return placed.error();
        }
    }
    removeObsoleteTransferFolders();
    return placed;
}

void CRTransferIntake::removeObsoleteTransferFolders() const {
    // The results of rmdir are ignored, since a missing or filled folder is no error here. With
    // two files waiting in "Inbox", the folder survives the handling of the first and goes with
    // the second.
    for (const char* name : {"Inbox", "wrapper_exceptions"}) {
        // rmdir removes only an empty folder.
        rmdir((fs::path(m_paths.documents) / name).c_str());
    }
}

} // namespace corvane

/*
 * Packs a briefing's working folder, and for a full bundle also a snapshot of the app's database
 * and an optional peer-sync store, for mail or for the transfer folder. The interactive export
 * asks first, looks the record up again, reads it on the main queue and leaves assembleBundle to a
 * background queue; the result returns to the main queue. Bundles are built in a scratch folder
 * under the staging folder and moved out when complete, so a failed export leaves no half-written
 * bundle under its final name. The background part works from m_services and the data given to it,
 * not from the record.
 */
#include "briefings/services/CRBriefingExports.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "base/DispatchQueue.h"
#include "base/Error.h"
#include "base/FileManager.h"
#include "base/FileUtils.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "base/UUID.h"
#include "briefings/model/Briefing.h"
#include "log/Log.h"
#include "store/ManagedObjectContext.h"
#include "zip/Archive.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

constexpr const char* kExportsDomain = "CRBriefingExports";
// Numbered from 1 in this order, so kExportGone is 7; a code put in the middle would renumber
// those after it.
enum : long {
    kExportBadName = 1,
    kExportNoZip,
    kExportNoRead,
    kExportNoWrite,
    kExportNoParts,
    kExportSnapshot,
    kExportGone
};

// The description is localized here, the reason is not: it carries paths and system messages as
// they are.
base::Error exportError(long code, const std::string& description, std::string reason = {}) {
    return base::Error(kExportsDomain, code, base::localized(description), std::move(reason));
}

// A folder of our own that goes, with whatever is in it, when the scope ends.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& parent) {
        // The random name keeps two exports that run at the same time out of each other's folder.
        m_path = fs::path(parent) / ("export-" + base::UUID::random().uuidString());
        std::error_code ec;
        fs::create_directories(m_path, ec);
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::replace, ec);
        // `ec` now holds the outcome of setting the permissions. That step also fails if the
        // folder was never made, so one test covers both.
        m_ok = !ec && fs::is_directory(m_path, ec);
    }
    ~ScratchFolder() {
        std::error_code ec;
        // The error_code overload is used because an exception must not leave a destructor. What
        // cannot be removed stays behind.
        fs::remove_all(m_path, ec);
    }
    // With a copy, the first of the two to end would delete the folder the other still uses.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    bool ok() const { return m_ok; }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
    bool m_ok = false;
};

// The troubleshooting zip of the working folder, read and removed; the zip
// sits next to the temporary folder, apart from the upload package inside it.
base::Result<base::Data> workingFolderZipData(const CRContainerPaths& paths, const Briefing& briefing) {
    auto zip = briefing.compressWorkingFolderSimple(paths);
    if (!zip || zip->empty()) return exportError(kExportNoZip, "Cannot compress briefing");
    auto data = base::FileManager::readFile(*zip);
    std::error_code ec;
    // Removed before the read is checked, so a zip that cannot be read does not stay behind
    // either.
    fs::remove(*zip, ec);
    if (!data) return exportError(kExportNoRead, "Error reading zip").setUnderlyingError(data.error());
    return std::move(*data);
}

// Moves `source` to `target` in one step where both share a file system,
// else copies it beside the target first; the target is 0600 and appears whole.
base::Result<void> publishFile(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    // The rights are narrowed before the move, so the file does not first appear under its final
    // name with wider ones.
    fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    fs::rename(source, target, ec);
    // A rename cannot cross file systems, so any failure leads to the copy below. The source then
    // stays where it is, for its scratch folder to remove.
    if (!ec) return {};
    // In the transfer area, among the crew's files: a name of the app's
    // own making, which the start-up sweep may take.
    const fs::path partial = target.parent_path() /
                             ("." + target.filename().string() + ".part-" + base::UUID::random().uuidString());
    fs::copy_file(source, partial, fs::copy_options::overwrite_existing, ec);
    // Each step runs only if the one before succeeded, so `ec` keeps the first failure. The final
    // rename stays within one folder, which is what makes the target appear whole.
    if (!ec) fs::permissions(partial, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    if (!ec) fs::rename(partial, target, ec);
    if (ec) {
        // A second error code, because the message below still needs the one that describes the
        // failure.
        std::error_code ignored;
        fs::remove(partial, ignored);
        return exportError(kExportNoWrite, "Error", "Cannot write " + target.filename().string() + ": " + ec.message());
    }
    return {};
}

} // namespace

// The peer-store archive and the hand-off are not checked here; they are optional and tested where
// they are used.
base::Result<void> CRBriefingExports::Services::verify() const {
    return base::RequiredMembers("CRBriefingExports", "The briefing exports were made without")
        .requireThat(!transferFolder.empty(), "transferFolder")
        .requireThat(!stagingFolder.empty(), "stagingFolder")
        .requireThat(!storeFilePath.empty(), "storeFilePath")
        .requireThat(!paths.empty(), "paths")
        .result();
}

base::Result<std::shared_ptr<CRBriefingExports>> CRBriefingExports::create(Services services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    return std::shared_ptr<CRBriefingExports>(new CRBriefingExports(std::move(services)));
}

CRBriefingExports::CRBriefingExports(Services services) : m_services(std::move(services)) {}

// Takes what follows the last slash or backslash: for "in/AB12" the slash is at index 2, the rest
// is "AB12" and the result "AB12.zip". The result is joined to the transfer folder later, so the
// part must pass as a plain file name, or a server path could lead out of that folder.
base::Result<std::string> CRBriefingExports::exportFileName(const std::string& serverPath) {
    const auto slash = serverPath.find_last_of("/\\");
    const std::string last = slash == std::string::npos ? serverPath : serverPath.substr(slash + 1);
    if (!base::FileUtils::isPlainFileName(last)) {
        return exportError(kExportBadName, "Error", "The briefing's server path \"" + serverPath + "\" names no file");
    }
    return last + ".zip";
}

base::Result<CRBriefingMail> CRBriefingExports::mailForBriefing(Briefing& briefing) const {
    const std::string serverPath = briefing.serverPath().value_or("");
    // The name is settled first, so a path that names no file costs no compression.
    auto name = exportFileName(serverPath);
    if (!name) return name.error();
    auto data = workingFolderZipData(m_services.paths, briefing);
    if (!data) return data.error();
    CRBriefingMail mail;
    mail.subject = base::format(kMailSubjectFormat, serverPath);
    mail.body = kMailBody;
    mail.attachments.push_back({*name, kZipMimeType, std::move(*data)});
    return mail;
}

// On failure `done` runs before this returns; otherwise it is handed to the prompt together with
// the mail.
void CRBriefingExports::sendBriefing(Briefing& briefing, CRBriefingServicesPrompt& prompt,
                                     std::function<void(base::Result<void>)> done) const {
    auto mail = mailForBriefing(briefing);
    if (!mail) return done(mail.error());
    prompt.composeMail(std::move(*mail), std::move(done));
}

base::Result<std::string> CRBriefingExports::copyToTransferBriefing(Briefing& briefing) const {
    auto data = workingFolderZipData(m_services.paths, briefing);
    if (!data) return data.error();
    // The file name is fixed, so a new copy takes the place of the last one, whichever briefing
    // that came from.
    const fs::path target = fs::path(m_services.transferFolder) / kTroubleshootingCopyName;
    if (auto written = base::FileManager::writeAtomicallyPrivate(target, base::ByteView(*data)); !written) {
        return exportError(kExportNoWrite, "Error").setUnderlyingError(written.error());
    }
    return target.string();
}

// Copies the live database with SQLite's backup interface. A plain file copy could catch a
// half-done write or miss changes still in the write-ahead log. The copy grows under a ".partial"
// name and takes the target's name once both connections are closed.
base::Result<void> CRBriefingExports::snapshotStore(const std::string& source, const std::string& target) {
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) return exportError(kExportSnapshot, "Error", "No store at " + source);
    const std::string partial = target + ".partial";
    // A leftover from an interrupted run would otherwise be opened as an existing database.
    fs::remove(partial, ec);
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    // Usable at any point up to the end of the backup: closing a null handle does nothing. The
    // text is put together before the closing, since the message belongs to the connection. The
    // target is asked first because SQLite records backup errors there.
    auto fail = [&](const std::string& why) -> base::Result<void> {
        std::string text = why;
        if (to && sqlite3_errcode(to) != SQLITE_OK)
            text += ": " + std::string(sqlite3_errmsg(to));
        else if (from && sqlite3_errcode(from) != SQLITE_OK)
            text += ": " + std::string(sqlite3_errmsg(from));
        sqlite3_close(to);
        sqlite3_close(from);
        std::error_code ignored;
        fs::remove(partial, ignored);
        return exportError(kExportSnapshot, "Error", text);
    };
    if (sqlite3_open_v2(source.c_str(), &from, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return fail("The store cannot be opened");
    // SQLite itself waits up to 2 seconds for a lock on the store before it reports it as busy.
    sqlite3_busy_timeout(from, 2000);
    if (sqlite3_open_v2(partial.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        return fail("The snapshot cannot be created");
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (!backup) return fail("The snapshot cannot start");
    // Pages in steps, so that a writer of the store is held up only briefly;
    // a writer's change restarts the copy, so the number of rounds is bounded.
    constexpr int kPagesPerStep = 256;
    // Counted over the whole copy and not reset by a good step. At most 399 pauses of 5 ms are
    // made, about 2 seconds, on top of SQLite's own waiting.
    constexpr int kMaxBusyRounds = 400;
    int busyRounds = 0;
    int rc = SQLITE_OK;
    for (;;) {
        rc = sqlite3_backup_step(backup, kPagesPerStep);
        if (rc == SQLITE_DONE) break;
        // SQLITE_OK means that pages were copied and more remain; the end is reported as
        // SQLITE_DONE.
        if (rc == SQLITE_OK) continue;
        if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && ++busyRounds < kMaxBusyRounds) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        break;
    }
    // Needed after a failed copy as well: it releases the backup, and a connection with an
    // unfinished backup refuses to close.
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE || finished != SQLITE_OK) return fail("The snapshot could not be completed");
    sqlite3_close(to);
    // Cleared so that a later call of `fail` could not close the same handle twice.
    to = nullptr;
    sqlite3_close(from);
    from = nullptr;
    fs::permissions(partial, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    fs::rename(partial, target, ec);
    if (ec) {
        fs::remove(partial, ec);
        return exportError(kExportSnapshot, "Error", "The snapshot cannot be moved into place");
    }
    return {};
}

// Does the whole job on the calling thread and without asking, so it holds its caller up for the
// snapshot and the packing. A working folder that cannot be zipped is passed on as an error, not
// returned.
base::Result<std::string> CRBriefingExports::writeTroubleshootingBundle(Briefing& briefing) {
    m_sequence.check();
    auto name = exportFileName(briefing.serverPath().value_or(""));
    if (!name) return name.error();
    return assembleBundle(*name, workingFolderZipData(m_services.paths, briefing));
}

// Builds the bundle from whichever parts can be made: one is enough, and a missing working folder
// or store is logged and left out. The name must already have passed exportFileName, as it is
// joined to the transfer folder unchecked.
base::Result<std::string> CRBriefingExports::assembleBundle(const std::string& name,
                                                            base::Result<base::Data> workingZip) const {
    std::error_code ec;
    fs::create_directories(m_services.stagingFolder, ec);
    // Lives to the end of the method, so each return below also clears the parts; the finished
    // bundle must be moved out before that.
    ScratchFolder scratch(m_services.stagingFolder);
    if (!scratch.ok()) return exportError(kExportNoWrite, "Error", "The staging folder cannot be made");
    const fs::path parts = scratch.path() / "parts";
    fs::create_directories(parts, ec);

    bool any = false;
    if (workingZip) {
        any = base::FileManager::writeAtomicallyPrivate(parts / kWorkingFolderPartName, base::ByteView(*workingZip))
                  .ok() ||
              any;
    } else {
        LOG_INFO("[Briefings] troubleshooting bundle without the working folder: %@",
                 workingZip.error().debugDescription());
    }
    {
        // The raw snapshot is kept out of "parts", or it would be packed beside its own zip. It
        // keeps the store's file name, which is thus the name inside the archive.
        const fs::path storeFolder = scratch.path() / "store";
        fs::create_directories(storeFolder, ec);
        const fs::path snapshot = storeFolder / fs::path(m_services.storeFilePath).filename();
        auto taken = snapshotStore(m_services.storeFilePath, snapshot.string());
        // `taken` carries the failure of either step, so the log line below covers both.
        if (taken) taken = archive::createArchive(storeFolder, parts / kStorePartName);
        if (taken)
            any = true;
        else
            LOG_INFO("[Briefings] troubleshooting bundle without the store: %@", taken.error().debugDescription());
        // The uncompressed copy can be large, so it goes before the bundle is packed and not only
        // with the scratch folder.
        fs::remove_all(storeFolder, ec);
    }
    if (m_services.peerStoreArchive) {
        auto made = m_services.peerStoreArchive((parts / kPeerStorePartName).string());
        // Success alone is not enough: the part counts when its file is really there. Success
        // without a file is passed over without a log line, and a failed attempt has its remains
        // removed so that they are not packed.
        if (made && fs::is_regular_file(parts / kPeerStorePartName, ec))
            any = true;
        else {
            fs::remove(parts / kPeerStorePartName, ec);
            if (!made)
                LOG_INFO("[Briefings] troubleshooting bundle without the peer-sync store: %@",
                         made.error().debugDescription());
        }
    }
    if (!any) return exportError(kExportNoParts, "Error", "No part of the troubleshooting bundle could be made");

    // Placed beside "parts" and not in it, so the archive does not take itself in.
    const fs::path bundle = scratch.path() / "bundle.zip";
    if (auto packed = archive::createArchive(parts, bundle); !packed) {
        return exportError(kExportNoWrite, "Error").setUnderlyingError(packed.error());
    }
    fs::create_directories(m_services.transferFolder, ec);
    // The name depends on the server path alone, so exporting the same briefing again replaces its
    // earlier bundle.
    const fs::path target = fs::path(m_services.transferFolder) / name;
    if (auto published = publishFile(bundle, target); !published) return published.error();
    return target.string();
}

// `done` gets one of three answers: the bundle's path, an empty optional when the crew cancels, or
// an error. The question may stay open for long, so nothing held meanwhile keeps the exporter or
// the context alive.
void CRBriefingExports::exportBriefingDatabaseToTransfer(Briefing& briefing,
                                                         std::shared_ptr<CRBriefingServicesPrompt> prompt,
                                                         BundleCompletion done) {
    m_sequence.check();
    auto* context = briefing.managedObjectContext();
    if (!prompt || !context) return done(exportError(kExportGone, "Error", "The export has no prompt or no record"));
    CRBriefingServicesPrompt::Question question;
    question.title = base::localized("Export troubleshooting data");
    question.message = base::localized(
        "The troubleshooting file holds this briefing's working folder and a copy of the app's database. "
        "Export it to Transfer?");
    question.confirmTitle = base::localized("Export");
    question.cancelTitle = base::localized("Cancel");
    std::weak_ptr<CRBriefingExports> weak = weak_from_this();
    std::weak_ptr<store::ManagedObjectContext> weakContext = context->shared_from_this();
    // The id is kept and not the reference, since the record may be deleted while the question is
    // open.
    const store::ObjectID id = briefing.objectID();
    prompt->ask(question, [weak, weakContext, id, done = std::move(done)](bool confirmed) mutable {
        if (!confirmed) return done(std::optional<std::string>());
        // The question's sheet goes first; the bundle is made on a later turn,
        // from the record as it is then.
        base::DispatchQueue::main().async([weak, weakContext, id, done = std::move(done)]() mutable {
            auto self = weak.lock();
            auto context = weakContext.lock();
            auto object = context ? context->existingObjectWithID(id)
                                  : base::Result<store::ManagedObject*>(exportError(kExportGone, "Error"));
            // Null when the lookup failed or the object is of another type, so the single test
            // below covers those cases and a context that has gone.
            auto* briefing = object ? dynamic_cast<Briefing*>(*object) : nullptr;
            if (!self || !briefing || briefing->isDeleted()) {
                return done(exportError(kExportGone, "Error", "The briefing is no longer there"));
            }
            self->exportAgreedBundle(*briefing, std::move(done));
        });
    });
}

// The part after consent, run on the main queue. A bad name ends it before any zipping starts.
void CRBriefingExports::exportAgreedBundle(Briefing& briefing, BundleCompletion done) {
    m_sequence.check();
    auto name = exportFileName(briefing.serverPath().value_or(""));
    if (!name) return done(name.error());
    // The record is read here; the store snapshot and the packing, which
    // take a while on a large store, run off the main thread.
    auto working = std::make_shared<base::Result<base::Data>>(workingFolderZipData(m_services.paths, briefing));
    // Shared because both queued lambdas need the completion and a std::function requires copyable
    // captures.
    auto finish = std::make_shared<BundleCompletion>(std::move(done));
    // Held strongly, unlike during the question: work already agreed to is finished even if the
    // owner lets go of the exporter.
    auto self = shared_from_this();
    base::DispatchQueue::global().async([self, name = *name, working, finish] {
        auto written = self->assembleBundle(name, std::move(*working));
        base::DispatchQueue::main().async([self, written = std::move(written), finish] {
            if (!written) return (*finish)(written.error());
            // The caller hears of the path before the hand-off starts, so by the time it uses the
            // path later the file may have been taken and removed.
            const std::string path = *written;
            (*finish)(std::optional<std::string>(path));
            if (!self->m_services.handOff) return;
            // The file is removed only when the receiver says it took it; otherwise it stays in
            // the transfer folder. The callback holds just the path, so it does not depend on the
            // exporter still being there.
            self->m_services.handOff(path, [path](bool taken) {
                if (!taken) return;
                std::error_code ec;
                fs::remove(path, ec);
            });
        });
    });
}

} // namespace corvane

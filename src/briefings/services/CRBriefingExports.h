#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Result.h"
#include "base/SequenceChecker.h"
#include "briefings/services/CRBriefingServicesPrompt.h"
#include "core/services/CRContainerPaths.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class Briefing;

// The troubleshooting material of one briefing version, for support:
//  - the working folder by mail (subject "EFF troubleshooting:<serverPath>",
//    one attachment "<name>.zip");
//  - the working folder as "effTroubleShooting.brf" in the transfer area;
//  - the troubleshooting bundle "<name>.zip" in the transfer area: the
//    zipped working folder, a snapshot of the object store and, where the
//    device has one, the peer-sync store's archive.
//
// `serverPath` holds "/" and may come from an imported file, so "<name>" is
// its last component only ("../../x" gives "x.zip"); a path without a usable
// last component is an error, never a file outside the transfer area.
//
// The bundle is asked for first: it holds the whole object store. The store
// goes in as a snapshot taken with SQLite's backup API over a connection of
// its own, so a store being written meanwhile still gives one consistent
// file; nothing else of the container goes in (not the keychain file, not
// the settings, not another user's folders). Its parts are made in the
// private staging folder, never in the transfer area, and removed whatever
// happens; the bundle appears in the transfer area only when complete
// (written under a temporary name, then renamed), and a later export of the
// same briefing replaces it. When a hand-off is set, the bundle leaves the
// transfer area once the hand-off reports that it has taken it.
//
// The troubleshooting "workingDir.zip" (made next to the temporary folder)
// and the upload package (the "workingDir.zip" inside the temporary folder)
// stay two files: nothing here touches the upload package.
//
// Main thread: the briefing is read in its context; every call reports its
// own failure.
class CRBriefingExports : public std::enable_shared_from_this<CRBriefingExports> {
public:
    static constexpr const char* kTroubleshootingCopyName = "effTroubleShooting.brf";
    static constexpr const char* kMailSubjectFormat = "EFF troubleshooting:%@";
    static constexpr const char* kMailBody = "Sent by Corvane";
    static constexpr const char* kZipMimeType = "application/zip";
    // The parts' names inside the bundle, as support reads them.
    static constexpr const char* kWorkingFolderPartName = "workingDir.zip";
    static constexpr const char* kStorePartName = "coreDataCompressed.zip";
    static constexpr const char* kPeerStorePartName = "dittoCompressed.zip";

    struct Services {
        // The transfer area (the Documents folder). Required.
        std::string transferFolder;
        // A private folder (0700) where parts are made. Required.
        std::string stagingFolder;
        // The object store's SQLite file (CRPersistency::storeFilePath). Required.
        std::string storeFilePath;
        // The container's folders, where the briefings' working folders are. Required.
        CRContainerPaths paths;
        // Optional: writes the peer-sync store's archive to the path given, on
        // a background queue (none: this device has no peer-sync store, and
        // the part is left out).
        std::function<base::Result<void>(const std::string& targetZip)> peerStoreArchive;
        // Optional: hands the finished bundle on (to support, another device), on the main thread;
        // `taken(true)` removes it from the transfer area. None: it stays
        // there until the next export of that briefing replaces it.
        std::function<void(const std::string& bundlePath, std::function<void(bool taken)> taken)> handOff;

        // An error naming every required member that is not set.
        base::Result<void> verify() const;
    };

    // An error when `services` lack a required member.
    static base::Result<std::shared_ptr<CRBriefingExports>> create(Services services);

    // "<last component of serverPath>.zip"; an error for an empty path or
    // one whose last component is "", "." or "..".
    static base::Result<std::string> exportFileName(const std::string& serverPath);

    // The mail of the working folder: the zip's data attached, the zip
    // itself removed. An error when the folder cannot be zipped or read.
    base::Result<CRBriefingMail> mailForBriefing(Briefing& briefing) const;
    // Composes that mail through the prompt; `done` with its error or the composer's.
    void sendBriefing(Briefing& briefing, CRBriefingServicesPrompt& prompt,
                      std::function<void(base::Result<void>)> done) const;

    // Copies the zipped working folder over "effTroubleShooting.brf" in
    // the transfer area (atomically); the path written.
    base::Result<std::string> copyToTransferBriefing(Briefing& briefing) const;

    // The bundle's question, then the bundle (the record read on the main
    // thread, the snapshot and packing on a background queue). `done` exactly once on the main
    // thread: the bundle's path, none when the person declined, or the error.
    // A part that cannot be made is left out (and logged); no part at all,
    // or a bundle that cannot be written, is an error.
    using BundleCompletion = std::function<void(base::Result<std::optional<std::string>>)>;
    void exportBriefingDatabaseToTransfer(Briefing& briefing, std::shared_ptr<CRBriefingServicesPrompt> prompt,
                                          BundleCompletion done);
    // The same without the question, for a caller that asked the person
    // itself; `done` as above (never none).
    void exportAgreedBundle(Briefing& briefing, BundleCompletion done);
    // The bundle at once, on the calling (main) thread, without the question.
    base::Result<std::string> writeTroubleshootingBundle(Briefing& briefing);

    // A consistent copy of the SQLite database at `source` into `target`
    // (replaced), through the backup API; readers and writers of `source`
    // may go on meanwhile.
    static base::Result<void> snapshotStore(const std::string& source, const std::string& target);

    const Services& services() const { return m_services; }

private:
    explicit CRBriefingExports(Services services);
    // The bundle "<name>" from the working folder's zip and the stores; on any thread.
    base::Result<std::string> assembleBundle(const std::string& name, base::Result<base::Data> workingZip) const;
    Services m_services;
    base::SequenceChecker m_sequence{"CRBriefingExports"};
};

} // namespace corvane

#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/CompactNameSet.h"
#include "base/Observable.h"
#include "base/Result.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRLogger.h"
#include "store/Value.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class CRDocumentManagerPresenter;
class CRDocumentSyncControl;
class CRIndexEntryRemover;
class Document;
class DocumentVersion;
class Folder;

// The library-wide actions on documents: the open folder and document, the
// reader's confirmation and its upload, resets, copies into the transfer
// area, runs of the documents synchroniser and the clean-up of the
// documents folder after a synchronisation. One per owner, not shared.
class CRDocumentManager {
public:
    struct Services {
        std::shared_ptr<CRDocumentSyncControl> syncControl;
        std::shared_ptr<CRDocumentManagerPresenter> presenter;
        std::shared_ptr<CRIndexEntryRemover> indexEntryRemover;
        // The device a reset's log file names (none: it names no device).
        CRLogger::DeviceInfoProvider deviceInfo;
        // The container's folders: the documents folder the versions' files
        // lie in and the app's Documents folder copies go to. A manager that
        // only starts the synchroniser's runs touches no file and goes without.
        CRContainerPaths paths;
    };
    struct Settings {
        bool isConfirmImmediately = false;
        std::int64_t versionCountToStore = 1;
        std::int64_t backupDocumentsDays = 0;
        // The context is its owner's alone (a synchronisation's own context,
        // whose objects nobody holds between its tasks): the clean-up walks
        // the versions a page at a time, saves each page and lets its objects
        // go, so that a large library is never in memory at once. Otherwise
        // it reads them all and saves once, as screens hold the objects.
        bool releasesObjectsBetweenPages = false;
    };

    CRDocumentManager(std::shared_ptr<store::ManagedObjectContext> context, Services services, Settings settings);
    ~CRDocumentManager();

    std::shared_ptr<store::ManagedObjectContext> managedObjectContext() const { return m_context; }

    // Announced (old, new) only when the folder differs by isEqualToFolder,
    // or the document by crUIID.
    Folder* activeFolder() const { return m_activeFolder.get(); }
    void setActiveFolder(Folder* folder);
    base::Observable<Folder*>& activeFolderObservable() { return m_activeFolder; }
    Document* activeDocument() const { return m_activeDocument.get(); }
    void setActiveDocument(Document* document);
    base::Observable<Document*>& activeDocumentObservable() { return m_activeDocument; }

    // Runs of the documents synchroniser (nothing while a run cannot start).
    void startDocumentSynchronisationForDocuments(const std::vector<Document*>& documents);
    void startDocumentMetadataSynchronisation();
    void synchronizeConfirmations();

    // Records the reader's confirmation, saves it (an error when the save
    // fails: the confirmation then stays pending in memory) and, when asked
    // for, sends it at once.
    base::Result<void> executeConfirmDocument(Document& document);
    void commitConfirmations();

    // The next synchronisation fetches the document again.
    base::Result<void> resetDocument(Document& document);
    static void resetVersion(DocumentVersion& version);
    static void resetFileForVersion(const CRContainerPaths& paths, const DocumentVersion& version);

    // Copies the file into the app's Documents folder under the display name;
    // false for a document that may not leave the library, a missing file or
    // a display name that is not one path component.
    bool copyDocumentToTransfer(const Document& document);
    bool copyVersionToTransfer(const DocumentVersion& version);

    // The clean-up after a synchronisation, on the context's queue (returns at once).
    void cleanUpDocuments();
    // Its steps, each on the context's queue.
    // `listed`, when given, receives the names of the folder's files as it
    // read them, sealed.
    std::vector<std::string> unmanagedVersionFiles(base::CompactNameSet* listed = nullptr);
    // Calls `visit` for every version marked downloaded whose file is not in
    // place, a page at a time (releasesObjectsBetweenPages); answers how many.
    // `listed`: the names the documents folder held moments before, sealed;
    // a file named there counts as in place without a look of its own.
    std::size_t forEachDownloadedVersionWithoutFile(const std::function<void(DocumentVersion&)>& visit,
                                                    const base::CompactNameSet* listed = nullptr);
    std::size_t resetOldVersions();
    bool shouldResetVersion(DocumentVersion& version);
    bool shouldResetVersionRevisionEntry(const DocumentVersion& version) const;
    static std::vector<store::Value> valuesFromArray(const std::vector<std::map<std::string, store::Value>>& rows);
    base::Result<void> saveMOC();
    // Runs the clean-up's steps now, on the caller's thread (the context's
    // queue); answers the number of files removed and versions cleared.
    // A manager made without the container's folders cleans up nothing.
    std::pair<std::size_t, std::size_t> cleanUpDocumentsNow();

    static std::string docSyncVersionLogDescription(const CRContainerPaths& paths, const DocumentVersion& version);

private:
    bool copyFileOfVersion(const Document& document, const DocumentVersion* version);
    // Calls `visit` for the versions marked downloaded, in pages as the
    // settings say; a page's changes are saved before the next is read. In
    // pages, `moreVersionsThan` leaves out the versions of documents with no
    // more versions than that.
    void forEachDownloadedVersion(const std::function<void(DocumentVersion&)>& visit,
                                  std::optional<std::int64_t> moreVersionsThan = {});

    std::shared_ptr<store::ManagedObjectContext> m_context;
    Services m_services;
    Settings m_settings;
    base::Observable<Folder*> m_activeFolder{nullptr};
    base::Observable<Document*> m_activeDocument{nullptr};
};

} // namespace corvane

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/DispatchQueue.h"
#include "base/ObserverToken.h"
#include "base/SequenceChecker.h"
#include "core/services/CRContainerPaths.h"
#include "docstore/Queries.h"
#include "docstore/Sync.h"
#include "peersync/mirrors/common/CRArincMirrorPlumbing.h"
#include "peersync/mirrors/differ/CRDittoDiffer.h"
#include "peersync/sharing/CRPeerStoreMirror.h"
#include "store/FetchedResultsController.h"
#include "store/ObjectID.h"

namespace base {
class NotificationCenter;
}
namespace docstore {
class Store;
}

namespace corvane {

class ArincDocument;
class Briefing;
class CRPersistency;
class CRSynchronizationManager;

// The mirror of the files of the briefings' ARINC documents (those no
// briefing section refers to) in the peer store's collection
// "CorvaneArincDocuments": one document per record, naming its briefing and
// file, with the file as an attachment whose metadata carry the version's
// modification time ("modifiedDate", seconds since 1970 as text).
//
// Newer side wins: a peer's version newer than the record's
// `syncModificationDate` is downloaded and written over the local file (a
// temporary file renamed into place, its size checked against the token)
// and the record takes the peer's time, so the same version is never fetched
// again; a local version newer than the collection's is uploaded; equal
// times do nothing. The times are compared before anything is downloaded.
//
// Peer documents are outside input: they are matched to local records by the
// records' own file names, and only the record's own path is written; a
// briefing marked out of sync takes nothing; a peer time more than a day
// ahead of this device's clock is not believed.
//
// Members are called on the main queue. Store work runs on the mirror's own
// queues; records are touched only in child contexts of their own.
class CRDittoArincDocumentManager : public CRPeerStoreMirror,
                                    public store::FetchedResultsControllerDelegate,
                                    public std::enable_shared_from_this<CRDittoArincDocumentManager> {
public:
    static constexpr const char* kCollectionName = "CorvaneArincDocuments";
    static constexpr const char* kFileNameAttributeName = "fileName";
    static constexpr const char* kBriefingDittoIDAttributeName = "briefingDittoID";
    static constexpr const char* kSyncModificationDateAttributeName = "syncModificationDate";
    static constexpr const char* kModifiedDateAttributeName = "modifiedDate";
    // How far ahead of this device's clock a peer's time may lie.
    static constexpr double kMaximumPeerClockLead = 24 * 3600;

    using FetchAttachment = std::function<std::unique_ptr<docstore::AttachmentFetcher>(
        const docstore::AttachmentToken&, base::DispatchQueue&, std::function<void(const docstore::FetchEvent&)>)>;

    struct Services {
        docstore::Store* store = nullptr; // read at creation only
        std::shared_ptr<CRPersistency> persistency;
        std::optional<CRContainerPaths> paths; // where the briefings' temporary folders are
        std::shared_ptr<CRSynchronizationManager> synchronizationState;
        // The setting "dittoEnabled" as it stands now.
        std::function<bool()> peerSyncEnabled;
        base::NotificationCenter* notifications = nullptr;
        std::shared_ptr<base::Clock> clock;
        // How an attachment is fetched; empty: from the store's queries.
        FetchAttachment fetchAttachment;

        std::vector<std::string> verify() const;
    };

    static std::shared_ptr<CRDittoArincDocumentManager> create(Services services);
    ~CRDittoArincDocumentManager() override;

    void setUpCollection() override;
    void reloadCollection() override;
    void stopObserving() override;

    // ---- identity of records and documents
    // The record's briefing through its sub-folder and EFF; none when a link is missing.
    static Briefing* briefingOf(const ArincDocument& document);
    // serverPath + topic name + file, for a briefing with a server path and a
    // crID; empty otherwise.
    static std::string generatedDittoID(const ArincDocument& document);
    static void ensureDittoID(ArincDocument& document);
    // The briefing's document id, or "crID-serverPath"; empty without both.
    static std::string briefingDittoID(const ArincDocument& document);
    // The record's file in the briefing's temporary folder; none when the
    // record has no file, its name climbs out of the folder, or the briefing
    // has no folder.
    std::optional<std::filesystem::path> localFilePath(const ArincDocument& document, const Briefing& briefing) const;

    // ---- local changes
    // Inserts or merges the record's document, without its file.
    void addDitto(const ArincDocument& document);
    // Uploads the record's file with its document when the local version is
    // newer than the collection's.
    void updateDitto(const ArincDocument& document);

    void controllerDidChangeObject(store::FetchedResultsController&, store::ManagedObject* object,
                                   std::optional<store::IndexPath>, store::ResultsChangeType type,
                                   std::optional<store::IndexPath>) override;

    // Writes a peer's file in place of `path`: a temporary file beside it is
    // renamed over it once all `expectedSize` bytes are on disk, so a crash
    // leaves the old file or the new one. Refuses data of another size.
    static base::Result<void> writePeerFile(const std::filesystem::path& path, const std::string& data,
                                            std::int64_t expectedSize);
    // The decimal text of a time, the shortest that reads back the same; and
    // the strict reading back (none for anything but a whole number text).
    static std::string timeText(double seconds);
    static std::optional<double> parseTime(const std::string& text);

private:
    explicit CRDittoArincDocumentManager(Services services);

    struct Entry {
        store::ObjectID record;
        store::ObjectID briefing;
        std::string dittoID;
        double date = 0; // the record's syncModificationDate when the entry was made
    };

    void setupFetchedResultsController();
    // Publishes or brings up to date every record without briefing sections,
    // one after another; `done` runs on the main queue.
    void reconcileAll(std::function<void()> done);
    void reconcileNext(std::shared_ptr<std::vector<Entry>> entries, std::size_t next, std::function<void()> done);
    void handleQueryDiff(const CRDittoIndexSet& indicesInNewItems, const docstore::QueryResult& newItems,
                         const CRDittoIndexSet& deletedIndicesInOldItems, const docstore::QueryResult& oldItems);
    // On the operation queue: decides by the two times whether to download,
    // publish or leave the record.
    void assignValuesSafely(const docstore::Value::Map& values, const store::ObjectID& record,
                            const store::ObjectID& briefing);
    void startDownload(const docstore::AttachmentToken& token, const Entry& entry, const std::string& file);
    void applyFetchedAttachment(const docstore::FetchCompleted& completed, const docstore::AttachmentToken& token,
                                const Entry& entry);
    void removeActiveAttachmentDownload(const std::string& dittoID);
    void updateDittoOperation(const ArincDocument& document);
    void syncStateChanged(std::int64_t oldValue, std::int64_t newValue);
    // A peer time, or none when it lies too far ahead to be believed.
    std::optional<double> believablePeerTime(const std::map<std::string, std::string>& metadata) const;

    Services m_services;
    docstore::Queries m_queries;
    docstore::Sync m_sync;
    std::shared_ptr<base::DispatchQueue> m_updateQueue;
    // Runs the record updates one after another, in the order added.
    std::shared_ptr<base::DispatchQueue> m_operationQueue;
    base::SequenceChecker m_mainSequence{"CRDittoArincDocumentManager"};
    // The collection's subscription and live query, made at creation.
    std::shared_ptr<CRArincMirrorCollection> m_collection;
    // Holds the mirror weakly; made, called and dropped on the main queue only.
    std::shared_ptr<CRArincMirrorLocalChanges> m_localChanges;
    // By record document id; at most one fetch per record. Main queue only.
    std::map<std::string, std::unique_ptr<docstore::AttachmentFetcher>> m_activeAttachmentDownloads;
    base::ObserverToken m_syncStateToken;
};

} // namespace corvane

#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/DispatchQueue.h"
#include "base/NotificationCenter.h"
#include "base/ObserverToken.h"
#include "base/SequenceChecker.h"
#include "core/services/CRContainerPaths.h"
#include "docstore/Queries.h"
#include "docstore/Sync.h"
#include "peersync/sharing/CRPeerStoreMirror.h"
#include "store/FetchedResultsController.h"
#include "store/ObjectID.h"

namespace docstore {
class Store;
}

namespace corvane {

class Briefing;
class BriefingDocument;
class CRPersistency;
class CRSynchronizationManager;

// The working files of the briefing documents, the same on every crew device
// of the flight: one document per briefing document in the collection
// "CorvaneBriefingDocuments", its file as an attachment under the ARINC
// document's file name. Between two copies the later modification time wins.
//
// A peer's file is fetched on demand, written to a temporary file beside the
// local one and renamed over it; only then does the local modification time
// advance, so a failed write is fetched again. The local path is made from
// this device's own records, never from a peer's names. XML ARINC documents
// never take part (their form values travel in their own collection).
//
// Members are called on the main queue; store answers, attachment fetches
// and record work run on the collection's serial queue.
class CRPeerBriefingDocumentCollection : public CRPeerStoreMirror,
                                         public store::FetchedResultsControllerDelegate,
                                         public std::enable_shared_from_this<CRPeerBriefingDocumentCollection> {
public:
    static constexpr const char* kCollectionName = "CorvaneBriefingDocuments";
    // A peer's attachment larger than this is not fetched.
    static constexpr std::int64_t kMaxAttachmentBytes = std::int64_t(1) << 30;

    static constexpr base::NotificationName<void> kCollectionUpdated{"dittoCollectionUpdated"};
    // Carries the generated document file name of the section whose file arrives.
    static constexpr base::NotificationName<std::string> kProgressUpdated{"dittoSynchronizeProgressUpdated"};
    static constexpr base::NotificationName<void> kSynchronizeFinished{"dittoSynchronizeFinished"};

    struct Services {
        docstore::Store* store = nullptr; // read at creation only
        std::shared_ptr<CRPersistency> persistency;
        // A copy: work on a queue of its own may outlive whoever made it.
        std::optional<CRContainerPaths> paths;
        std::function<bool()> peerSyncEnabled;
        std::shared_ptr<CRSynchronizationManager> synchronizationState;
        base::NotificationCenter* notifications = nullptr;
    };

    static std::shared_ptr<CRPeerBriefingDocumentCollection> create(Services services);
    ~CRPeerBriefingDocumentCollection() override;

    void setUpCollection() override;
    void reloadCollection() override;
    void stopObserving() override;

    // The document's briefing (arincDocument.subFolder.eff_.briefing_), or none.
    static Briefing* briefingOf(const BriefingDocument& document);
    // Mirrored: a non-XML ARINC document with a type, and a briefing.
    static bool takesPart(const BriefingDocument& document);
    // The briefing's server path, the section's mapping file name and the
    // ARINC id joined; empty without a briefing with crID and server path.
    static std::string computedDocumentId(const BriefingDocument& document);
    static std::string briefingDocumentId(const BriefingDocument& document);
    static std::string ensureDocumentId(BriefingDocument& document);
    // Where the document's file lies on this device; none without a
    // temporary folder or with a file name that is not one plain name.
    std::optional<std::string> localFilePath(const BriefingDocument& document) const;
    // The shortest decimal text that reads back to `seconds` ("12.0" for a whole number).
    static std::string decimalText(double seconds);

    // Publishes the document's fields, without its file.
    void addDocument(const BriefingDocument& document);
    // Publishes the document with its file when the stored copy is older,
    // takes the stored copy when it is newer.
    void updateDocument(const store::ObjectID& document);

    void controllerDidChangeObject(store::FetchedResultsController&, store::ManagedObject* object,
                                   std::optional<store::IndexPath>, store::ResultsChangeType type,
                                   std::optional<store::IndexPath>) override;

    // Runs `done` on the main queue once the set-up and every delivery so far were handled (tests).
    void whenIdle(std::function<void()> done);

private:
    explicit CRPeerBriefingDocumentCollection(Services services);
    void registerSubscription();
    void registerObserver();
    void resultArrived(const docstore::QueryResult& result);
    void setUpDocuments(std::vector<store::ObjectID> documents, std::size_t next, std::function<void()> done);
    void reconcileAfterSynchronization();
    void apply(docstore::Value::Map values, store::ObjectID document, store::ObjectID briefing);
    void attachmentEvent(const std::string& key, const docstore::FetchEvent& event, const docstore::Value::Map& values,
                         const store::ObjectID& document, const std::string& generatedFile);
    bool writeFile(const std::string& path, const std::filesystem::path& source);

    Services m_services;
    docstore::Queries m_queries;
    docstore::Sync m_sync;
    std::shared_ptr<base::DispatchQueue> m_queue;
    std::unique_ptr<docstore::Subscription> m_subscription;
    std::unique_ptr<docstore::QueryObserver> m_observer;                            // on m_queue only
    std::map<std::string, docstore::Value::Map> m_previous;                         // on m_queue only
    std::map<std::string, std::unique_ptr<docstore::AttachmentFetcher>> m_fetchers; // on m_queue only
    // The fetched-results controller with a delegate that holds the
    // collection weakly; made, called and let go on the main queue only.
    struct LocalChanges;
    std::shared_ptr<LocalChanges> m_localChanges;
    base::ObserverToken m_syncStateObservation;
    base::SequenceChecker m_sequence{"CRPeerBriefingDocumentCollection"};
};

} // namespace corvane

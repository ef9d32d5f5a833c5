#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "base/DispatchQueue.h"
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

class BriefingDefinition;
class CRPersistency;
class CRSynchronizationManager;

// The mirror of the device's briefing definitions in the peer store's
// collection "CorvaneBriefingDefinitions": one document per definition, id
// "crID-versionGuid" (the guid empty when there is none). Its fields, fixed
// here once for every device:
//
//   "crID", "versionGuid", "displayName", "serverPath", "packageHash"   texts
//   "creationDate", "modificationDate"   "yyyy-MM-dd HH:mm:ss" UTC; the
//                                        modification date falls back to the
//                                        creation date
//   "attachment"   the package archive's token; its one metadata entry
//                  "modificationDate" is the date of the archive
//
// Local side (the main context's fetched results): an inserted definition
// takes the collection's values when its document exists, else publishes
// itself; an updated one publishes its values, and its archive when the
// local date is later than the document's; a deleted one evicts its
// document (this device's copy only). Nothing is written while peer sync is
// off or while a server synchronisation run is running. When a run ends
// (state 2 to 4, 5 or 6) every definition is settled against its document:
// the later date wins, an equal or missing local date takes the peer's
// values.
//
// Peer values are outside input: a server path that is absolute or climbs
// with "..", a package hash that is not 32 hex digits (it names the archive
// file), an empty text, a text over kMaxTextLength, or an unreadable date is
// not taken; the local value stays. Archives are never fetched from peers.
// Main thread.
class CRPeerBriefingDefinitionCollection : public CRPeerStoreMirror,
                                           public store::FetchedResultsControllerDelegate,
                                           public std::enable_shared_from_this<CRPeerBriefingDefinitionCollection> {
public:
    static constexpr const char* kCollectionName = "CorvaneBriefingDefinitions";
    static constexpr const char* kCrID = "crID";
    static constexpr const char* kVersionGuid = "versionGuid";
    static constexpr const char* kCreationDate = "creationDate";
    static constexpr const char* kModificationDate = "modificationDate";
    static constexpr const char* kDisplayName = "displayName";
    static constexpr const char* kServerPath = "serverPath";
    static constexpr const char* kPackageHash = "packageHash";
    static constexpr const char* kAttachment = "attachment";
    static constexpr std::size_t kMaxTextLength = 4096;

    struct Services {
        docstore::Store* store = nullptr; // read at creation only
        std::shared_ptr<CRPersistency> persistency;
        CRContainerPaths paths{std::string()};
        std::shared_ptr<CRSynchronizationManager> synchronizationState;
        // "dittoEnabled" as the settings hold it now.
        std::function<bool()> peerSyncEnabled;
    };

    static base::Result<std::shared_ptr<CRPeerBriefingDefinitionCollection>> create(Services services);
    ~CRPeerBriefingDefinitionCollection() override;

    // CRPeerStoreMirror: the subscription, the fetched results and the
    // synchronisation state's observation.
    void setUpCollection() override;
    void reloadCollection() override {}
    void stopObserving() override;

    // "crID-versionGuid"; none without a crID.
    static std::optional<std::string> makeDocumentId(const BriefingDefinition& definition);
    // Gives the definition its document id unless it has one (not saved).
    static std::optional<std::string> ensureDocumentId(BriefingDefinition& definition);
    static std::optional<base::Date> effectiveModificationDate(const BriefingDefinition& definition);
    // The values of a definition; `forUpdate` writes empty texts where the
    // first publication writes nulls.
    static docstore::Value::Map makeDocument(const BriefingDefinition& definition, bool forUpdate);
    // Whether the archive goes with an update: the local date is later than
    // the document's creation or modification date (a missing document date
    // is earlier than any; a missing local date is never later).
    static bool sendsArchive(const std::optional<base::Date>& local, const docstore::Value::Map& document);
    // The document's modification date, else its creation date.
    static std::optional<base::Date> peerDate(const docstore::Value::Map& document);
    // Takes a peer's values into the definition; answers whether any changed.
    static bool assignValues(const docstore::Value::Map& document, BriefingDefinition& definition);

    // Runs `done` on the main queue once the work started so far is done (tests).
    void whenIdle(std::function<void()> done);

    // store::FetchedResultsControllerDelegate
    void controllerDidChangeObject(store::FetchedResultsController&, store::ManagedObject* object,
                                   std::optional<store::IndexPath>, store::ResultsChangeType type,
                                   std::optional<store::IndexPath>) override;

private:
    explicit CRPeerBriefingDefinitionCollection(Services services);
    bool mayWrite() const;
    void syncStateChanged(std::int64_t oldValue, std::int64_t newValue);
    void lookUp(const std::string& id, std::function<void(std::optional<docstore::Value::Map>)> found,
                const char* failureText);
    void publish(docstore::Value::Map document);
    void pushUpdate(const store::ObjectID& id);
    void applyPeerValues(docstore::Value::Map document, const store::ObjectID& id);
    void reconcile();
    struct Entry {
        store::ObjectID id;
        std::string documentId;
        std::optional<base::Date> date;
        docstore::Value::Map document;
    };
    void reconcileNext(std::shared_ptr<std::vector<Entry>> entries, std::size_t index);

    Services m_services;
    docstore::Queries m_queries;
    docstore::Sync m_sync;
    std::shared_ptr<base::DispatchQueue> m_queue;
    std::unique_ptr<docstore::Subscription> m_subscription;
    std::unique_ptr<store::FetchedResultsController> m_results;
    base::ObserverToken m_syncStateObservation;
    base::SequenceChecker m_sequence{"CRPeerBriefingDefinitionCollection"};
};

} // namespace corvane

#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/Date.h"
#include "base/DispatchQueue.h"
#include "base/ObserverToken.h"
#include "core/services/CRContainerPaths.h"
#include "docstore/Queries.h"
#include "docstore/Sync.h"
#include "store/ObjectID.h"
#include "peersync/sharing/CRPeerStoreMirror.h"

namespace docstore {
class Store;
}
namespace store {
class ManagedObjectContext;
}

namespace corvane {

class Briefing;
class CRBriefingWorkflow;
class CRPeerBriefingLocalChanges;
class CRPeerBriefingPublisher;
class CRPersistency;
class CRSynchronizationManager;

// The mirror of the device's briefing versions in the peer store's collection
// "CorvaneBriefings": one document per version, so that every crew device
// sees which versions exist on the others, which one each uses as current and
// in which state it is.
//
// Set-up gives every un-archived local version its document id ("crID-
// serverPath") and inserts the documents the store lacks; then the
// subscription and the observer run. Every observer result is compared with
// the last one by "_id", and the documents that changed are applied to the
// local records on the mirror's serial queue; the last result is replaced only
// after they were applied, so a failed or interrupted pass is seen again.
//
// Peer documents are outside input: a state outside "0" to "7" is not taken,
// nor a server path that is absolute or holds "..", and a document without a
// text "_id" is passed over. Members are called on the main queue.
class CRPeerBriefingCollection : public CRPeerStoreMirror,
                                 public std::enable_shared_from_this<CRPeerBriefingCollection> {
public:
    static constexpr const char* kCollectionName = "CorvaneBriefings";

    struct Services {
        docstore::Store* store = nullptr; // read at creation only
        std::shared_ptr<CRPersistency> persistency;
        // This device's generated name, as a document's "stateChangedByUser" names it.
        std::function<std::string()> deviceName;
        // The signed-in user: whether a peer's master user is this device's.
        std::function<std::optional<std::string>()> signedInUser;
        // The container's folders (for the versions' working folders) and
        // where packages for peers are written; without them no package
        // travels.
        // A copy: work on a queue of its own may outlive whoever made it.
        std::optional<CRContainerPaths> paths;
        std::filesystem::path packagesFolder;
        // With both, the device's own changes of its versions are published
        // from the first set-up on (while peer sync is on and no
        // synchronisation with the server runs); without them only what
        // peers publish is applied.
        std::function<bool()> peerSyncEnabled;
        std::shared_ptr<CRSynchronizationManager> synchronizationState;
        // Tells the crew (title, message) that a newer version of the active
        // briefing is used on another device.
        std::function<void(const std::string&, const std::string&)> showAlert;
    };

    static constexpr double kNewerVersionWarningInterval = 45.0; // seconds, per briefing

    static std::shared_ptr<CRPeerBriefingCollection> create(Services services);
    ~CRPeerBriefingCollection() override;

    void setUpCollection() override;
    void reloadCollection() override;
    void stopObserving() override;
    // The last peer went, or peer sync stops: a hand-over waiting for one ends.
    void connectionLost() override { cancelActiveBriefingWorkflow(); }

    // The hand-over that waits on the briefing collection, if any (main
    // thread); the mirror only ends it.
    void setActiveBriefingWorkflow(std::shared_ptr<CRBriefingWorkflow> workflow);
    // Ends that hand-over on the main queue, its overlay with it; from any
    // thread. Nothing when none runs.
    void cancelActiveBriefingWorkflow();

    // The document of a version (without its attachment); "_id" is null
    // without a document id.
    static docstore::Value::Map makeDocument(const Briefing& briefing);
    // Gives a version with a crID and a server path its document id, and
    // clears its out-of-sync mark then; answers the id (none: it has none).
    static std::optional<std::string> ensureDocumentId(Briefing& briefing);
    // Inserts or merges the version's document; a version without a document
    // id is not published.
    void publish(const Briefing& briefing);
    // Writes what changed on this device to the version's document, with its
    // package for the version worked on.
    std::shared_ptr<CRPeerBriefingPublisher> publisher() const { return m_publisher; }

    // Runs `done` on the main queue once the set-up and every delivery so far
    // were handled (tests).
    void whenIdle(std::function<void()> done);

private:
    explicit CRPeerBriefingCollection(Services services);
    void registerSubscription();
    void registerObserver();
    void resultArrived(const docstore::QueryResult& result);
    // Applies one peer document; versions whose own change is newer than the
    // peer's go to `republish`.
    void applyPeerDocument(const docstore::Value::Map& document, const std::vector<Briefing*>& briefings,
                           store::ManagedObjectContext& context, std::vector<Briefing*>& republish,
                           std::vector<std::string>& warnAbout);
    // After a server synchronisation run: each un-archived version is compared
    // with its document, the newer side winning; a version the collection
    // lacks is inserted. The device's own changes made during the run, which
    // were not written then, reach the store here.
    void reconcileBriefingsAfterSynchronization();
    // On m_queue: one version against its document (none: empty result).
    void reconcileBriefing(const store::ObjectID& objectID, const docstore::QueryResult& found);
    // Sets the active briefing's out-of-sync mark from the whole collection,
    // then runs `done` on the main queue.
    void reconcileOutOfSync(std::function<void()> done);
    // On the main queue: at most once per interval per briefing.
    void showNewerVersionWarning(const std::string& crID);

    Services m_services;
    docstore::Queries m_queries;
    std::shared_ptr<CRPeerBriefingPublisher> m_publisher;
    std::unique_ptr<CRPeerBriefingLocalChanges> m_localChanges; // main thread, and let go there
    base::ObserverToken m_syncStateObservation;
    docstore::Sync m_sync;
    std::shared_ptr<base::DispatchQueue> m_queue;
    std::unique_ptr<docstore::Subscription> m_subscription;
    std::unique_ptr<docstore::QueryObserver> m_observer;          // on m_queue only
    std::map<std::string, docstore::Value::Map> m_previous;      // on m_queue only
    std::map<std::string, base::Date> m_lastWarningByCrID;       // main thread
    std::shared_ptr<CRBriefingWorkflow> m_activeBriefingWorkflow; // main thread
};

} // namespace corvane

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Result.h"
#include "base/DispatchQueue.h"
#include "base/SequenceChecker.h"
#include "docstore/Queries.h"
#include "store/FetchedResultsController.h"

namespace corvane {

class CRPeerBriefingPublisher;
class CRPersistency;
class CRSynchronizationManager;

// Turns changes of the device's briefing versions into writes to their
// documents: an inserted version takes its stored state or is inserted, an
// updated one is published (unless it is out of sync with its peers), a
// deleted archived one that the store still calls current is removed.
// Nothing is written while peer sync is off or a synchronisation with the
// server runs, nor for a version without crID, server path or state; the
// run's end catches up, and as a deleted version is gone by then, what was
// deleted during the run is kept until then. Main thread only.
class CRPeerBriefingLocalChanges final : public store::FetchedResultsControllerDelegate {
public:
    struct Services {
        std::shared_ptr<CRPersistency> persistency;
        std::shared_ptr<CRPeerBriefingPublisher> publisher;
        std::function<bool()> peerSyncEnabled;
        std::shared_ptr<CRSynchronizationManager> synchronizationState;
        // Where the form values of a new version's XML documents are carried
        // from its archived predecessor's (none: they are not).
        std::optional<docstore::Queries> formDataQueries;
        std::shared_ptr<base::DispatchQueue> formDataQueue;
    };

    // Watches every briefing of the main context from now on.
    static base::Result<std::unique_ptr<CRPeerBriefingLocalChanges>> start(Services services);
    ~CRPeerBriefingLocalChanges() override;

    void controllerDidChangeObject(store::FetchedResultsController&, store::ManagedObject* object,
                                   std::optional<store::IndexPath>, store::ResultsChangeType type,
                                   std::optional<store::IndexPath>) override;

    // The run has ended: the versions deleted during it are handled now (or
    // dropped when peer sync was switched off meanwhile).
    void publishDeletionsOfTheRun();

private:
    explicit CRPeerBriefingLocalChanges(Services services) : m_services(std::move(services)) {}

    Services m_services;
    std::unique_ptr<store::FetchedResultsController> m_controller;
    // Deleted while a run ran: document id, and whether it was archived.
    std::vector<std::pair<std::string, bool>> m_deletedDuringRun;
    base::SequenceChecker m_sequence{"CRPeerBriefingLocalChanges"};
};

} // namespace corvane

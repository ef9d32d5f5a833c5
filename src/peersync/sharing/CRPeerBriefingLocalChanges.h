#pragma once

#include <functional>
#include <memory>
#include <optional>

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
// server runs, nor for a version without crID, server path or state.
// Main thread only.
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

private:
    explicit CRPeerBriefingLocalChanges(Services services) : m_services(std::move(services)) {}

    Services m_services;
    std::unique_ptr<store::FetchedResultsController> m_controller;
    base::SequenceChecker m_sequence{"CRPeerBriefingLocalChanges"};
};

} // namespace corvane

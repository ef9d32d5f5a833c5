/*
 * Listens to a fetched-results controller over the briefings of the main context and hands each
 * relevant change to the publisher by document id or object id. Changes pass a row of filters
 * first: peer sync on, no synchronisation running, and a record complete enough to have a
 * document. Deletions met during a run are parked in m_deletedDuringRun and flushed by
 * publishDeletionsOfTheRun(), which has to be called when the run ends. Everything here is checked
 * to run on one sequence; the store statements themselves run later on the publisher's queue.
 */
#include "peersync/sharing/CRPeerBriefingLocalChanges.h"

#include "briefings/model/Briefing.h"
#include "core/services/CRPersistency.h"
#include "log/Log.h"
#include "peersync/sharing/CRPeerBriefingCollection.h"
#include "peersync/sharing/CRPeerBriefingPublisher.h"
#include "peersync/sharing/CRPeerFormDataCarrier.h"
#include "server/CRSynchronizationManager.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

base::Result<std::unique_ptr<CRPeerBriefingLocalChanges>> CRPeerBriefingLocalChanges::start(Services services) {
    std::unique_ptr<CRPeerBriefingLocalChanges> made(new CRPeerBriefingLocalChanges(std::move(services)));
    made->m_sequence.check();
    store::FetchRequest request(Briefing::kEntityName);
    request.setSortDescriptors({store::SortDescriptor("crID", false)});
    made->m_controller = std::make_unique<store::FetchedResultsController>(
        std::move(request), made->m_services.persistency->managedObjectContext());
    // The delegate is set only after the first fetch has succeeded. On an error the half-made
    // object is destroyed here and the caller gets the error instead.
    if (auto fetched = made->m_controller->performFetch(); !fetched) return fetched.error();
    made->m_controller->setDelegate(made.get());
    return made;
}

CRPeerBriefingLocalChanges::~CRPeerBriefingLocalChanges() {
    m_sequence.check();
    // The controller was given a raw pointer to this object, so it is taken back before the
    // members go.
    if (m_controller) m_controller->setDelegate(nullptr);
}

void CRPeerBriefingLocalChanges::controllerDidChangeObject(store::FetchedResultsController&,
                                                           store::ManagedObject* object,
                                                           std::optional<store::IndexPath>,
                                                           store::ResultsChangeType type,
                                                           std::optional<store::IndexPath>) {
    m_sequence.check();
    // The cast gives null for a null object as well as for another entity, so both end here. Moves
    // only reflect the sort order and change no values.
    auto* briefing = dynamic_cast<Briefing*>(object);
    if (!briefing || type == store::ResultsChangeType::Move) return;
    if (!m_services.peerSyncEnabled()) return;
    // What changes during a run is caught up at its end from the records,
    // but for a deletion, whose record is gone by then.
    const bool running = m_services.synchronizationState->syncState() == CRSynchronizationManager::Running;
    if (running && type != store::ResultsChangeType::Delete) return;
    if (!briefing->crID() || !briefing->serverPath() || !briefing->stateText()) return;
    auto id = CRPeerBriefingCollection::ensureDocumentId(*briefing);
    if (!id) return;
    switch (type) {
    case store::ResultsChangeType::Insert:
        m_services.publisher->handleInsertedBriefing(*id, briefing->objectID());
        return;
    case store::ResultsChangeType::Delete: {
        // Read now: the record may be gone by the time the store answers.
        const bool archived = briefing->stateText() == std::string("7");
        // Only the id and the flag are kept, as the record cannot be read again at the run's end.
        if (running) m_deletedDuringRun.emplace_back(*id, archived);
        else m_services.publisher->handleDeletedBriefing(*id, archived);
        return;
    }
    case store::ResultsChangeType::Update:
        if (briefing->dittoOutOfSync().value_or(false)) return;
        // Only the object id is handed over: the publisher reads the record again in a child
        // context on its own queue, so it writes the values found then.
        m_services.publisher->publish(briefing->objectID());
        if (!briefing->mergedFromBriefings().empty() && m_services.formDataQueries && m_services.formDataQueue)
            CRPeerFormDataCarrier::carryFormDataFromArchivedVersion(*briefing, *m_services.persistency->managedObjectContext(),
                                                                    *m_services.formDataQueries,
                                                                    m_services.formDataQueue);
        return;
    case store::ResultsChangeType::Move: return;
    }
    // No kind a controller tells: said, and nothing is written.
    LOG_ERROR("[PeerStore] A briefing change of unknown kind %@ was passed over", std::to_string(int(type)));
}

void CRPeerBriefingLocalChanges::publishDeletionsOfTheRun() {
    m_sequence.check();
    // The list is emptied before the peer sync check. With sync off the entries are therefore
    // dropped for good and do not turn up again at the end of a later run.
    auto deleted = std::exchange(m_deletedDuringRun, {});
    if (!m_services.peerSyncEnabled()) return;
    for (const auto& [id, archived] : deleted) m_services.publisher->handleDeletedBriefing(id, archived);
}

} // namespace corvane

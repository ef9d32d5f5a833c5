/*
 * Feeds a mirror from three sources: a live query over one peer store collection, the local
 * document records, and the server's sync state. A query result arrives on the observer queue,
 * goes through the differ, and leaves through m_changed as index sets that point into the new
 * result and the one before it. Record changes pass straight from the fetched-results controller
 * to the callback, while sync state changes hop to the main queue first. The live query, the
 * differ and the previous result are reset and used on the observer queue, so they need no lock.
 */
#include "peersync/mirrors/common/CRArincMirrorPlumbing.h"

#include <utility>

#include "base/RunLoop.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/Briefing.h"
#include "log/Log.h"
#include "server/CRSynchronizationManager.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

Briefing* arincMirrorBriefingOf(const ArincDocument& document) {
    ArincSubFolder* folder = document.subFolder();
    ArincEFF* eff = folder ? folder->eff_() : nullptr;
    return eff ? eff->briefing_() : nullptr;
}

// ---- the collection

std::shared_ptr<CRArincMirrorCollection> CRArincMirrorCollection::make(docstore::Queries queries, docstore::Sync sync,
                                                                       std::string selectAll,
                                                                       const std::string& queueName,
                                                                       const char* owner, Changed changed) {
    // The object has to be owned by a shared_ptr from the start, because startObserving and
    // stopObserving take weak_from_this; make_shared could not reach the private constructor.
    return std::shared_ptr<CRArincMirrorCollection>(new CRArincMirrorCollection(
        std::move(queries), std::move(sync), std::move(selectAll), queueName, owner, std::move(changed)));
}

CRArincMirrorCollection::CRArincMirrorCollection(docstore::Queries queries, docstore::Sync sync, std::string selectAll,
                                                 const std::string& queueName, const char* owner,
                                                 Changed changed)
    : m_queries(std::move(queries)),
      m_sync(std::move(sync)),
      m_selectAll(std::move(selectAll)),
      m_changed(std::move(changed)),
      m_observerQueue(base::DispatchQueue::makeSerial(queueName)),
      m_observerSequence(owner, *m_observerQueue) {}

void CRArincMirrorCollection::subscribe() {
    auto subscription = m_sync.registerSubscription(m_selectAll);
    // A failed registration leaves no subscription at all, since the assignment drops an earlier
    // one too. The live query is registered separately.
    m_subscription = subscription ? std::move(*subscription) : nullptr;
}

void CRArincMirrorCollection::unsubscribe() { m_subscription.reset(); }

void CRArincMirrorCollection::startObserving() {
    std::weak_ptr<CRArincMirrorCollection> weak = weak_from_this();
    // Start and stop both queue their work here, so a stop followed by a start takes effect in
    // that order.
    m_observerQueue->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->m_liveQuery.reset();
        // The differ and m_previousItems are emptied together: if the differ alone kept its list,
        // its deletion indices would point into an old result that is no longer there.
        self->m_differ = CRDittoDiffer();
        self->m_previousItems.clear();
        auto observer = self->m_queries.registerObserver(self->m_selectAll, {}, *self->m_observerQueue,
                                                         [weak](const docstore::QueryResult& result) {
                                                             if (auto self = weak.lock()) self->resultArrived(result);
                                                         });
        if (observer) self->m_liveQuery = std::move(*observer);
    });
}

void CRArincMirrorCollection::stopObserving() {
    std::weak_ptr<CRArincMirrorCollection> weak = weak_from_this();
    m_observerQueue->async([weak] {
        if (auto self = weak.lock()) self->m_liveQuery.reset();
    });
}

void CRArincMirrorCollection::resultArrived(const docstore::QueryResult& result) {
    m_observerSequence.check();
    // Deletion indices count in the result before this one, so that list is copied before
    // m_previousItems takes the new one.
    docstore::QueryResult old = m_previousItems;
    CRDittoQueryItemsDiff diff = m_differ.diff(result);
    CRDittoIndexSet apply = diff.insertions;
    apply.insert(diff.updates.begin(), diff.updates.end());
    // A moved document is applied again even when its values are unchanged: one item inserted in
    // front of two matched ones gives apply = {0, 1, 2}.
    for (const auto& move : diff.moves) apply.insert(std::size_t(move.to));
    m_previousItems = result;
    if (apply.empty() && diff.deletions.empty()) return;
    m_changed(apply, result, diff.deletions, old);
}

// ---- local changes

std::shared_ptr<CRArincMirrorLocalChanges> CRArincMirrorLocalChanges::make(
    std::shared_ptr<store::ManagedObjectContext> context, Changed changed) {
    store::FetchRequest request(ArincDocument::kEntityName);
    request.setSortDescriptors({store::SortDescriptor("id", false)});
    std::shared_ptr<CRArincMirrorLocalChanges> changes(new CRArincMirrorLocalChanges(std::move(changed)));
    changes->m_controller = std::make_unique<store::FetchedResultsController>(std::move(request), std::move(context));
    if (auto fetched = changes->m_controller->performFetch(); !fetched) {
        LOG_ERROR("Failed to fetch entities: %@", fetched.error().localizedDescription());
        return nullptr;
    }
    // The controller gets a plain pointer, which the destructor has to take back before this
    // object is gone.
    changes->m_controller->setDelegate(changes.get());
    return changes;
}

CRArincMirrorLocalChanges::~CRArincMirrorLocalChanges() {
    if (m_controller) m_controller->setDelegate(nullptr);
}

void CRArincMirrorLocalChanges::releaseOnMain(std::shared_ptr<CRArincMirrorLocalChanges>& changes) {
    // Off the main thread the reference moves into an empty block, and it is let go when the main
    // queue drops that block. On the main thread nothing happens here, and the owner's pointer
    // lets go as usual.
    if (changes && !base::RunLoop::isMainThread()) base::DispatchQueue::main().async([changes = std::move(changes)] {});
}

void CRArincMirrorLocalChanges::controllerDidChangeObject(store::FetchedResultsController& controller,
                                                          store::ManagedObject* object,
                                                          std::optional<store::IndexPath> from,
                                                          store::ResultsChangeType type,
                                                          std::optional<store::IndexPath> to) {
    m_changed(controller, object, from, type, to);
}

// ---- the server's runs

base::ObserverToken observeSyncStateOnMain(CRSynchronizationManager& manager,
                                           std::function<void(std::int64_t oldValue, std::int64_t newValue)> changed) {
    return manager.observeSyncState([changed = std::move(changed)](std::int64_t oldValue, std::int64_t newValue) {
        // Both values are copied into the block, so the handler sees the pair of this change even
        // if the state has moved on by the time it runs.
        base::DispatchQueue::main().async([changed, oldValue, newValue] { changed(oldValue, newValue); });
    });
}

} // namespace corvane

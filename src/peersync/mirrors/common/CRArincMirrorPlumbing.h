#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/DispatchQueue.h"
#include "base/ObserverToken.h"
#include "base/SequenceChecker.h"
#include "docstore/Queries.h"
#include "docstore/Sync.h"
#include "peersync/mirrors/differ/CRDittoDiffer.h"
#include "store/FetchedResultsController.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class ArincDocument;
class Briefing;
class CRSynchronizationManager;

// What the two ARINC mirrors (the files and the XML form values) share: the
// way they follow their collection, the records, and the server's runs.

// The record's briefing through its sub-folder and EFF; none when a link is missing.
Briefing* arincMirrorBriefingOf(const ArincDocument& document);

// One mirror's collection as the peer store holds it: the subscription that
// brings the peers' documents, and the live query whose consecutive results
// the differ turns into what changed. `changed` hears, on the observer
// queue, the indices of the new result to apply (insertions, updates and
// the places moves went to), the new result, the indices of the previous
// result that were deleted, and the previous result; it is not called when
// nothing changed.
class CRArincMirrorCollection : public std::enable_shared_from_this<CRArincMirrorCollection> {
public:
    using Changed = std::function<void(const CRDittoIndexSet& apply, const docstore::QueryResult& items,
                                       const CRDittoIndexSet& deletions, const docstore::QueryResult& oldItems)>;

    // `queueName` names the observer queue; `owner` (a literal) its sequence
    // checker.
    static std::shared_ptr<CRArincMirrorCollection> make(docstore::Queries queries, docstore::Sync sync,
                                                         std::string selectAll, const std::string& queueName,
                                                         const char* owner, Changed changed);

    // What changed goes to `handle` of the mirror, held weakly, on `queue`.
    template <class Mirror>
    static Changed deliverTo(std::weak_ptr<Mirror> mirror, std::shared_ptr<base::DispatchQueue> queue,
                             void (Mirror::*handle)(const CRDittoIndexSet&, const docstore::QueryResult&,
                                                    const CRDittoIndexSet&, const docstore::QueryResult&)) {
        return [mirror, queue, handle](const CRDittoIndexSet& apply, const docstore::QueryResult& items,
                                       const CRDittoIndexSet& deletions, const docstore::QueryResult& oldItems) {
            if (mirror.expired()) return;
            queue->async([mirror, handle, apply, items, deletions, oldItems] {
                if (auto self = mirror.lock()) ((*self).*handle)(apply, items, deletions, oldItems);
            });
        };
    }

    // Main queue.
    void subscribe();
    void unsubscribe();
    // A new registration: its first result counts every document as new.
    void startObserving();
    void stopObserving();

private:
    CRArincMirrorCollection(docstore::Queries queries, docstore::Sync sync, std::string selectAll,
                            const std::string& queueName, const char* owner, Changed changed);
    void resultArrived(const docstore::QueryResult& result);

    docstore::Queries m_queries;
    docstore::Sync m_sync;
    const std::string m_selectAll;
    const Changed m_changed;
    std::shared_ptr<base::DispatchQueue> m_observerQueue;
    base::SequenceChecker m_observerSequence;
    std::unique_ptr<docstore::Subscription> m_subscription;
    std::unique_ptr<docstore::QueryObserver> m_liveQuery; // on m_observerQueue only
    CRDittoDiffer m_differ;                               // on m_observerQueue only
    docstore::QueryResult m_previousItems;                // on m_observerQueue only
};

// The fetched-results controller over every ARINC document record, whose
// changes go to `changed`; the controller's delegate is this object, which
// the mirror owns, so `changed` holds the mirror weakly. Made, called and
// dropped on the main queue only.
class CRArincMirrorLocalChanges final : public store::FetchedResultsControllerDelegate {
public:
    using Changed = std::function<void(store::FetchedResultsController&, store::ManagedObject*,
                                       std::optional<store::IndexPath>, store::ResultsChangeType,
                                       std::optional<store::IndexPath>)>;

    // None when the first fetch fails (logged): without it the mirror would
    // follow no local change.
    static std::shared_ptr<CRArincMirrorLocalChanges> make(std::shared_ptr<store::ManagedObjectContext> context,
                                                           Changed changed);
    // The changes go to the mirror's own delegate method, the mirror held weakly.
    template <class Mirror>
    static std::shared_ptr<CRArincMirrorLocalChanges> make(std::shared_ptr<store::ManagedObjectContext> context,
                                                           std::weak_ptr<Mirror> mirror) {
        return make(std::move(context), [mirror](store::FetchedResultsController& controller,
                                                 store::ManagedObject* object, std::optional<store::IndexPath> from,
                                                 store::ResultsChangeType type, std::optional<store::IndexPath> to) {
            if (auto self = mirror.lock()) self->controllerDidChangeObject(controller, object, from, type, to);
        });
    }
    ~CRArincMirrorLocalChanges() override;

    // Lets go of `changes` on the main queue, also when the mirror's last
    // owner lets go elsewhere.
    static void releaseOnMain(std::shared_ptr<CRArincMirrorLocalChanges>& changes);

    void controllerDidChangeObject(store::FetchedResultsController& controller, store::ManagedObject* object,
                                   std::optional<store::IndexPath> from, store::ResultsChangeType type,
                                   std::optional<store::IndexPath> to) override;

private:
    explicit CRArincMirrorLocalChanges(Changed changed) : m_changed(std::move(changed)) {}
    Changed m_changed;
    std::unique_ptr<store::FetchedResultsController> m_controller;
};

// The server's sync state changes, each told on the main queue as (old, new).
base::ObserverToken observeSyncStateOnMain(CRSynchronizationManager& manager,
                                           std::function<void(std::int64_t oldValue, std::int64_t newValue)> changed);
// The same, told to `handle` of the mirror, held weakly.
template <class Mirror>
base::ObserverToken observeSyncStateOnMain(CRSynchronizationManager& manager, std::weak_ptr<Mirror> mirror,
                                           void (Mirror::*handle)(std::int64_t, std::int64_t)) {
    return observeSyncStateOnMain(manager, [mirror, handle](std::int64_t oldValue, std::int64_t newValue) {
        if (auto self = mirror.lock()) ((*self).*handle)(oldValue, newValue);
    });
}

} // namespace corvane

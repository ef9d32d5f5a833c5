/*
 * Subscribes a screen to the state, progress and two texts of a run's controller. Each callback
 * packs its values into a Change, and one shared lambda passes it to observeChange on the main
 * queue. The tokens in m_observations carry the subscriptions, so clearing them is how observing
 * ends.
 */
#include "sync/screens/CRSynchronizeObserverViewController.h"

#include "base/DispatchQueue.h"
#include "sync/engine/CRSynchronizeController.h"

namespace corvane {

CRSynchronizeObserverViewController::CRSynchronizeObserverViewController(
    std::weak_ptr<CRSynchronizeController> stepMachine)
    : m_stepMachine(std::move(stepMachine)) {}

CRSynchronizeObserverViewController::~CRSynchronizeObserverViewController() { m_observations.clear(); }

void CRSynchronizeObserverViewController::viewDidLoad() { configureNotifications(); }

void CRSynchronizeObserverViewController::configureNotifications() {
    // Dropping the old tokens first keeps a repeated call from delivering every change twice.
    removeNotifications();
    auto machine = m_stepMachine.lock();
    if (!machine) return;
    // shared_from_this needs a screen already owned by a shared_ptr, so this cannot be called from
    // the constructor.
    std::weak_ptr<CRSynchronizeObserverViewController> weak =
        std::static_pointer_cast<CRSynchronizeObserverViewController>(shared_from_this());
    auto deliver = [weak](Change change) {
        // A change still queued when the screen goes away is dropped by the failed lock.
        base::DispatchQueue::main().async([weak, change = std::move(change)] {
            if (auto self = weak.lock()) self->observeChange(change);
        });
    };
    m_observations.push_back(machine->observeSyncState([deliver](std::int64_t oldValue, std::int64_t newValue) {
        Change change{Change::Kind::SyncState, oldValue, newValue, 0, {}};
        deliver(std::move(change));
    }));
    m_observations.push_back(machine->observeProgress([deliver](double, double newValue) {
        deliver(Change{Change::Kind::Progress, 0, 0, newValue, {}});
    }));
    m_observations.push_back(machine->observeReport([deliver](const std::string& text) {
        deliver(Change{Change::Kind::Report, 0, 0, 0, text});
    }));
    m_observations.push_back(machine->observeSecondaryReport([deliver](const std::string& text) {
        deliver(Change{Change::Kind::SecondaryReport, 0, 0, 0, text});
    }));
}

void CRSynchronizeObserverViewController::removeNotifications() { m_observations.clear(); }

} // namespace corvane

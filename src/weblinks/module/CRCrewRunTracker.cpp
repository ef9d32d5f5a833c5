/*
 * Keeps one flag, m_crewRun, that marks the current synchronisation as asked for by the crew.
 * runForCrew sets it, the state observer clears it once the state is neither waiting nor running,
 * and the function made by openDuringCrewRuns consults it at each call.
 */
#include "weblinks/module/CRCrewRunTracker.h"

#include "log/Log.h"

namespace corvane {

namespace {

constexpr std::int64_t kSyncWaiting = 1;
constexpr std::int64_t kSyncRunning = 2;

} // namespace

std::shared_ptr<CRCrewRunTracker> CRCrewRunTracker::make(SyncState syncState, const ObserveSyncState& observe) {
    std::shared_ptr<CRCrewRunTracker> tracker(new CRCrewRunTracker(std::move(syncState)));
    if (observe) {
        // The tracker owns the observation, so the callback holds it weakly; a strong pointer
        // could keep the tracker alive through its own token.
        std::weak_ptr<CRCrewRunTracker> weak = tracker;
        tracker->m_observation = observe([weak](std::int64_t, std::int64_t newValue) {
            if (auto self = weak.lock()) self->syncStateDidChange(newValue);
        });
    }
    return tracker;
}

bool CRCrewRunTracker::isUnderWay() const {
    const std::int64_t state = m_syncState ? m_syncState() : 0;
    return state == kSyncWaiting || state == kSyncRunning;
}

void CRCrewRunTracker::syncStateDidChange(std::int64_t newValue) {
    m_sequence.check();
    // Whatever run comes next is nobody's until the crew ask for it.
    if (newValue != kSyncWaiting && newValue != kSyncRunning) m_crewRun = false;
}

void CRCrewRunTracker::runForCrew(const std::function<void()>& start) {
    m_sequence.check();
    if (!start) return;
    // A run under way refuses the request: it is not the crew's for that.
    const bool wasUnderWay = isUnderWay();
    start();
    // Only a step from idle to under way counts: state 0 before and 1 after sets the flag, 2
    // before leaves it alone. The state must therefore change before start returns.
    if (!wasUnderWay && isUnderWay()) m_crewRun = true;
}

// The live state is asked as well, because without an observer nothing clears the flag when a run
// ends.
bool CRCrewRunTracker::isCrewRun() const { return m_crewRun && isUnderWay(); }

std::function<void(const std::string& url)> CRCrewRunTracker::openDuringCrewRuns(
    std::function<void(const std::string& url)> open) {
    std::weak_ptr<CRCrewRunTracker> weak = weak_from_this();
    return [weak, open = std::move(open)](const std::string& url) {
        auto self = weak.lock();
        if (!self || !open) return;
        self->m_sequence.check();
        if (!self->isCrewRun()) {
            LOG_INFO("The Sync Links form of a synchronisation the crew did not ask for stays closed");
            return;
        }
        open(url);
    };
}

} // namespace corvane

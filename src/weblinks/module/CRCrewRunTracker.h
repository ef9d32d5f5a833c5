#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/ObserverToken.h"
#include "base/SequenceChecker.h"

namespace corvane {

// Whether the synchronisation under way is one the crew asked for (the
// Synchronize button, a pull on the weblinks list) rather than one the app
// started on its own (at start-up, once the server answers again, an
// automated task). A classic run ends by opening the first "Sync Links" link
// in its sign-in form over the screen: a crew member who just asked for the
// run expects it, while over a screen someone is reading, out of nowhere, it
// would stand in the way. So the form opens only during a crew's run.
// Main thread.
class CRCrewRunTracker : public std::enable_shared_from_this<CRCrewRunTracker> {
public:
    // The synchronisation's state (1 waiting, 2 running) and its changes
    // (old, new), told on the main thread.
    using SyncState = std::function<std::int64_t()>;
    using ObserveSyncState = std::function<base::ObserverToken(std::function<void(std::int64_t, std::int64_t)>)>;

    static std::shared_ptr<CRCrewRunTracker> make(SyncState syncState, const ObserveSyncState& observe);

    // Runs `start`, which asks the synchronisation for a run, for the crew:
    // the run it starts, if it starts one, is theirs. A run already under way
    // (the request is then refused) stays what it was.
    void runForCrew(const std::function<void()>& start);
    bool isCrewRun() const;
    // `open`, called only while a crew's run is under way; otherwise the URL
    // is dropped (and logged).
    std::function<void(const std::string& url)> openDuringCrewRuns(std::function<void(const std::string& url)> open);

private:
    explicit CRCrewRunTracker(SyncState syncState) : m_syncState(std::move(syncState)) {}
    void syncStateDidChange(std::int64_t newValue);
    bool isUnderWay() const;

    SyncState m_syncState;
    base::ObserverToken m_observation;
    bool m_crewRun = false;
    base::SequenceChecker m_sequence{"CRCrewRunTracker"};
};

} // namespace corvane

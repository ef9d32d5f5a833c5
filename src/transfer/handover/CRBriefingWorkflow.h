#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"
#include "base/SequenceChecker.h"
#include "transfer/handover/CRBriefingWorkflowOverlay.h"

namespace base {
class Timer;
}

namespace corvane {

// The kind of hand-over; each selects the list of activities a new workflow
// runs through. 4 and values outside the list have no activities.
enum class BriefingWorkflowType : std::uint64_t {
    BriefingWorkflowTypeTransfer = 0,
    BriefingWorkflowTypeRequestActiveMaster = 1,
    BriefingWorkflowTypeMakeOtherMaster = 2,
    BriefingWorkflowTypeTransferActiveMaster = 3,
    BriefingWorkflowTypeSocketSend = 5,
    BriefingWorkflowTypeSocketReceive = 6,
};

class CRBriefingWorkflowDelegate {
public:
    virtual ~CRBriefingWorkflowDelegate() = default;
    // The workflow ended with its final message (none when it went quietly).
    virtual void didFinishWithError(const std::optional<base::Error>& error) = 0;
};

// One hand-over's steps as the crew sees them: a progress overlay while it
// runs, each activity limited to 30 seconds, and a final message. It sends
// and receives nothing itself; its owner advances it with `nextActivity` as
// each step begins and ends it with `finishWithDelayConfirmButtonEnabed` or
// `cancel`.
//
// The delegate hears once per finish: a tap on "OK" withdraws the delayed
// close of the same finish, and every new start, cancel or finish stops the
// timers of the one before. Timers run on the main run loop, so on its clock.
// Main thread only.
class CRBriefingWorkflow : public std::enable_shared_from_this<CRBriefingWorkflow> {
public:
    static constexpr double kActivitySeconds = 30.0;
    static constexpr const char* kErrorDomain = "CorvaneDomain";
    static constexpr long kTimeoutCode = 500;

    static std::vector<std::string> activitiesForType(BriefingWorkflowType type);
    // `overlays` makes the overlay of each start (none: nothing is shown).
    static std::shared_ptr<CRBriefingWorkflow> make(BriefingWorkflowType type, CRBriefingWorkflowOverlayFactory overlays);
    ~CRBriefingWorkflow();
    CRBriefingWorkflow(const CRBriefingWorkflow&) = delete;
    CRBriefingWorkflow& operator=(const CRBriefingWorkflow&) = delete;

    // A new overlay with "Transferring briefing data.." or "Receiving
    // briefing data.." (and a percentage).
    void startTransferring();
    void startReceiving();
    void startReceivingWithPercentage(const std::string& percentage);
    void updateReceivingWithPercentage(const std::string& percentage);
    // Ends quietly: overlay gone, timers stopped, the delegate not told.
    void cancel();
    // Ends with `message` on screen for `delay` seconds (or until "OK"),
    // then tells the delegate; with `error` set the overlay goes at once and
    // the delegate hears the error at once.
    void finishWithDelayConfirmButtonEnabed(const std::string& message, double delay, bool confirmButtonEnabled);
    // The first remaining activity becomes current with its 30 seconds;
    // none left (or ended) cancels.
    void nextActivity();
    // The current activity is making progress (bytes of a long download
    // arriving): its 30 seconds start again. Nothing when none is counting.
    void restartActivityLimit();
    // Told after an activity's limit ran out and the workflow ended with its
    // timeout error, so that its owner can say so in words rather than leave
    // the crew with an overlay that simply went.
    void setTimeoutHandler(std::function<void()> handler) { m_timedOut = std::move(handler); }

    BriefingWorkflowType type() const { return m_type; }
    bool isRunning() const { return m_running; }
    bool isCancelled() const { return m_cancelled; }
    const std::optional<base::Error>& error() const { return m_error; }
    void setError(std::optional<base::Error> error) { m_error = std::move(error); }
    const std::optional<std::string>& message() const { return m_message; }
    // Stores the text and shows it in the overlay.
    void setMessage(std::optional<std::string> message);
    const std::vector<std::string>& activities() const { return m_activities; }
    const std::optional<std::string>& currentActivity() const { return m_currentActivity; }
    void setDelegate(std::weak_ptr<CRBriefingWorkflowDelegate> delegate) { m_delegate = std::move(delegate); }
    // Whether an activity's time limit is counting (tests).
    bool hasActivityTimer() const { return m_activityTimer != nullptr; }

private:
    CRBriefingWorkflow(BriefingWorkflowType type, CRBriefingWorkflowOverlayFactory overlays);
    void start(const std::string& text);
    void startActivityTimer();
    void timerDidFire();
    void stopTimers();
    void closeOverlayAndNotify(std::uint64_t finish);

    BriefingWorkflowType m_type;
    CRBriefingWorkflowOverlayFactory m_overlays;
    std::unique_ptr<CRBriefingWorkflowOverlay> m_overlay;
    bool m_running = false;
    bool m_cancelled = false;
    std::weak_ptr<CRBriefingWorkflowDelegate> m_delegate;
    std::optional<base::Error> m_error;
    std::optional<std::string> m_message;
    std::vector<std::string> m_activities;
    std::optional<std::string> m_currentActivity;
    std::unique_ptr<base::Timer> m_activityTimer;
    std::unique_ptr<base::Timer> m_closeTimer;
    std::function<void()> m_timedOut;
    // Which finish a delayed close or an "OK" belongs to: only the latest
    // one that has not yet told the delegate.
    std::uint64_t m_finish = 0;
    base::SequenceChecker m_sequence{"CRBriefingWorkflow"};
};

} // namespace corvane

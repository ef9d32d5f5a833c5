/*
 * Runs one hand-over as a small state machine: a start puts up an overlay, each step takes the
 * next activity name off a list under a time limit, and a cancel or a final message ends the run.
 * Cancelling is silent, while finishing reports to the delegate through a single closing function.
 * Both the "OK" tap and the delayed close can reach that function, so a running number, raised by
 * each start, cancel and finish, tells a current callback from a stale one. Callbacks hold the
 * workflow weakly and do nothing once it is gone.
 */
#include "transfer/handover/CRBriefingWorkflow.h"

#include <utility>

#include "base/Localization.h"
#include "base/Timer.h"

namespace corvane {

namespace {

const char* const kTransferringText = "Transferring briefing data..";
const char* const kReceivingText = "Receiving briefing data..";

// The percentage goes in as given, unchecked: "40" gives the receiving text, a line break and
// "40%".
std::string receivingWithPercentage(const std::string& percentage) {
    return base::localized(kReceivingText) + "\n" + percentage + "%";
}

} // namespace

// Order matters, since nextActivity() consumes the list from the front.
std::vector<std::string> CRBriefingWorkflow::activitiesForType(BriefingWorkflowType type) {
    switch (type) {
    case BriefingWorkflowType::BriefingWorkflowTypeTransfer:
        return {"activityTransfer"};
    case BriefingWorkflowType::BriefingWorkflowTypeRequestActiveMaster:
        return {"activityRequestActiveMaster", "activityConfirmEditActiveMaster"};
    case BriefingWorkflowType::BriefingWorkflowTypeMakeOtherMaster:
        return {"activitySendMessageMakeOtherMaster", "activityTransferActiveMaster",
                "activityAwaitingDidStartEditActiveMaster"};
    case BriefingWorkflowType::BriefingWorkflowTypeTransferActiveMaster:
        return {"activityTransferActiveMaster", "activityAwaitingDidStartEditActiveMaster"};
    case BriefingWorkflowType::BriefingWorkflowTypeSocketSend:
        return {"activitySocketSendActiveMasterOrSecondary",
                "activitySocketAwaitingDidStartEditActiveMasterOrSecondary"};
    case BriefingWorkflowType::BriefingWorkflowTypeSocketReceive:
        return {"activitySocketConfirmEditActiveMasterOrSecondary"};
    }
    // With an empty list the first nextActivity() cancels the workflow.
    return {};
}

std::shared_ptr<CRBriefingWorkflow> CRBriefingWorkflow::make(BriefingWorkflowType type,
                                                             CRBriefingWorkflowOverlayFactory overlays) {
    // The constructor is private, so std::make_shared cannot be used here. Shared ownership is
    // required because the timers and closeOverlayAndNotify() rely on weak_from_this() and
    // shared_from_this().
    return std::shared_ptr<CRBriefingWorkflow>(new CRBriefingWorkflow(type, std::move(overlays)));
}

CRBriefingWorkflow::CRBriefingWorkflow(BriefingWorkflowType type, CRBriefingWorkflowOverlayFactory overlays)
    : m_type(type), m_overlays(std::move(overlays)), m_activities(activitiesForType(type)) {}

// Dropping the last reference ends the run silently: the overlay goes and the delegate is not
// told.
CRBriefingWorkflow::~CRBriefingWorkflow() {
    stopTimers();
    if (m_overlay) m_overlay->hide();
}

void CRBriefingWorkflow::startTransferring() { start(base::localized(kTransferringText)); }

void CRBriefingWorkflow::startReceiving() { start(base::localized(kReceivingText)); }

void CRBriefingWorkflow::startReceivingWithPercentage(const std::string& percentage) {
    start(receivingWithPercentage(percentage));
}

void CRBriefingWorkflow::updateReceivingWithPercentage(const std::string& percentage) {
    m_sequence.check();
    if (m_overlay) m_overlay->setText(receivingWithPercentage(percentage));
}

void CRBriefingWorkflow::start(const std::string& text) {
    m_sequence.check();
    // A restart ends what the earlier run left on screen and its timers.
    stopTimers();
    // Stopping the timers does not withdraw an "OK" callback already handed to the old overlay;
    // the new number makes it stale.
    ++m_finish;
    if (m_overlay) m_overlay->hide();
    m_cancelled = false;
    m_overlay = m_overlays ? m_overlays() : nullptr;
    if (m_overlay) m_overlay->show(text);
    m_running = true;
}

void CRBriefingWorkflow::setMessage(std::optional<std::string> message) {
    m_sequence.check();
    m_message = std::move(message);
    // No message blanks the overlay text, while m_message itself stays empty.
    if (m_overlay) m_overlay->setText(m_message.value_or(""));
}

void CRBriefingWorkflow::nextActivity() {
    m_sequence.check();
    if (!m_cancelled) {
        m_currentActivity.reset();
        if (!m_activities.empty()) {
            m_currentActivity = m_activities.front();
            m_activities.erase(m_activities.begin());
            startActivityTimer();
        }
    }
    // Reached with no activity left or after the run has ended. For a type with two activities,
    // the third call cancels. Calling this while a final message is showing also removes that
    // message, and the delegate then hears nothing.
    if (!m_currentActivity) cancel();
}

void CRBriefingWorkflow::restartActivityLimit() {
    m_sequence.check();
    if (m_running && m_currentActivity && m_activityTimer) startActivityTimer();
}

void CRBriefingWorkflow::startActivityTimer() {
    m_activityTimer.reset();
    // The workflow owns the timer, so a strong reference in its callback would form a cycle and
    // keep both alive.
    const std::weak_ptr<CRBriefingWorkflow> weak = weak_from_this();
    m_activityTimer = base::Timer::schedule(base::Duration(kActivitySeconds), false, [weak](base::Timer&) {
        if (auto self = weak.lock()) self->timerDidFire();
    });
}

void CRBriefingWorkflow::timerDidFire() {
    const std::string text = base::localized("Timeout");
    // Without a translation the key itself comes back: the English text is
    // what the crew reads then.
    const std::string reason = text == "Timeout" ? std::string("Cannot transfer data to other device") : text;
    // cancel() leaves m_error in place, so the timeout handler can still read it through error().
    m_error = base::Error(kErrorDomain, kTimeoutCode, reason, reason);
    cancel();
    // The handler may replace this workflow and drop its last reference.
    const auto keep = shared_from_this();
    if (m_timedOut) {
        // Runs a copy, so the handler may replace itself through setTimeoutHandler() without
        // destroying the function being executed.
        auto timedOut = m_timedOut;
        timedOut();
    }
}

void CRBriefingWorkflow::stopTimers() {
    m_activityTimer.reset();
    m_closeTimer.reset();
}

void CRBriefingWorkflow::cancel() {
    m_sequence.check();
    m_running = false;
    m_cancelled = true;
    ++m_finish;
    if (m_overlay) m_overlay->hide();
    stopTimers();
    m_currentActivity.reset();
}

void CRBriefingWorkflow::finishWithDelayConfirmButtonEnabed(const std::string& message, double delay,
                                                            bool confirmButtonEnabled) {
    m_sequence.check();
    m_running = false;
    m_cancelled = true;
    stopTimers();
    m_currentActivity.reset();
    const std::uint64_t finish = ++m_finish;

    // An error set beforehand takes precedence: `message` and `delay` are ignored and the delegate
    // is told before this call returns.
    if (m_error) {
        if (m_overlay) m_overlay->hide();
        closeOverlayAndNotify(finish);
        return;
    }
    const std::weak_ptr<CRBriefingWorkflow> weak = weak_from_this();
    if (m_overlay) {
        std::function<void()> confirmed;
        if (confirmButtonEnabled) {
            confirmed = [weak, finish] {
                if (auto self = weak.lock()) self->closeOverlayAndNotify(finish);
            };
        }
        m_overlay->showFinal(message, confirmButtonEnabled, std::move(confirmed));
    }
    // Scheduled even without an overlay, so the delegate still hears after the delay.
    m_closeTimer = base::performAfter(base::Duration(delay), [weak, finish] {
        if (auto self = weak.lock()) self->closeOverlayAndNotify(finish);
    });
}

void CRBriefingWorkflow::closeOverlayAndNotify(std::uint64_t finish) {
    // A later start, cancel or finish has taken over, or this finish has
    // already told the delegate (the "OK" and the delay race).
    if (finish != m_finish) return;
    // Raised before the delegate is told, so the competing callback falls out above. If the finish
    // was number 2, the "OK" tap moves it to 3 and a delayed close still carrying 2 returns early.
    ++m_finish;
    m_closeTimer.reset();
    if (m_overlay) m_overlay->hide();
    // The delegate may drop its last reference to this workflow.
    const auto keep = shared_from_this();
    if (auto delegate = m_delegate.lock()) delegate->didFinishWithError(m_error);
}

} // namespace corvane

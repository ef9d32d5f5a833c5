/*
 * Queues the hand-over's yes/no questions and presents them one at a time as alerts on the
 * window's root screen. Asking, withdrawing, answering and the retry timer lead to pump, which
 * presents the front of the queue or looks again later. While m_open is true, the question on
 * screen is still the front element of m_waiting, and its serial ties the alert's buttons to it.
 * The button and timer callbacks hold weak references, so a pending alert does not keep this
 * object alive.
 */
#include "transfer/handover/CRHandoverAlertPrompts.h"

#include "base/Timer.h"
#include "ui/AlertController.h"
#include "ui/ViewController.h"
#include "ui/Window.h"

namespace corvane {

std::shared_ptr<CRHandoverAlertPrompts> CRHandoverAlertPrompts::make(std::function<std::shared_ptr<ui::Window>()> window) {
    return std::shared_ptr<CRHandoverAlertPrompts>(new CRHandoverAlertPrompts(std::move(window)));
}

CRHandoverAlertPrompts::CRHandoverAlertPrompts(std::function<std::shared_ptr<ui::Window>()> window)
    : m_window(std::move(window)) {}

CRHandoverAlertPrompts::~CRHandoverAlertPrompts() = default;

void CRHandoverAlertPrompts::askToHandOver(const std::string& title, const std::string& message,
                                           const std::string& acceptTitle, const std::string& refuseTitle,
                                           std::function<void(bool)> answer) {
    askToHandOverTagged({}, title, message, acceptTitle, refuseTitle, std::move(answer));
}

void CRHandoverAlertPrompts::askToHandOverTagged(const std::string& tag, const std::string& title,
                                                 const std::string& message, const std::string& acceptTitle,
                                                 const std::string& refuseTitle, std::function<void(bool)> answer) {
    m_sequence.check();
    m_waiting.push_back(Question{tag, title, message, acceptTitle, refuseTitle, std::move(answer), ++m_serial});
    pump();
}

void CRHandoverAlertPrompts::withdrawQuestion(const std::string& tag) {
    m_sequence.check();
    if (tag.empty()) return;
    const bool shownGoes = m_open && !m_waiting.empty() && m_waiting.front().tag == tag;
    // While an alert is up the loop starts at index 1, because the front question needs its alert
    // dismissed as well. With A showing and B, A behind it, withdrawing A leaves A, B here, and
    // the steps below remove the first A. The answers of withdrawn questions are dropped without
    // being called.
    for (auto it = m_waiting.begin() + (m_open ? 1 : 0); it != m_waiting.end();)
        it = it->tag == tag ? m_waiting.erase(it) : it + 1;
    if (!shownGoes) return;
    m_waiting.pop_front();
    m_open = false;
    // Only the question's own alert goes, and only while it is presented.
    if (auto shown = std::move(m_shown); shown && shown->presentingViewController()) shown->dismissViewController(false);
    pump();
}

void CRHandoverAlertPrompts::pump() {
    if (m_open || m_waiting.empty()) return;
    // A new question can arrive while a retry is pending; dropping the old timer keeps it to one.
    m_retry.reset();
    auto window = m_window ? m_window() : nullptr;
    ui::ViewController* root = window ? window->rootViewController().get() : nullptr;
    const std::weak_ptr<CRHandoverAlertPrompts> weak = weak_from_this();
    if (!root || root->presentedViewController()) {
        // The screen is busy: ask again later, dismissing nothing.
        m_retry = base::performAfter(base::Duration(kRetrySeconds), [weak] {
            if (auto self = weak.lock()) self->pump();
        });
        return;
    }
    const Question& question = m_waiting.front();
    const std::uint64_t serial = question.serial;
    auto alert = ui::AlertController::make(question.title, question.message, ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::make(question.refuseTitle, ui::AlertActionStyle::Cancel, [weak, serial](ui::AlertAction&) {
        if (auto self = weak.lock()) self->answered(serial, false);
    }));
    auto accept = ui::AlertAction::make(question.acceptTitle, ui::AlertActionStyle::Default, [weak, serial](ui::AlertAction&) {
        if (auto self = weak.lock()) self->answered(serial, true);
    });
    alert->addAction(accept);
    alert->setPreferredAction(accept);
    m_open = true;
    m_shown = alert;
    root->presentViewController(alert, true);
}

void CRHandoverAlertPrompts::answered(std::uint64_t serial, bool handOver) {
    // An alert can answer after its question has gone. With question 3 withdrawn and 4 now in
    // front, an answer for 3 is ignored instead of settling 4.
    if (!m_open || m_waiting.empty() || m_waiting.front().serial != serial) return;
    m_shown.reset();
    // The question leaves the queue before its callback runs, since the callback may ask or
    // withdraw questions and so change m_waiting. If that already opened an alert, the pump below
    // returns at once.
    auto answer = std::move(m_waiting.front().answer);
    m_waiting.pop_front();
    m_open = false;
    if (answer) answer(handOver);
    pump();
}

} // namespace corvane

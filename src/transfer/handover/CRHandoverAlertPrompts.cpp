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
    m_sequence.check();
    m_waiting.push_back(Question{title, message, acceptTitle, refuseTitle, std::move(answer)});
    pump();
}

void CRHandoverAlertPrompts::pump() {
    if (m_open || m_waiting.empty()) return;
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
    auto alert = ui::AlertController::make(question.title, question.message, ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::make(question.refuseTitle, ui::AlertActionStyle::Cancel, [weak](ui::AlertAction&) {
        if (auto self = weak.lock()) self->answered(false);
    }));
    auto accept = ui::AlertAction::make(question.acceptTitle, ui::AlertActionStyle::Default, [weak](ui::AlertAction&) {
        if (auto self = weak.lock()) self->answered(true);
    });
    alert->addAction(accept);
    alert->setPreferredAction(accept);
    m_open = true;
    root->presentViewController(alert, true);
}

void CRHandoverAlertPrompts::answered(bool handOver) {
    if (!m_open || m_waiting.empty()) return;
    auto answer = std::move(m_waiting.front().answer);
    m_waiting.pop_front();
    m_open = false;
    if (answer) answer(handOver);
    pump();
}

} // namespace corvane

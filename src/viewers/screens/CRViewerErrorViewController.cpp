/*
 * Keeps the message and reason from construction and turns them into labels once the view loads,
 * the message first.
 */
#include "viewers/screens/CRViewerErrorViewController.h"

#include "ui/Label.h"

namespace corvane {

CRViewerErrorViewController::CRViewerErrorViewController(std::string title, std::string message, std::string reason)
    : m_message(std::move(message)), m_reason(std::move(reason)) {
    setTitle(std::move(title));
}

void CRViewerErrorViewController::viewDidLoad() {
    view()->setAccessibilityIdentifier("viewer.error");
    auto message = std::make_shared<ui::Label>(m_message);
    message->setNumberOfLines(0);
    message->setAccessibilityIdentifier("viewer.error.message");
    view()->addSubview(message);
    // The reason is empty by default; no label is added then, so "viewer.error.reason" exists only
    // when there is a reason to show.
    if (!m_reason.empty()) {
        auto reason = std::make_shared<ui::Label>(m_reason);
        reason->setNumberOfLines(0);
        reason->setAccessibilityIdentifier("viewer.error.reason");
        view()->addSubview(reason);
    }
}

} // namespace corvane

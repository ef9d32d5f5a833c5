/*
 * Gives the window to one overlay at a time and keeps the others in a first-come queue. An overlay
 * enters through requestTurn and goes through leave, which hands the turn on. The host holds plain
 * pointers and owns no overlay, so an overlay must leave before it is destroyed; its destructor
 * sees to that through hide.
 */
#include "transfer/handover/CRWorkflowOverlayHost.h"

#include <algorithm>

#include "transfer/handover/CRWorkflowOverlayView.h"
#include "ui/Window.h"

namespace corvane {

std::shared_ptr<CRWorkflowOverlayHost> CRWorkflowOverlayHost::make(std::function<std::shared_ptr<ui::Window>()> window) {
    return std::shared_ptr<CRWorkflowOverlayHost>(new CRWorkflowOverlayHost(std::move(window)));
}

CRBriefingWorkflowOverlayFactory CRWorkflowOverlayHost::factory() {
    std::weak_ptr<CRWorkflowOverlayHost> weak = weak_from_this();
    return [weak]() -> std::unique_ptr<CRBriefingWorkflowOverlay> { return std::make_unique<CRWorkflowOverlayView>(weak); };
}

void CRWorkflowOverlayHost::requestTurn(CRWorkflowOverlayView& overlay) {
    m_sequence.check();
    // A repeated show keeps the overlay's place instead of queueing it twice.
    if (m_current == &overlay || std::find(m_waiting.begin(), m_waiting.end(), &overlay) != m_waiting.end()) return;
    m_waiting.push_back(&overlay);
    if (!m_current) showNext();
}

void CRWorkflowOverlayHost::leave(CRWorkflowOverlayView& overlay) {
    m_sequence.check();
    m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), &overlay), m_waiting.end());
    if (m_current != &overlay) return;
    overlay.takeDown();
    // Cleared before showNext, which returns early on an empty queue and would otherwise leave the
    // departed overlay as current.
    m_current = nullptr;
    showNext();
}

void CRWorkflowOverlayHost::showNext() {
    if (m_waiting.empty()) return;
    m_current = m_waiting.front();
    m_waiting.pop_front();
    // Without a window the overlay still holds the turn, so later ones stay queued until it
    // leaves.
    if (auto window = m_window ? m_window() : nullptr) m_current->layOver(*window);
}

} // namespace corvane

#pragma once

#include <deque>
#include <functional>
#include <memory>

#include "base/SequenceChecker.h"
#include "transfer/handover/CRBriefingWorkflowOverlay.h"

namespace ui {
class Window;
}

namespace corvane {

class CRWorkflowOverlayView;

// Lays the hand-over overlays over a window, one at a time: an overlay shown
// while another is up waits its turn and comes when the earlier one goes.
// It covers whatever the window shows without dismissing anything the root
// screen presents. Main thread only.
class CRWorkflowOverlayHost : public std::enable_shared_from_this<CRWorkflowOverlayHost> {
public:
    // `window` is asked at each showing (none: the overlay waits unseen).
    static std::shared_ptr<CRWorkflowOverlayHost> make(std::function<std::shared_ptr<ui::Window>()> window);
    // Overlays that take their turns on this host.
    CRBriefingWorkflowOverlayFactory factory();

    // The overlay on screen now, if any (tests, screens).
    CRWorkflowOverlayView* current() const { return m_current; }
    std::size_t waiting() const { return m_waiting.size(); }

private:
    friend class CRWorkflowOverlayView;
    explicit CRWorkflowOverlayHost(std::function<std::shared_ptr<ui::Window>()> window) : m_window(std::move(window)) {}
    void requestTurn(CRWorkflowOverlayView& overlay);
    void leave(CRWorkflowOverlayView& overlay);
    void showNext();

    std::function<std::shared_ptr<ui::Window>()> m_window;
    CRWorkflowOverlayView* m_current = nullptr;
    std::deque<CRWorkflowOverlayView*> m_waiting;
    base::SequenceChecker m_sequence{"CRWorkflowOverlayHost"};
};

} // namespace corvane

#pragma once

#include <functional>
#include <memory>
#include <string>

namespace corvane {

// What a hand-over shows the crew while it runs: a full-screen progress
// overlay with a text, which at the end shows the final message, with or
// without an "OK" button. Implemented over the screens (CRWorkflowOverlayHost)
// and by tests in code. Main thread only.
class CRBriefingWorkflowOverlay {
public:
    virtual ~CRBriefingWorkflowOverlay() = default;
    // Lays the overlay over the screen with a spinner and the text.
    virtual void show(const std::string& text) = 0;
    virtual void setText(const std::string& text) = 0;
    // The spinner goes and the text becomes the final message; with
    // `confirmButton` an "OK" button runs `confirmed` (at most once).
    virtual void showFinal(const std::string& text, bool confirmButton, std::function<void()> confirmed) = 0;
    // Takes the overlay away; harmless when it is not shown.
    virtual void hide() = 0;
};

// Makes the overlay of one run of a workflow.
using CRBriefingWorkflowOverlayFactory = std::function<std::unique_ptr<CRBriefingWorkflowOverlay>()>;

} // namespace corvane

#pragma once

#include "app/ui/CRCustomSplitViewController.h"

namespace corvane {

class BriefingDocument;

// Wraps an open briefing's detail (the summary or a section's viewer) in the
// details pane, so that the viewer can push screens of its own there; a
// document chosen elsewhere goes on to the viewer it wraps.
class CRBriefingSplitViewNavigationController : public CRCustomSplitViewNavigationController {
public:
    using CRCustomSplitViewNavigationController::CRCustomSplitViewNavigationController;
    const char* typeName() const override { return "CRBriefingSplitViewNavigationController"; }

    void openBriefingDocument(const BriefingDocument& document);
};

} // namespace corvane

/*
 * Passes a chosen document on to the viewer at the bottom of the stack, even with other screens
 * pushed above it; an empty stack, or a root that is no such viewer, ignores it.
 */
#include "briefings/open/CRBriefingSplitViewNavigationController.h"

#include "briefings/web/SubstitutableDetailViewController.h"

namespace corvane {

void CRBriefingSplitViewNavigationController::openBriefingDocument(const BriefingDocument& document) {
    const auto& stack = viewControllers();
    if (stack.empty()) return;
    if (auto* detail = dynamic_cast<SubstitutableDetailViewController*>(stack.front().get()))
        detail->openBriefingDocument(document);
}

} // namespace corvane

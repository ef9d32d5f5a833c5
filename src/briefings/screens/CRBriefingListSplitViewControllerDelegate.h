#pragma once

#include <memory>

namespace ui {
class ViewController;
}

namespace corvane {

// What the briefing list asks of the tab's root screen: show an open
// briefing's split view or a briefing's update history over the list.
class CRBriefingListSplitViewControllerDelegate {
public:
    virtual ~CRBriefingListSplitViewControllerDelegate() = default;
    virtual void openWithBriefingSplitViewController(const std::shared_ptr<ui::ViewController>& controller) = 0;
    virtual void openWithBriefingUpdatesViewController(const std::shared_ptr<ui::ViewController>& controller) = 0;
};

} // namespace corvane

#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "store/ObjectID.h"
#include "ui/ViewController.h"

namespace store {
class ManagedObjectContext;
}
namespace ui {
class BarButtonItem;
}

namespace corvane {

// The buttons a briefing's detail page puts in its bar: maximise or
// restore the detail, open the active briefing (only while another briefing
// is active) and the brightness popover. The page holds it as a child, so
// that the popover it presents stands over the page. Main thread.
class BriefingDetailToolbarViewController : public ui::ViewController {
public:
    // What the buttons do. A button whose action is missing is left out of
    // the bar rather than shown doing nothing.
    struct Actions {
        // The brightness popover's screen, made anew for each opening.
        std::function<std::shared_ptr<ui::ViewController>()> brightnessPopover;
        // Maximises the detail or restores it; answers whether it is maximised now.
        std::function<bool()> toggleMaximized;
        // Opens the briefing that is active now.
        std::function<void()> openActiveBriefing;
    };

    static std::shared_ptr<BriefingDetailToolbarViewController> create(
        std::shared_ptr<store::ManagedObjectContext> mainContext, store::ObjectID briefing, Actions actions);
    const char* typeName() const override { return "BriefingDetailToolbarViewController"; }

    std::vector<std::shared_ptr<ui::BarButtonItem>> leftBarButtonItems() const;
    std::vector<std::shared_ptr<ui::BarButtonItem>> rightBarButtonItems() const;
    // "ScaleDown" while maximised, "Maximize" otherwise.
    void changeMaximizeButtonWithState(bool maximized);
    // Closes what this toolbar shows, then opens the brightness popover at `item`.
    void showBrightnessPopoverAction(const std::shared_ptr<ui::BarButtonItem>& item);
    void dismissPopovers();

    const std::shared_ptr<ui::BarButtonItem>& maximizeMinimizeButton() const { return m_maximizeMinimizeButton; }
    const std::shared_ptr<ui::BarButtonItem>& activeBriefingButton() const { return m_activeBriefingButton; }
    const std::shared_ptr<ui::BarButtonItem>& brightnessButton() const { return m_brightnessButton; }

private:
    BriefingDetailToolbarViewController(std::shared_ptr<store::ManagedObjectContext> mainContext,
                                        store::ObjectID briefing, Actions actions);

    std::shared_ptr<store::ManagedObjectContext> m_mainContext;
    store::ObjectID m_briefing;
    Actions m_actions;
    std::shared_ptr<ui::BarButtonItem> m_maximizeMinimizeButton, m_activeBriefingButton, m_brightnessButton;
};

} // namespace corvane

#pragma once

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
// is active) and the brightness.
class BriefingDetailToolbarViewController : public ui::ViewController {
public:
    BriefingDetailToolbarViewController(std::shared_ptr<store::ManagedObjectContext> mainContext,
                                        store::ObjectID briefing);
    const char* typeName() const override { return "BriefingDetailToolbarViewController"; }

    std::vector<std::shared_ptr<ui::BarButtonItem>> leftBarButtonItems() const;
    std::vector<std::shared_ptr<ui::BarButtonItem>> rightBarButtonItems() const;
    // "ScaleDown" while maximised, "Maximize" otherwise.
    void changeMaximizeButtonWithState(bool maximized);

    const std::shared_ptr<ui::BarButtonItem>& maximizeMinimizeButton() const { return m_maximizeMinimizeButton; }
    const std::shared_ptr<ui::BarButtonItem>& activeBriefingButton() const { return m_activeBriefingButton; }

private:
    std::shared_ptr<store::ManagedObjectContext> m_mainContext;
    store::ObjectID m_briefing;
    std::shared_ptr<ui::BarButtonItem> m_maximizeMinimizeButton, m_activeBriefingButton, m_brightnessButton;
};

} // namespace corvane

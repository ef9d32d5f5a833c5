#pragma once

#include <memory>
#include <vector>

#include "ui/Rect.h"
#include "ui/ViewController.h"

namespace ui {

enum class SplitDisplayMode { Automatic, SecondaryOnly, OneBesideSecondary, OneOverSecondary };

// A primary and a secondary screen side by side; collapsed, only the primary
// shows. It collapses in a compact-width environment and expands again in a
// regular one.
class SplitViewController : public ViewController {
public:
    const char* typeName() const override { return "SplitViewController"; }

    std::shared_ptr<ViewController> primary() const { return m_primary; }
    std::shared_ptr<ViewController> secondary() const { return m_secondary; }
    void setViewControllers(std::shared_ptr<ViewController> primary, std::shared_ptr<ViewController> secondary);
    // Replaces the secondary screen.
    void showDetailViewController(std::shared_ptr<ViewController> controller);

    bool isCollapsed() const { return m_collapsed; }
    void setCollapsed(bool collapsed);
    SplitDisplayMode preferredDisplayMode() const { return m_displayMode; }
    // SecondaryOnly hides the primary column of two side by side; a
    // collapsed split shows its primary screen whatever the mode.
    void setPreferredDisplayMode(SplitDisplayMode mode);
    double preferredPrimaryColumnWidth() const { return m_primaryWidth; }
    void setPreferredPrimaryColumnWidth(double width);

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void traitCollectionDidChange(const TraitCollection& previous) override;

private:
    void place(const std::shared_ptr<ViewController>& vc, bool show, Rect frame);
    void layoutColumns();
    std::shared_ptr<ViewController> m_primary, m_secondary;
    bool m_collapsed = false;
    SplitDisplayMode m_displayMode = SplitDisplayMode::Automatic;
    double m_primaryWidth = 320;
};

} // namespace ui

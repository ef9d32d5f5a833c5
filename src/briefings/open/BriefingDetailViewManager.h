#pragma once

#include <memory>
#include <string>

namespace ui {
class BarButtonItem;
class ViewController;
} // namespace ui

namespace corvane {

class CRBriefingSplitViewController;

// Holds what an open briefing's split view shows as its detail, with the
// button that reveals the contents beside it: a plain holder, filled by
// whoever keeps one.
class BriefingDetailViewManager {
public:
    const std::shared_ptr<CRBriefingSplitViewController>& splitViewController() const { return m_splitViewController; }
    void setSplitViewController(std::shared_ptr<CRBriefingSplitViewController> split) {
        m_splitViewController = std::move(split);
    }
    // A view controller that is one of the briefing's detail pages.
    const std::shared_ptr<ui::ViewController>& detailViewController() const { return m_detailViewController; }
    void setDetailViewController(std::shared_ptr<ui::ViewController> detail) {
        m_detailViewController = std::move(detail);
    }
    const std::shared_ptr<ui::BarButtonItem>& navigationPaneButtonItem() const { return m_navigationPaneButtonItem; }
    void setNavigationPaneButtonItem(std::shared_ptr<ui::BarButtonItem> item) {
        m_navigationPaneButtonItem = std::move(item);
    }

    // The holder, then "splitViewController:" and "detailViewController:"
    // with what it holds ("(null)" for nothing), joined by single blanks.
    std::string description() const;

private:
    std::shared_ptr<CRBriefingSplitViewController> m_splitViewController;
    std::shared_ptr<ui::ViewController> m_detailViewController;
    std::shared_ptr<ui::BarButtonItem> m_navigationPaneButtonItem;
};

} // namespace corvane

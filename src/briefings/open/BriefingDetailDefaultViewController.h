#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/ObserverToken.h"
#include "briefings/web/SubstitutableDetailViewController.h"
#include "store/ObjectID.h"
#include "ui/ViewController.h"

namespace store {
class ManagedObjectContext;
}
namespace ui {
class BarButtonItem;
class Label;
} // namespace ui

namespace corvane {

class CRThemeManager;

class BriefingDetailToolbarViewController;

// What a section shows whose viewer kind is neither "Web" nor "PDF": a
// page that names the section and shows its document in the viewer handed
// to it (a child that fills the page), or says it has no viewer here, with
// the detail toolbar's buttons in its bar: maximise (in two columns only),
// the active briefing, the brightness. The toolbar is its child, so that the
// brightness popover stands over this page.
class BriefingDetailDefaultViewController : public ui::ViewController, public SubstitutableDetailViewController {
public:
    BriefingDetailDefaultViewController(std::shared_ptr<store::ManagedObjectContext> mainContext,
                                        std::shared_ptr<CRThemeManager> themeManager);
    ~BriefingDetailDefaultViewController() override;
    const char* typeName() const override { return "BriefingDetailDefaultViewController"; }

    store::ManagedObject* briefingDetail() const override;
    void setBriefingDetail(store::ManagedObject* detail) override;
    const std::optional<std::string>& searchTerm() const override { return m_searchTerm; }
    void setSearchTerm(std::optional<std::string> term) override { m_searchTerm = std::move(term); }
    void openBriefingDocument(const BriefingDocument&) override {}

    // The button that shows the contents, after the toolbar's own left items.
    void setNavigationPaneBarButtonItem(std::shared_ptr<ui::BarButtonItem> item);
    void setBriefingDetailToolbarViewController(std::shared_ptr<BriefingDetailToolbarViewController> toolbar);
    // The viewer of the section's document; none: the page says there is none.
    void setDocumentViewController(std::shared_ptr<ui::ViewController> viewer);
    const std::shared_ptr<ui::ViewController>& documentViewController() const { return m_document; }
    const std::shared_ptr<BriefingDetailToolbarViewController>& briefingDetailToolbarViewController() const {
        return m_toolbar;
    }
    // Hides the contents beside this page or shows them again; answers
    // whether the page stands alone now. Nothing in one column.
    bool toggleMaximized();

    void configureView();
    void updateColorScheme();
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillLayoutSubviews() override;

private:
    void placeDocumentView();

    // The toolbar's left items and the pane button on the left, its right items on the right.
    void configureBarButtons();

    std::shared_ptr<store::ManagedObjectContext> m_mainContext;
    store::ObjectID m_detail;
    std::optional<std::string> m_searchTerm;
    std::shared_ptr<ui::BarButtonItem> m_navigationPaneBarButtonItem;
    std::shared_ptr<BriefingDetailToolbarViewController> m_toolbar;
    std::shared_ptr<ui::Label> m_defaultLabel;
    std::shared_ptr<ui::ViewController> m_document;
    base::ObserverToken m_themeObserver;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane

/*
 * Declares a page controller that is the data source and delegate of its own table and also
 * answers the long press of a cell and the closing of a context menu. What it shows is held as
 * store IDs, one for the document and an ordered list for its versions, while its accessors hand
 * out model pointers. The section count is fixed, and the row count is asked for per section. The
 * two outside delegates are held weakly, so the page does not keep them alive.
 */
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "app/ui/CRContextMenu.h"
#include "app/ui/CRTableViewCell.h"
#include "base/ObserverToken.h"
#include "documents/screens/CRDocumentScreenServices.h"
#include "documents/screens/CRDocumentViewControllerDelegate.h"
#include "store/ObjectID.h"
#include "ui/Image.h"
#include "ui/TableView.h"
#include "ui/ViewController.h"

namespace corvane {

// Declaring the names is enough here because both types are used only through shared_ptr, which
// can be held and destroyed while its target type is incomplete.
class CRContextMenuController;
class CRContextMenuDetailVersionHandler;

// The detail page of one document: the document's own row under its path,
// then every version, newest first, under a header counting the revisions.
// Tapping a downloaded version opens it through the split view; a long press
// on a version offers its context menu.
class DetailDocumentViewController : public ui::ViewController,
                                     public ui::TableViewDataSource,
                                     public ui::TableViewDelegate,
                                     public CRTableViewCellDelegate,
                                     public CRContextMenuDefaultHandlerDelegate {
public:
    explicit DetailDocumentViewController(CRDocumentScreenServices services);
    const char* typeName() const override { return "DetailDocumentViewController"; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    Document* document() const;
    void setDocument(Document* document);
    DocumentVersion* getVersionAtIndex(std::size_t index) const;
    // Counts the cached ID list without asking the store, so the number changes only when that
    // list does.
    std::size_t numberOfVersions() const { return m_sortedVersions.size(); }
    const std::optional<ui::Image>& documentIcon() const { return m_documentIcon; }
    void setDocumentIcon(std::optional<ui::Image> icon) { m_documentIcon = std::move(icon); }
    DocumentVersion* selectedVersion() const;

    // Takes a shared pointer but stores a weak one: the caller must keep the delegate alive
    // itself.
    void setDelegate(const std::shared_ptr<DetailDocumentViewControllerDelegate>& d) { m_delegate = d; }
    void setDocumentViewControllerDelegate(const std::shared_ptr<CRDocumentViewControllerDelegate>& d) {
        m_documentDelegate = d;
    }

    int numberOfSectionsInTableView(ui::TableView&) override { return 2; }
    int tableViewNumberOfRowsInSection(ui::TableView& table, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
    // The section titles, drawn by the page's own header views.
    std::optional<std::string> headerTitleForSection(int section) const;
    std::shared_ptr<ui::View> tableViewViewForHeaderInSection(ui::TableView& table, int section) override;
    std::optional<double> tableViewHeightForHeaderInSection(ui::TableView&, int) override { return 30; }
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return false; }
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;

    void executeLongPressForCell(CRTableViewCell& cell) override;
    void didCloseContextMenu(CRContextMenu& menu) override;
    void updateColorScheme();

    // Precondition: the table exists. m_table starts out null and is dereferenced directly.
    ui::TableView& tableView() { return *m_table; }
    const std::shared_ptr<CRContextMenuController>& contextMenuDocument() const { return m_contextMenu; }

private:
    void openVersion(DocumentVersion& version, ui::IndexPath ip);

    CRDocumentScreenServices m_services;
    std::shared_ptr<ui::TableView> m_table;
    // An ID instead of a pointer, so nothing here dangles when the object leaves the store.
    std::optional<store::ObjectID> m_document;
    std::vector<store::ObjectID> m_sortedVersions;
    std::optional<store::ObjectID> m_selectedVersion;
    std::optional<ui::Image> m_documentIcon;
    std::weak_ptr<DetailDocumentViewControllerDelegate> m_delegate;
    std::weak_ptr<CRDocumentViewControllerDelegate> m_documentDelegate;
    std::shared_ptr<CRContextMenuController> m_contextMenu;
    std::shared_ptr<CRContextMenuDetailVersionHandler> m_contextMenuHandler;
    // A member, so that the token lives as long as the controller does.
    base::ObserverToken m_themeObserver;
};

} // namespace corvane

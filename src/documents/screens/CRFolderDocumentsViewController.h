#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "base/ObserverToken.h"
#include "documents/screens/CRDocumentScreenServices.h"
#include "documents/screens/CRDocumentViewControllerDelegate.h"
#include "documents/screens/DocumentViewCell.h"
#include "store/ObjectID.h"
#include "ui/TableView.h"
#include "ui/ViewController.h"

namespace corvane {

class CRDocumentManager;

// The details pane's list of the active folder's visible documents, by
// display name, one document row each: a tap shows the document's detail
// page, the confirm button asks for the read confirmation. It stands in for
// the document browser's grid where the app supplies none.
class CRFolderDocumentsViewController : public ui::ViewController,
                                        public ui::TableViewDataSource,
                                        public ui::TableViewDelegate,
                                        public DocumentViewCellDelegate {
public:
    CRFolderDocumentsViewController(CRDocumentScreenServices services, std::shared_ptr<CRDocumentManager> manager);
    const char* typeName() const override { return "CRFolderDocumentsViewController"; }

    void loadView() override;
    void viewDidLoad() override;
    void setDocumentViewControllerDelegate(const std::shared_ptr<CRDocumentViewControllerDelegate>& d) { m_delegate = d; }

    void reloadDocuments();
    std::size_t numberOfDocuments() const { return m_documents.size(); }
    Document* documentAtIndex(std::size_t index) const;

    int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return static_cast<int>(m_documents.size()); }
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return false; }
    std::optional<double> tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 88; }
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
    void executeConfirmation(DocumentViewCell& cell) override;

    ui::TableView& tableView() { return *m_table; }

private:
    CRDocumentScreenServices m_services;
    std::shared_ptr<CRDocumentManager> m_manager;
    std::shared_ptr<ui::TableView> m_table;
    std::vector<store::ObjectID> m_documents;
    std::weak_ptr<CRDocumentViewControllerDelegate> m_delegate;
    base::ObserverToken m_folderObserver, m_structureObserver, m_confirmObserver;
};

} // namespace corvane

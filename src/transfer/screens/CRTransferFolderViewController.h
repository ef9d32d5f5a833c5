#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ObserverToken.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/ViewController.h"

namespace ui {
class BarButtonItem;
class TableView;
} // namespace ui

namespace corvane {

class CRThemeManager;

class CRFolderManager;
class CRFolderTransfer;

// The folder tree of the transfer area: the Documents folder and every
// folder below it as indented rows, each with its counts of files and
// folders; the active folder's row is selected. Tapping a row makes its
// folder the active one, so the file list shows its files. The rows follow
// the folder manager's re-reads and the active folder. Main thread only.
class CRTransferFolderViewController : public ui::ViewController,
                                       public ui::TableViewDataSource,
                                       public ui::TableViewDelegate {
public:
    struct Row {
        std::string folderID;
        std::string name;
        std::string counts;
        // "Documents/Manuals": names the row's view.
        std::string relativePath;
        unsigned depth = 0;
    };

    CRTransferFolderViewController(std::shared_ptr<CRFolderManager> folderManager,
                                   std::shared_ptr<CRThemeManager> themeManager,
                                   std::string identifier = "transfer.folders");
    ~CRTransferFolderViewController() override;
    const char* typeName() const override { return "CRTransferFolderViewController"; }

    const std::shared_ptr<CRFolderManager>& folderManager() const { return m_folderManager; }
    const std::vector<Row>& rows() const { return m_rows; }
    const std::shared_ptr<ui::TableView>& tableView() const { return m_table; }
    // Rebuilds the rows from the manager's tree.
    void reloadFolders();
    // Told after each row the crew tap, the active folder's too.
    void setFolderChosenHandler(std::function<void()> handler) { m_folderChosen = std::move(handler); }
    // The split view's button that brings the files back (a phone's one
    // column), shown on the right; null: none.
    void setHideContentsButton(std::shared_ptr<ui::BarButtonItem> button);

    void viewDidLoad() override;
    void applyTheme();
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return false; }
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 55; }

    // "3 files, 1 folder" over the whole subtree.
    static std::string countsText(const CRFolderTransfer& folder);

private:
    void selectActiveRow();

    std::shared_ptr<CRFolderManager> m_folderManager;
    std::string m_identifier;
    std::vector<Row> m_rows;
    std::shared_ptr<ui::TableView> m_table;
    std::function<void()> m_folderChosen;
    base::ObserverToken m_activeObserver, m_modifiedObserver, m_themeObserver;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane

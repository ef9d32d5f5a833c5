#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/ui/CRSortPopUpViewController.h"
#include "base/ObserverToken.h"
#include "transfer/model/CRFileItem.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/ViewController.h"

namespace ui {
class BarButtonItem;
class TableView;
} // namespace ui

namespace corvane {

class CRDeviceLinks;
class CRThemeManager;

class CRFolderManager;
class CRTransferSortController;
class CRTransferFilterViewController;

// What the file list asks of the screen that hosts it (the transfer split view).
class TransferViewControllerDelegate {
public:
    virtual ~TransferViewControllerDelegate() = default;
    virtual void didSelectFileItem(const CRFileItem& item) = 0;
    virtual void deleteFileItems(const std::vector<const CRFileItem*>& items) = 0;
    virtual void copyFileItems(const std::vector<const CRFileItem*>& items) = 0;
    virtual void moveFileItems(const std::vector<const CRFileItem*>& items) = 0;
    // "Export file": the file leaves the area, saved where the crew choose.
    virtual void exportFileItem(const CRFileItem&) {}
    virtual void didStartEditing() {}
    virtual void didFinishEditing() {}
};

// The files of the active folder of the transfer area: a table with a header
// that counts them and names the sort order, the sort sheet, a multi-select
// mode for deleting (after a question), copying and moving, and per row the
// swipe actions and the context menu. It reads the disk itself each time the
// folder manager re-reads a folder or the active folder changes, so a file
// that lands in the folder shows as soon as the watcher reports it.
// Main thread only.
class TransferViewController : public ui::ViewController,
                               public ui::TableViewDataSource,
                               public ui::TableViewDelegate,
                               public CRSortObserver {
public:
    TransferViewController(std::shared_ptr<CRFolderManager> folderManager,
                           std::shared_ptr<CRTransferSortController> sortController,
                           std::shared_ptr<CRThemeManager> themeManager);
    ~TransferViewController() override;
    const char* typeName() const override { return "TransferViewController"; }

    void setTransferDelegate(std::weak_ptr<TransferViewControllerDelegate> delegate) {
        m_delegate = std::move(delegate);
    }
    const std::vector<std::unique_ptr<CRFileItem>>& documentFileItems() const { return m_items; }
    // The links a row's "Transfer to other Device" sends through; none: no such entry.
    void setDeviceLinks(std::shared_ptr<CRDeviceLinks> links) { m_deviceLinks = std::move(links); }
    // Sends the file at `path` to the connected device with the module
    // "transfer"; a failure is told in an alert. Nothing without a connection.
    void transferFileToOtherDevice(const std::string& path, const std::string& name);
    // Whether a row's menu offers "Export file" (the operator's choice).
    void setExportEnabled(bool enabled) { m_exportEnabled = enabled; }
    // The split view's button that brings the folders back (a phone's one
    // column), shown on the left outside editing; null: none.
    void setContentsButton(std::shared_ptr<ui::BarButtonItem> button);
    const std::shared_ptr<ui::TableView>& tableView() const { return m_table; }
    // What a file's row is known by: "transfer.file." and the file's path in
    // the area ("transfer.file.Manuals/Guide.zip").
    std::string rowIdentifier(const CRFileItem& item) const;
    std::string headerTitle() const;

    // Re-reads the active folder's files and redraws (ends editing first).
    void directoryDidChange();
    void sortDidChange(const std::string& column, int order);
    // "Filters": the sort sheet over the list, the list its observer.
    std::shared_ptr<CRTransferFilterViewController> filterAction();
    void sortDidChangeSortOrderViewColumn(const std::string& sortColumn, std::uint64_t sortOrder,
                                          const std::string& viewColumn) override;

    void startEditing();
    void stopEditing();
    bool isEditing() const;
    std::vector<const CRFileItem*> selectedFileItems() const;
    // The toolbar's delete: asks first, naming the count.
    void confirmDeleteSelected();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void applyTheme();

    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, int section) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return true; }
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) override;
    void tableViewDidDeselectRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) override;
    std::shared_ptr<ui::SwipeActionsConfiguration> tableViewTrailingSwipeActionsConfigurationForRowAtIndexPath(
        ui::TableView&, ui::IndexPath indexPath) override;
    std::shared_ptr<ui::ContextMenuConfiguration> tableViewContextMenuConfigurationForRowAtIndexPath(
        ui::TableView&, ui::IndexPath indexPath) override;

private:
    const CRFileItem* itemAt(ui::IndexPath indexPath) const;
    void updateBarButtons();
    std::shared_ptr<TransferViewController> self();

    std::shared_ptr<CRFolderManager> m_folderManager;
    std::shared_ptr<CRTransferSortController> m_sortController;
    std::weak_ptr<TransferViewControllerDelegate> m_delegate;
    std::vector<std::unique_ptr<CRFileItem>> m_items;
    std::shared_ptr<ui::TableView> m_table;
    std::shared_ptr<ui::BarButtonItem> m_editButton, m_filterButton, m_cancelButton, m_deleteButton, m_moveButton;
    std::shared_ptr<ui::BarButtonItem> m_contentsButton;
    base::ObserverToken m_activeObserver, m_modifiedObserver, m_themeObserver;
    bool m_exportEnabled = false;
    std::shared_ptr<CRDeviceLinks> m_deviceLinks;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transfer/picker/CRTransferAreaListing.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/ViewController.h"

namespace ui {
class BarButtonItem;
class TableView;
} // namespace ui

namespace corvane {

class CRThemeManager;

// The chooser of one file of the transfer area (a form page asks for one):
// the folder's folders, each with its counts, and files; a folder opens in a
// picker of its own pushed over this one (with a back button), a file is
// chosen and "Select" hands its path (relative to the transfer area) to the
// selection handler, the close button hands it "". Either way the picker
// closes, and the handler runs once only, whichever picker of the stack ends
// it. A chosen path is handed on only while it names a place inside the
// area. Main thread.
class CRFilePickerViewController : public ui::ViewController,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate {
public:
    using SelectionHandler = std::function<void(std::string chosen)>;

    // The list takes the colours of `themeManager`'s current theme (none: the platform's).
    CRFilePickerViewController(std::shared_ptr<const CRTransferAreaListing> listing, std::string currentFolderPath,
                               SelectionHandler selectionHandler, std::shared_ptr<CRThemeManager> themeManager);
    const char* typeName() const override { return "CRFilePickerViewController"; }

    // Presents a picker starting in `currentFolderPath` from `presenter`, in a
    // navigation controller as a form sheet.
    static void present(ui::ViewController& presenter, std::shared_ptr<const CRTransferAreaListing> listing,
                        std::string currentFolderPath, SelectionHandler selectionHandler,
                        std::shared_ptr<CRThemeManager> themeManager);

    const std::string& currentFolderPath() const { return m_folder; }
    const std::vector<CRTransferAreaListing::Entry>& entries() const { return m_entries; }
    const std::shared_ptr<ui::TableView>& tableView() const { return m_table; }
    const std::shared_ptr<ui::BarButtonItem>& selectButton() const { return m_selectButton; }
    const std::shared_ptr<ui::BarButtonItem>& backButton() const { return m_backButton; }
    void selectAction();
    void cancelAction();
    void backAction();
    // `folder` + "/" + `name` when it stays inside the area (no empty, ".",
    // ".." or absolute part); none otherwise.
    static std::optional<std::string> pathInsideArea(const std::string& folder, const std::string& name);
    // Points of a folder row and of a file row.
    static constexpr double kFolderRowHeight = 70.0;
    static constexpr double kFileRowHeight = 104.0;

    void loadView() override;
    void viewDidLoad() override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;

private:
    // The handler shared by the pickers of one stack, cleared by the first that ends.
    struct Once {
        SelectionHandler handler;
    };
    CRFilePickerViewController(std::shared_ptr<const CRTransferAreaListing> listing, std::string currentFolderPath,
                               std::shared_ptr<Once> once, std::shared_ptr<CRThemeManager> themeManager);
    void finish(std::string chosen);

    std::shared_ptr<const CRTransferAreaListing> m_listing;
    std::string m_folder;
    std::shared_ptr<Once> m_once;
    std::vector<CRTransferAreaListing::Entry> m_entries;
    std::string m_chosen;
    std::shared_ptr<ui::TableView> m_table;
    std::shared_ptr<ui::BarButtonItem> m_selectButton, m_cancelButton, m_backButton;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/ui/CRCustomSplitViewController.h"
#include "base/ObserverToken.h"
#include "base/Result.h"
#include "transfer/screens/CRTransferScreenServices.h"
#include "transfer/screens/TransferViewController.h"

namespace ui {
class BarButtonItem;
} // namespace ui

namespace corvane {

class CRFolderManager;
class CRTransferFolderViewController;
class CRTransferSortController;

// The transfer module's root screen: the folder tree of the transfer area
// beside the files of its active folder, with the folder actions, the import
// through the page's file chooser, the backup and its restore, and the
// opening of files by kind in the app's viewers.
//
// Trust: a picked file's name comes from the crew's device; only its last
// component is used, hidden and reserved names are refused, and a file of
// that name is never replaced (the new one is numbered). Every failure is
// said in an alert; nothing is lost. Main thread only.
class CRTransferSplitViewController : public CRCustomSplitViewController, public TransferViewControllerDelegate {
public:
    // The folder actions menu's items.
    enum MenuItem : long {
        createFolder = 0,
        renameFolder = 1,
        deleteFolder = 2,
        selectFiles = 3,
        deleteAll = 7,
    };

    // The folders' width beside the files: a folder's name and its counts.
    static constexpr std::int64_t kFolderListWidth = 300;

    CRTransferSplitViewController(CRTransferScreenServices services,
                                  CRCustomSplitViewController::Services splitView = {});
    ~CRTransferSplitViewController() override;
    const char* typeName() const override { return "CRTransferSplitViewController"; }

    const std::shared_ptr<CRFolderManager>& folderManager() const { return m_folderManager; }
    const std::shared_ptr<TransferViewController>& filesViewController() const { return m_files; }
    const std::shared_ptr<CRTransferFolderViewController>& folderViewController() const { return m_folders; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void updateTraitCollection() override;
    // Once the crew member chose a folder, a window turned compact shows its
    // files, as the choice does there; until then the folders.
    bool keepsDetailsWhenCompact() const override;
    std::vector<std::shared_ptr<ui::BarButtonItem>> defaultLeftBarButtons() override;
    std::vector<std::shared_ptr<ui::BarButtonItem>> defaultRightBarButtons() override;

    // The folder actions menu, as the ids above.
    std::vector<MenuItem> folderMenuItems() const;
    void showFolderActionsMenu();
    void executeMenuItem(MenuItem item);
    void backupAction();
    // "Connect to other Device": the device connection sheet; while a device
    // is connected the crew are told so instead, since looking again would
    // close the link.
    void connectAction();
    // The import form with the page's file chooser.
    void importAction();
    void showImportForm(const std::string& acceptedTypes);
    // A file chosen in the page's picker: into the active folder.
    base::Result<std::string> importFile(const std::string& fileName, std::string_view bytes);
    // The same into `folder`: the name's last component, never a hidden or
    // reserved one, never over an existing file (the copy is numbered).
    static base::Result<std::string> importFileIntoFolder(const std::string& folder, const std::string& fileName,
                                                          std::string_view bytes);

    // TransferViewControllerDelegate
    void didSelectFileItem(const CRFileItem& item) override;
    void deleteFileItems(const std::vector<const CRFileItem*>& items) override;
    void copyFileItems(const std::vector<const CRFileItem*>& items) override;
    void moveFileItems(const std::vector<const CRFileItem*>& items) override;
    // Hands the file to the browser that draws this screen, to be saved there.
    void exportFileItem(const CRFileItem& item) override;
    void didFinishEditing() override;

    // Opens the file by its kind (the viewers, the backup restore, the EFF import).
    void openFileItem(const CRFileItem& item);

private:
    std::shared_ptr<CRTransferSplitViewController> self();
    void showFolderPickerWithFileAction(unsigned action, const std::vector<const CRFileItem*>& items);
    void presentInNavigation(std::shared_ptr<ui::ViewController> screen);
    void push(std::shared_ptr<ui::ViewController> screen);
    void reportErrors(const std::string& title, const std::vector<base::Error>& errors);
    void restoreBackup(const std::string& path);
    void importEFF(const std::string& path);
    void updateButtons();
    void updatePaneButtons();

    CRTransferScreenServices m_services;
    std::shared_ptr<CRFolderManager> m_folderManager;
    std::shared_ptr<CRTransferSortController> m_sortController;
    std::shared_ptr<CRTransferFolderViewController> m_folders;
    std::shared_ptr<TransferViewController> m_files;
    std::shared_ptr<ui::BarButtonItem> m_editButton, m_backupButton, m_importButton, m_connectButton;
    base::ObserverToken m_logoutObserver, m_structureObserver;
    bool m_configured = false;
    bool m_folderChosen = false;
};

} // namespace corvane

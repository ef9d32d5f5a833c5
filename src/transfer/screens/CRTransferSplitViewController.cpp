/*
 * Shows the transfer area as folders beside the files of the active folder, and carries out what
 * the lists and bar buttons ask for, from importing and copying to opening a file in its viewer.
 * The folder manager, the sort controller and both lists are made on the first appearance and
 * shared by the methods afterwards; code that can run earlier checks them for null. Callbacks hold
 * the screen weakly and lock it when they run. Work that follows an alert button is put on the
 * main queue, so that the alert can close first.
 */
#include "transfer/screens/CRTransferSplitViewController.h"

#include <filesystem>
#include <map>

#include "base/DispatchQueue.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "core/screens/CRUtilitiesUI.h"
#include "log/Log.h"
#include "server/CRSessionNotifications.h"
#include "transfer/devices/CRDeviceConnectionViewController.h"
#include "transfer/devices/CRDeviceLinks.h"
#include "transfer/model/CRFolderManager.h"
#include "transfer/model/CRTransferBackup.h"
#include "transfer/model/CRTransferFiles.h"
#include "transfer/model/CRTransferNames.h"
#include "transfer/screens/CRBackupViewController.h"
#include "transfer/screens/CRFolderPickerViewController.h"
#include "transfer/screens/CRTransferAlerts.h"
#include "transfer/screens/CRTransferFileKinds.h"
#include "transfer/screens/CRTransferFolderActionViewController.h"
#include "transfer/screens/CRTransferFolderViewController.h"
#include "transfer/screens/CRTransferImportViewController.h"
#include "transfer/screens/CRTransferSortController.h"
#include "ui/AlertAction.h"
#include "ui/BarButtonItem.h"
#include "ui/FileDownloads.h"
#include "ui/NavigationController.h"
#include "viewers/screens/CREpubOpener.h"
#include "viewers/screens/CRPDFViewController.h"
#include "viewers/screens/CRWebPreviewController.h"
#include "viewers/screens/CRXMLDocumentSplitViewController.h"

namespace corvane {

namespace fs = std::filesystem;

CRTransferSplitViewController::CRTransferSplitViewController(CRTransferScreenServices services,
                                                             CRCustomSplitViewController::Services splitView)
    : CRCustomSplitViewController(std::move(splitView)), m_services(std::move(services)) {
    setTitle(base::localized("Transfer Area"));
}

CRTransferSplitViewController::~CRTransferSplitViewController() = default;

// Needs a shared_ptr that already owns the screen, since shared_from_this() throws without one;
// the constructor therefore cannot use it. The cast brings the base class pointer back to this
// type.
std::shared_ptr<CRTransferSplitViewController> CRTransferSplitViewController::self() {
    return std::static_pointer_cast<CRTransferSplitViewController>(shared_from_this());
}

void CRTransferSplitViewController::viewDidLoad() {
    CRCustomSplitViewController::viewDidLoad();
    view()->setAccessibilityIdentifier("transfer");
    // Weak, because the screen keeps the observer: a strong pointer in its callback would keep the
    // screen alive through itself.
    std::weak_ptr<CRTransferSplitViewController> weak = self();
    // A sign-out empties the area (the module does): what was open goes.
    m_logoutObserver = m_services.center->addObserver(
        kUserWillLogoutNotification, nullptr, nullptr, [weak](const std::optional<std::string>& userName) {
            // A notification that carries no user name is ignored.
            if (!userName) return;
            // The pop waits for a later turn of the main queue instead of changing the navigation
            // stack while the notification is being delivered. The screen may be gone by then, so
            // it is locked inside the block.
            base::DispatchQueue::main().async([weak] {
                auto screen = weak.lock();
                if (screen && screen->navigationController())
                    screen->navigationController()->popToRootViewController(false);
            });
        });
}

// The first appearance builds the content and later ones only refresh the buttons. Coming back
// from a pushed viewer therefore finds the same lists and the same active folder.
void CRTransferSplitViewController::viewWillAppear(bool animated) {
    if (!m_configured) {
        m_configured = true;
        // With an error code create_directories() reports a failure through it instead of
        // throwing, so the screen still opens.
        std::error_code made;
        // A missing area is made here; one that cannot be shows as empty.
        fs::create_directories(m_services.documentsPath, made);
        // The order matters: both lists take the folder manager, and the file list takes the sort
        // controller too, so these exist first.
        m_folderManager = CRFolderManager::make(m_services.documentsPath, *m_services.center);
        m_sortController = std::make_shared<CRTransferSortController>(m_services.defaults);
        m_folders = std::make_shared<CRTransferFolderViewController>(m_folderManager, themeManager());
        m_files = std::make_shared<TransferViewController>(m_folderManager, m_sortController, themeManager());
        // Handed over weakly, since the screen owns the file list and a strong pointer back would
        // form a cycle.
        m_files->setTransferDelegate(std::weak_ptr<TransferViewControllerDelegate>(self()));
        // Export needs the setting and a download service; with either missing the file list does
        // not offer it.
        m_files->setExportEnabled(m_services.exportEnabled && m_services.downloads);
        m_files->setDeviceLinks(m_services.deviceLinks);
        configureSplitViewControllerWithContentsViewControllerDetailsViewController(
            std::make_shared<CRCustomSplitViewNavigationController>(m_folders, themeManager()),
            std::make_shared<CRCustomSplitViewNavigationController>(m_files, themeManager()));
        // Only widens: a contents pane that is already wider than kFolderListWidth keeps its
        // width.
        if (contentsWidth() < kFolderListWidth) setContentsWidth(kFolderListWidth);
        std::weak_ptr<CRTransferSplitViewController> weak = self();
        // On a phone the chosen folder's files come to the front (the folder
        // already open too); their contents button leads back.
        m_folders->setFolderChosenHandler([weak] {
            // The choice is remembered on a wide screen too, so that keepsDetailsWhenCompact()
            // answers rightly if the window is narrowed later.
            auto screen = weak.lock();
            if (!screen) return;
            screen->m_folderChosen = true;
            if (screen->isCompact()) screen->hideContentsViewAnimation();
        });
        // A change in the folders can alter what the buttons allow: the first file in an empty
        // area, for example, makes a backup possible. The ids passed are not used, as
        // updateButtons() reads the state afresh.
        m_structureObserver =
            m_folderManager->lastModifiedFolderID().addObserver([weak](const std::string&, const std::string&) {
                if (auto screen = weak.lock()) screen->updateButtons();
            });
    }
    // The base class runs after the setup, so that it finds both panes in place on the first
    // appearance. The button updates come last because they read the folder manager and the lists
    // made above.
    CRCustomSplitViewController::viewWillAppear(animated);
    configureToolbar();
    updateButtons();
    updatePaneButtons();
}

void CRTransferSplitViewController::updateTraitCollection() {
    CRCustomSplitViewController::updateTraitCollection();
    updatePaneButtons();
    std::weak_ptr<CRTransferSplitViewController> weak = self();
    // After the base has laid the panes out for the new size: widened again,
    // the folders stand beside the files as wide as they were.
    base::DispatchQueue::main().async([weak] {
        // The conditions are tested when the block runs, not when it was queued, because the size
        // may have changed again or the folders may have been hidden in between.
        auto screen = weak.lock();
        if (screen && screen->isViewLoaded() && !screen->isCompact() && screen->isContentsVisible())
            screen->setContentsWidth(kFolderListWidth);
    });
}

// False until a folder has been chosen for the first time, then true for the rest of the screen's
// life, as nothing here resets the flag.
bool CRTransferSplitViewController::keepsDetailsWhenCompact() const { return m_folderChosen; }

void CRTransferSplitViewController::updatePaneButtons() {
    // The traits can change before the first viewWillAppear() has made the lists; that method
    // calls this one again once they exist.
    if (!m_files || !m_folders) return;
    // One column on a phone: each pane has the way to the other.
    const bool compact = isCompact();
    // Each button is labelled by the pane it leads to, not by the pane it stands in: the one in
    // the file list says "Folders", the one in the folder list "Documents".
    if (compact) {
        showContentsButton()->setAccessibilityIdentifier("transfer.showFolders");
        showContentsButton()->setAccessibilityLabel(base::localized("Folders"));
        hideContentsButton()->setAccessibilityIdentifier("transfer.showFiles");
        hideContentsButton()->setAccessibilityLabel(base::localized("Documents"));
    }
    // On a wide screen both panes are visible, so neither list is given a button. Both calls are
    // made on every change of size, which also takes back buttons set earlier.
    m_files->setContentsButton(compact ? showContentsButton() : nullptr);
    m_folders->setHideContentsButton(compact ? hideContentsButton() : nullptr);
}

// Each button is made on the first call and kept, so that updateButtons() can enable and disable
// the same objects the bar shows. The list itself is put together anew each time from the current
// settings.
std::vector<std::shared_ptr<ui::BarButtonItem>> CRTransferSplitViewController::defaultLeftBarButtons() {
    // Unlike self(), weak_from_this() does not throw when no shared_ptr owns the screen yet, so
    // this method does not depend on when the bar first asks for its buttons.
    std::weak_ptr<ui::ViewController> weakBase = weak_from_this();
    auto weak = [weakBase] { return std::static_pointer_cast<CRTransferSplitViewController>(weakBase.lock()); };
    if (!m_backupButton) {
        m_backupButton = ui::BarButtonItem::withImage(ui::Image::named("backupIcon"), ui::BarButtonItemStyle::Plain,
                                                      [weak](ui::BarButtonItem&) {
                                                          if (auto s = weak()) s->backupAction();
                                                      });
        m_backupButton->setAccessibilityIdentifier("transfer.backup");
        m_backupButton->setAccessibilityLabel(base::localized("Backup"));
    }
    if (!m_importButton) {
        m_importButton = ui::BarButtonItem::withImage(ui::Image::systemNamed("plus"), ui::BarButtonItemStyle::Plain,
                                                      [weak](ui::BarButtonItem&) {
                                                          if (auto s = weak()) s->importAction();
                                                      });
        m_importButton->setAccessibilityIdentifier("transfer.import");
        m_importButton->setAccessibilityLabel(base::localized("Import Document"));
    }
    const auto& links = m_services.deviceLinks;
    // Without device links there is no connect button at all, and the icon falls back to a system
    // symbol when the theme has no "connectIcon".
    if (!m_connectButton && links) {
        m_connectButton = ui::BarButtonItem::withImage(
            CRUtilitiesUI::iconImageWithName(themeManager().get(), "connectIcon")
                .value_or(ui::Image::systemNamed("dot.radiowaves.left.and.right")),
            ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
                if (auto s = weak()) s->connectAction();
            });
        m_connectButton->setAccessibilityIdentifier("transfer.connect");
        m_connectButton->setAccessibilityLabel(base::localized("Connect to other Device"));
    }
    std::vector<std::shared_ptr<ui::BarButtonItem>> buttons;
    if (m_services.backupEnabled) buttons.push_back(m_backupButton);
    if (m_services.importEnabled) buttons.push_back(m_importButton);
    // The button exists only if the links did when it was made, so testing it first guards the two
    // calls on links. The modes are asked on each call: with both off the button is left out of
    // the bar but kept for later.
    if (m_connectButton && (links->multiPeerModeEnabled() || links->tcpModeEnabled())) buttons.push_back(m_connectButton);
    return buttons;
}

std::vector<std::shared_ptr<ui::BarButtonItem>> CRTransferSplitViewController::defaultRightBarButtons() {
    if (!m_editButton) {
        std::weak_ptr<ui::ViewController> weak = weak_from_this();
        m_editButton = ui::BarButtonItem::withImage(
            ui::Image::systemNamed("folder"), ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
                if (auto s = std::static_pointer_cast<CRTransferSplitViewController>(weak.lock()))
                    s->showFolderActionsMenu();
            });
        m_editButton->setAccessibilityIdentifier("transfer.folderSettings");
        m_editButton->setAccessibilityLabel(base::localized("Folder Settings"));
    }
    // The folder button goes after whatever the base class puts on the right, so the base's own
    // buttons stay.
    auto buttons = CRCustomSplitViewController::defaultRightBarButtons();
    buttons.push_back(m_editButton);
    return buttons;
}

void CRTransferSplitViewController::connectAction() {
    const auto& links = m_services.deviceLinks;
    if (!links) return;
    // One connection of either kind is enough: the user is then told so, and no second connection
    // can be started from here.
    if (links->hasConnectedPeer() || links->isTCPConnected()) {
        CRTransferAlerts::inform(*this, base::localized("Connected"),
                                 base::localized("This device is connected to another device."));
        return;
    }
    auto sheet = std::make_shared<CRDeviceConnectionViewController>(links, themeManager(), m_services.openSettings);
    sheet->showFrom(*this);
}

// Brings the buttons in line with the current state, and has to be called after anything that
// changes editing or the folders' content. Buttons the bar has not asked for yet are skipped.
void CRTransferSplitViewController::updateButtons() {
    const bool editing = m_files && m_files->isEditing();
    if (m_editButton) m_editButton->setEnabled(!editing);
    if (m_importButton) m_importButton->setEnabled(!editing);
    if (m_backupButton) {
        auto* root = m_folderManager ? m_folderManager->rootFolder() : nullptr;
        // Subfolders count as content even when they are empty: an area with one empty folder can
        // be backed up, while one with neither folders nor files cannot.
        const bool hasContent = root && (!root->subFolders().empty() || !root->items().empty());
        m_backupButton->setEnabled(!editing && hasContent);
    }
}

// The menu is put together from the state at the moment it opens. In the root of an empty area,
// with clearAllEnabled off, it holds "Create Folder" alone.
std::vector<CRTransferSplitViewController::MenuItem> CRTransferSplitViewController::folderMenuItems() const {
    std::vector<MenuItem> items{createFolder};
    auto* active = m_folderManager ? m_folderManager->activeFolder() : nullptr;
    // The root is the folder without a parent, and it can be neither renamed nor deleted.
    if (active && active->parentFolder()) {
        items.push_back(renameFolder);
        items.push_back(deleteFolder);
    }
    if (m_files && !m_files->documentFileItems().empty()) items.push_back(selectFiles);
    if (m_services.clearAllEnabled) items.push_back(deleteAll);
    return items;
}

void CRTransferSplitViewController::showFolderActionsMenu() {
    // The titles are looked up with at(), which throws for an unknown key. A new item that
    // folderMenuItems() can return therefore needs a title here and a case in executeMenuItem().
    static const std::map<MenuItem, const char*> kTitles{{createFolder, "Create Folder"},
                                                         {renameFolder, "Rename Folder"},
                                                         {deleteFolder, "Delete Folder"},
                                                         {selectFiles, "Select Files"},
                                                         {deleteAll, "Delete all"}};
    std::weak_ptr<CRTransferSplitViewController> weak = self();
    std::vector<std::shared_ptr<ui::AlertAction>> actions;
    for (MenuItem item : folderMenuItems())
        actions.push_back(
            ui::AlertAction::make(base::localized(kTitles.at(item)),
                                  item == deleteAll ? ui::AlertActionStyle::Destructive : ui::AlertActionStyle::Default,
                                  [weak, item](ui::AlertAction&) {
                                      // After the sheet has gone: a form may be presented then.
                                      base::DispatchQueue::main().async([weak, item] {
                                          if (auto screen = weak.lock()) screen->executeMenuItem(item);
                                      });
                                  }));
    actions.push_back(ui::AlertAction::make(base::localized("Cancel"), ui::AlertActionStyle::Cancel));
    CRTransferAlerts::present(*this, base::localized("Settings"), "", std::move(actions), true);
}

void CRTransferSplitViewController::executeMenuItem(MenuItem item) {
    switch (item) {
    case createFolder:
    case renameFolder:
    case deleteFolder:
        // The cast carries the bare number over, so createFolder, renameFolder and deleteFolder
        // must have the same values in MenuItem as in the action screen's ActionType.
        presentInNavigation(std::make_shared<CRTransferFolderActionViewController>(
            m_folderManager, static_cast<CRTransferFolderActionViewController::ActionType>(item), themeManager()));
        break;
    // clearAll() answers with a list of errors; when it is empty reportErrors() shows nothing.
    case deleteAll: reportErrors(base::localized("Delete all"), m_folderManager->clearAll()); break;
    case selectFiles:
        m_files->startEditing();
        // Called after editing has started, so that the buttons go disabled; didFinishEditing()
        // brings them back.
        updateButtons();
        break;
    }
}

void CRTransferSplitViewController::presentInNavigation(std::shared_ptr<ui::ViewController> screen) {
    auto navigation = std::make_shared<ui::NavigationController>(std::move(screen));
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    presentViewController(navigation, true);
}

void CRTransferSplitViewController::push(std::shared_ptr<ui::ViewController> screen) {
    // Without a navigation controller there is nowhere to push to, and the call does nothing.
    if (auto* navigation = navigationController()) navigation->pushViewController(std::move(screen), true);
}

void CRTransferSplitViewController::importAction() {
    // Documents, or pictures (the page's chooser; a device with a camera
    // offers it there).
    std::weak_ptr<CRTransferSplitViewController> weak = self();
    auto form = [weak](std::string accepted) {
        base::DispatchQueue::main().async([weak, accepted] {
            if (auto screen = weak.lock()) screen->showImportForm(accepted);
        });
    };
    CRTransferAlerts::present(*this, base::localized("Import"), "",
                              {ui::AlertAction::make(base::localized("Import Document"), ui::AlertActionStyle::Default,
                                                     [form](ui::AlertAction&) { form(""); }),
                               ui::AlertAction::make(base::localized("Select Image"), ui::AlertActionStyle::Default,
                                                     [form](ui::AlertAction&) { form("image/*"); }),
                               ui::AlertAction::make(base::localized("Cancel"), ui::AlertActionStyle::Cancel)},
                              true);
}

// Gives the form two ways to deliver a file: as bytes in memory, through importFile(), or as the
// path of a file already on disk. Both check the name first and hand the resulting string or the
// error back to the form.
void CRTransferSplitViewController::showImportForm(const std::string& acceptedTypes) {
    std::weak_ptr<CRTransferSplitViewController> weak = self();
    // The folder read here only supplies the relative path given to the form. Each import asks for
    // the active folder again when the file arrives.
    auto* active = m_folderManager ? m_folderManager->activeFolder() : nullptr;
    auto form = std::make_shared<CRTransferImportViewController>(
        [weak](const std::string& name, std::string_view bytes) -> base::Result<std::string> {
            auto screen = weak.lock();
            // The form can outlive this screen, so a late file gets an error as its answer instead
            // of reaching a screen that is gone.
            if (!screen) return base::Error("CRTransferSplitViewController", 4, "The transfer area was closed");
            return screen->importFile(name, bytes);
        },
        m_services.importMaximumBytes, active ? active->relativeFolderPath() : std::string(), themeManager(),
        acceptedTypes);
    // Large files (manuals) come streamed, not in one message.
    form->setFileImport([weak](const std::string& name, const std::string& path) -> base::Result<std::string> {
        auto screen = weak.lock();
        if (!screen) return base::Error("CRTransferSplitViewController", 4, "The transfer area was closed");
        // Without a folder manager or an active folder the file goes to the root of the area.
        auto* active = screen->m_folderManager ? screen->m_folderManager->activeFolder() : nullptr;
        // A refused name ends the import here, before the file is placed anywhere.
        auto incoming = CRTransferNames::incomingFileName(name);
        if (!incoming) return incoming.error();
        return CRTransferFiles::placeNumbered(path, active ? active->path() : screen->m_services.documentsPath,
                                              *incoming, true);
    });
    presentInNavigation(form);
}

void CRTransferSplitViewController::backupAction() {
    // The backup screen gets the root path, so it works on the whole area and not on the active
    // folder.
    presentInNavigation(std::make_shared<CRBackupViewController>(m_services.documentsPath, themeManager()));
}

base::Result<std::string> CRTransferSplitViewController::importFile(const std::string& fileName,
                                                                    std::string_view bytes) {
    auto* active = m_folderManager ? m_folderManager->activeFolder() : nullptr;
    return importFileIntoFolder(active ? active->path() : m_services.documentsPath, fileName, bytes);
}

// Takes the folder as an argument, so it does not depend on which folder is active; importFile()
// supplies the active one.
base::Result<std::string> CRTransferSplitViewController::importFileIntoFolder(const std::string& folder,
                                                                              const std::string& fileName,
                                                                              std::string_view bytes) {
    // The name comes from outside and is not used as it stands: what is written carries the name
    // incomingFileName() answers, and a refused name ends here with nothing written.
    auto name = CRTransferNames::incomingFileName(fileName);
    if (!name) return name.error();
    return CRTransferFiles::writeNumbered(bytes, folder, *name);
}

void CRTransferSplitViewController::reportErrors(const std::string& title, const std::vector<base::Error>& errors) {
    if (errors.empty()) return;
    std::string message;
    // The errors share one alert, one per line: "A" and "B" become "A", a line break, then "B",
    // with no break before the first.
    for (const auto& error : errors) message += (message.empty() ? "" : "\n") + error.localizedDescription();
    CRTransferAlerts::inform(*this, title, message);
}

void CRTransferSplitViewController::didSelectFileItem(const CRFileItem& item) { openFileItem(item); }

void CRTransferSplitViewController::deleteFileItems(const std::vector<const CRFileItem*>& items) {
    // The errors are kept until editing has ended, so the list leaves its selection mode even when
    // some files could not be deleted.
    auto errors = m_folderManager->deleteFileItems(items);
    m_files->stopEditing();
    reportErrors(base::localized("Delete"), errors);
}

void CRTransferSplitViewController::copyFileItems(const std::vector<const CRFileItem*>& items) {
    // The action number is 0 for copying and 1 for moving; the picker's callback and its alert
    // title rely on the same two values.
    showFolderPickerWithFileAction(0, items);
}

void CRTransferSplitViewController::moveFileItems(const std::vector<const CRFileItem*>& items) {
    showFolderPickerWithFileAction(1, items);
}

void CRTransferSplitViewController::didFinishEditing() { updateButtons(); }

void CRTransferSplitViewController::exportFileItem(const CRFileItem& item) {
    // The download is offered to the window that shows this screen. While the view is in no
    // window, the request is dropped without a message.
    auto* window = view() ? view()->window() : nullptr;
    if (!m_services.downloads || !window) return;
    if (auto offered = m_services.downloads->offerDownload(*window, item.path(), item.name()); !offered)
        CRTransferAlerts::inform(*this, base::localized("Export file"), offered.error().localizedDescription());
}

void CRTransferSplitViewController::showFolderPickerWithFileAction(unsigned action,
                                                                   const std::vector<const CRFileItem*>& items) {
    if (items.empty()) return;
    // The files by path: the list may be re-read while the picker is open.
    std::vector<std::string> paths;
    for (const auto* item : items) paths.push_back(item->path());
    std::weak_ptr<CRTransferSplitViewController> weak = self();
    // The picker gets a folder manager of its own instead of m_folderManager, whose active folder
    // decides where imports go. The callback captures it as well, because the copy or move runs
    // through it.
    auto pickerManager = CRFolderManager::make(m_services.documentsPath, *m_services.center);
    auto picker = std::make_shared<CRFolderPickerViewController>(
        pickerManager, action,
        [weak, paths, action, pickerManager](const CRFolderTransfer& folder) {
            auto screen = weak.lock();
            if (!screen) return;
            // The items are made again from their paths. The first vector owns them and the second
            // only points to them, so both have to last until the copy or move has returned. Since
            // each item is held by a unique_ptr, its address stays the same when the owning vector
            // grows.
            std::vector<std::unique_ptr<CRFileItem>> owned;
            std::vector<const CRFileItem*> files;
            for (const auto& path : paths)
                files.push_back(owned.emplace_back(std::make_unique<CRFileItem>(path)).get());
            auto errors =
                action == 0 ? pickerManager->copyFileItems(files, folder) : pickerManager->moveFileItems(files, folder);
            screen->m_files->stopEditing();
            // Errors are shown once the picker has been dismissed, because this screen presents
            // both the picker and the alert. The list is captured by value, since this callback
            // returns before the dismissal has finished.
            screen->dismissViewController(true, [weak, errors, action] {
                if (auto s = weak.lock()) s->reportErrors(base::localized(action == 0 ? "Copy to" : "Move to"), errors);
            });
        },
        [weak] {
            if (auto screen = weak.lock()) screen->dismissViewController(true);
        },
        themeManager());
    presentInNavigation(picker);
}

// Chooses a viewer by the kind of file. Viewers that can fail to open are tried before they are
// pushed, so after a failure the user stays in the list with an alert titled with the file's name.
void CRTransferSplitViewController::openFileItem(const CRFileItem& item) {
    // Copied, because the restore and briefing import actions run after this method has returned,
    // when the item may no longer exist.
    const std::string path = item.path();
    const std::string name = item.name();
    // The kind comes from the name alone; the content is first looked at by the viewer or importer
    // chosen here.
    switch (CRTransferFileKinds::kindForFileName(name)) {
    case CRTransferFileKind::pdf: {
        auto viewer = std::make_shared<CRPDFViewController>(m_services.viewer);
        if (auto opened = viewer->openFile(path, name, ""); !opened) {
            CRTransferAlerts::inform(*this, name, opened.error().localizedDescription());
            return;
        }
        push(viewer);
        return;
    }
    case CRTransferFileKind::htmlZip: {
        // Unpacked into the app's own working folder, one per package path.
        const std::string expand = m_services.expandFolderPath + "/" + std::to_string(std::hash<std::string>{}(path)) +
                                   "-" + fs::path(name).stem().string();
        auto viewer = CRXMLDocumentSplitViewController::make(m_services.viewer, path, expand, name);
        if (!viewer) {
            CRTransferAlerts::inform(*this, name, viewer.error().localizedDescription());
            return;
        }
        push(*viewer);
        return;
    }
    case CRTransferFileKind::backup: {
        // Restoring changes the crew's files, so it waits for the user's confirmation. The block
        // captures the path and a weak pointer, as the screen may close while the alert is open.
        std::weak_ptr<CRTransferSplitViewController> weak = self();
        CRTransferAlerts::present(*this, base::localized("Backup File"),
                                  base::localized("Backup file will be restored now."),
                                  {ui::AlertAction::make(base::localized("Cancel"), ui::AlertActionStyle::Cancel),
                                   ui::AlertAction::make(base::localized("Restore"), ui::AlertActionStyle::Default,
                                                         [weak, path](ui::AlertAction&) {
                                                             base::DispatchQueue::main().async([weak, path] {
                                                                 if (auto screen = weak.lock())
                                                                     screen->restoreBackup(path);
                                                             });
                                                         })});
        return;
    }
    case CRTransferFileKind::effBriefing: importEFF(path); return;
    case CRTransferFileKind::eReport: {
        // A package from outside becomes a form only through the eForm checks.
        if (!m_services.forms) {
            CRTransferAlerts::inform(*this, name,
                                     base::localized("eReport packages cannot be opened in this version."));
            return;
        }
        auto form = m_services.forms->openPackage(path);
        if (!form) {
            CRTransferAlerts::inform(*this, name, form.error().localizedDescription());
            return;
        }
        push(*form);
        return;
    }
    case CRTransferFileKind::epub: {
        if (!m_services.viewer.epubOpener) {
            CRTransferAlerts::inform(*this, name, base::localized("ePub files cannot be opened in this version."));
            return;
        }
        // Unpacked where the area's HTML-zip packages go, one folder per
        // file path, never beside the file among the crew's files.
        CREpubOpening opening;
        opening.path = path;
        // Built as for the HTML-zip packages: the hash of the path, a dash, then the name without
        // its extension.
        opening.unzipFolder = m_services.expandFolderPath + "/" + std::to_string(std::hash<std::string>{}(path)) + "-" +
                              fs::path(name).stem().string();
        std::error_code ec;
        // The error code keeps a failure from throwing; whether the book can be shown is decided
        // by the answer of openEpub() below.
        fs::create_directories(opening.unzipFolder, ec);
        auto reader = m_services.viewer.epubOpener->openEpub(opening);
        if (!reader) {
            CRTransferAlerts::inform(*this, name, reader.error().localizedDescription());
            return;
        }
        push(*reader);
        return;
    }
    case CRTransferFileKind::image:
    case CRTransferFileKind::text:
    case CRTransferFileKind::webPreview: {
        // The page may read the file's own folder and nothing else, and
        // runs none of its scripts: a file from outside is only to be read.
        auto preview = std::make_shared<CRWebPreviewController>(m_services.viewer);
        preview->setContentScriptsEnabled(false);
        preview->setUrl(path);
        // For Maps/route.html this is the folder Maps, so pictures lying beside the page can still
        // be loaded.
        preview->setReadAccessFolder(fs::path(path).parent_path().string());
        preview->setTitle(name);
        push(preview);
        return;
    }
    }
}

void CRTransferSplitViewController::restoreBackup(const std::string& path) {
    // The backup object is made for this one call, with the area's root as the place to restore
    // into, whichever folder is active.
    auto restored = CRTransferBackup(m_services.documentsPath).restoreBackup(path);
    CRTransferAlerts::inform(*this, base::localized(restored ? "Backup File" : "Error"),
                             restored ? base::localized("The backup was restored.")
                                      : restored.error().localizedDescription());
}

// Asks before importing, and reports the outcome in a second alert.
void CRTransferSplitViewController::importEFF(const std::string& path) {
    // Asked on each import, not once at the start, so the answer follows the module's current
    // state. The function has to be set, which verify() checks: calling an empty std::function
    // throws.
    if (!m_services.briefingModuleEnabled()) {
        CRTransferAlerts::inform(*this, base::localized("Error"), base::localized("Briefing module is disabled"));
        return;
    }
    std::weak_ptr<CRTransferSplitViewController> weak = self();
    auto import =
        ui::AlertAction::make(base::localized("Import"), ui::AlertActionStyle::Default, [weak, path](ui::AlertAction&) {
            auto screen = weak.lock();
            if (!screen) return;
            // The importer may call back later, so the callback holds the screen weakly.
            screen->m_services.importEFF(path, [weak](base::Result<std::string> imported) {
                // The result is copied into a block on the main queue, because the alert has to be
                // shown there whatever queue the importer answers on. If the screen has closed
                // meanwhile, the outcome is not shown.
                base::DispatchQueue::main().async([weak, imported] {
                    auto s = weak.lock();
                    if (!s) return;
                    // A success names the briefing with the text the importer answered. A failure
                    // shows its own reason if it has one, otherwise the general sentence.
                    if (imported)
                        CRTransferAlerts::inform(
                            *s, base::localized("Success"),
                            base::format(base::localized("Briefing %@ has been successfully imported"), *imported));
                    else
                        CRTransferAlerts::inform(*s, base::localized("Error"),
                                                 imported.error().failureReason().empty()
                                                     ? base::localized("Briefing could not be imported")
                                                     : imported.error().failureReason());
                });
            });
        });
    CRTransferAlerts::present(*this, base::localized("EFF import"),
                              base::localized("EFF file will be imported into Briefing module"),
                              {import, ui::AlertAction::make(base::localized("Cancel"), ui::AlertActionStyle::Cancel)});
}

} // namespace corvane

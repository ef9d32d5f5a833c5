/*
 * Shows the files of the transfer area's active folder as a table and passes what the user does
 * with them to a delegate. Changes reported by the folder manager, and each appearance of the
 * screen, lead to directoryDidChange, which rebuilds m_items from disk, sorts it and reloads the
 * table. Rows, selections and menus refer back to m_items, so item pointers last only until the
 * next rebuild. Closures that run later therefore keep a weak screen and a file path, or ask for
 * the selection again. The table must exist before most methods have an effect, and it also holds
 * the editing state.
 */
#include "transfer/screens/TransferViewController.h"

#include <filesystem>

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/DateFormatter.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "base/RunLoop.h"
#include "core/screens/CRUtilitiesUI.h"
#include "transfer/devices/CRDeviceLinks.h"
#include "transfer/model/CRFolderManager.h"
#include "transfer/screens/CRTransferAlerts.h"
#include "transfer/screens/CRTransferFilterViewController.h"
#include "transfer/screens/CRTransferFileKinds.h"
#include "transfer/screens/CRTransferSortController.h"
#include "ui/Action.h"
#include "ui/AlertAction.h"
#include "ui/BarButtonItem.h"
#include "ui/ContextMenuConfiguration.h"
#include "ui/ContextualAction.h"
#include "ui/Label.h"
#include "ui/Menu.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/SwipeActionsConfiguration.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// A file's date as every other screen of the app writes its dates (UTC,
// "2026-12-27 08:53"), made once.
const base::DateFormatter& modifiedFormatter() {
    // A function-local static is built on the first call and lives until the program ends, so the
    // returned reference stays valid.
    static const base::DateFormatter formatter =
        base::DateFormatter::withPattern("yyyy'-'MM'-'dd' 'HH':'mm", base::TimeZone::gmtOffset(0));
    return formatter;
}

// The icon of a file's kind, as the library's rows show them.
std::string iconName(const std::string& name) {
    // The kind is derived from the file name alone, so no file is opened to choose an icon. Kinds
    // without a case of their own share the default document icon.
    switch (CRTransferFileKinds::kindForFileName(name)) {
    case CRTransferFileKind::pdf: return "pdfIcon";
    case CRTransferFileKind::htmlZip: return "zipIcon";
    case CRTransferFileKind::backup: return "backupIcon";
    case CRTransferFileKind::epub: return "epubIcon";
    case CRTransferFileKind::effBriefing: return "briefingIcon";
    default: return "docTypeDefault";
    }
}

} // namespace

// Only stores its collaborators; the table, the buttons and the observers are made in viewDidLoad.
// The folder manager and the sort controller are later used without a null check, so both must be
// given.
TransferViewController::TransferViewController(std::shared_ptr<CRFolderManager> folderManager,
                                               std::shared_ptr<CRTransferSortController> sortController,
                                               std::shared_ptr<CRThemeManager> themeManager)
    : m_folderManager(std::move(folderManager)), m_sortController(std::move(sortController)),
      m_themeManager(std::move(themeManager)) {}

TransferViewController::~TransferViewController() = default;

// Needs the screen to be owned by a shared_ptr already, so it can't be used in the constructor,
// where shared_from_this throws.
std::shared_ptr<TransferViewController> TransferViewController::self() {
    return std::static_pointer_cast<TransferViewController>(shared_from_this());
}

// Builds the table first, then the buttons, then the observers, and fills the list last. The order
// matters: directoryDidChange ends in updateBarButtons, which uses the buttons without checking
// them once the table exists.
void TransferViewController::viewDidLoad() {
    auto me = self();
    std::weak_ptr<TransferViewController> weak = me;
    m_table = std::make_shared<ui::TableView>();
    m_table->setAccessibilityIdentifier("transfer.files");
    m_table->setAccessibilityLabel(base::localized("Documents"));
    m_table->registerCell("TransferViewCell", [](const std::string& id) {
        return std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Subtitle, id);
    });
    m_table->setDataSource(me);
    m_table->setDelegate(me);
    view()->addSubview(m_table);

    // Wraps a member function as a button handler. The screen owns the button and the button owns
    // the handler, so a strong reference here would form a cycle and keep the screen alive for
    // good.
    auto onWeak = [weak](void (TransferViewController::*method)()) {
        return [weak, method](ui::BarButtonItem&) {
            if (auto screen = weak.lock()) ((*screen).*method)();
        };
    };
    m_editButton =
        ui::BarButtonItem::withImage(ui::Image::systemNamed("checkmark.circle"), ui::BarButtonItemStyle::Plain,
                                     onWeak(&TransferViewController::startEditing));
    m_editButton->setAccessibilityIdentifier("transfer.edit");
    m_editButton->setAccessibilityLabel(base::localized("Select Files"));
    m_cancelButton = ui::BarButtonItem::withImage(ui::Image::systemNamed("xmark"), ui::BarButtonItemStyle::Plain,
                                                  onWeak(&TransferViewController::stopEditing));
    m_cancelButton->setAccessibilityIdentifier("transfer.cancel");
    m_cancelButton->setAccessibilityLabel(base::localized("Cancel"));
    m_deleteButton = ui::BarButtonItem::withImage(ui::Image::systemNamed("trash"), ui::BarButtonItemStyle::Plain,
                                                  onWeak(&TransferViewController::confirmDeleteSelected));
    m_deleteButton->setAccessibilityIdentifier("transfer.delete");
    m_deleteButton->setAccessibilityLabel(base::localized("Delete"));
    // Offers copy and move for the chosen files. The selection is read when an entry is tapped,
    // not when the sheet opens, because a rebuild of the list in between would leave earlier item
    // pointers dangling.
    m_moveButton = ui::BarButtonItem::withImage(
        ui::Image::systemNamed("ellipsis.circle"), ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
            auto screen = weak.lock();
            if (!screen) return;
            auto copy = ui::AlertAction::make(base::localized("Copy to"), ui::AlertActionStyle::Default,
                                              [weak](ui::AlertAction&) {
                                                  auto s = weak.lock();
                                                  auto d = s ? s->m_delegate.lock() : nullptr;
                                                  if (d) d->copyFileItems(s->selectedFileItems());
                                              });
            auto move = ui::AlertAction::make(base::localized("Move to"), ui::AlertActionStyle::Default,
                                              [weak](ui::AlertAction&) {
                                                  auto s = weak.lock();
                                                  auto d = s ? s->m_delegate.lock() : nullptr;
                                                  if (d) d->moveFileItems(s->selectedFileItems());
                                              });
            CRTransferAlerts::present(
                *screen, base::localized("Selected Items"), "",
                {ui::AlertAction::make(base::localized("Cancel"), ui::AlertActionStyle::Cancel), copy, move}, true);
        });
    m_moveButton->setAccessibilityIdentifier("transfer.move");
    m_moveButton->setAccessibilityLabel(base::localized("Selected Items"));

    // "Filters" opens the sort sheet, which changes the sort at each tap.
    m_filterButton = ui::BarButtonItem::withImage(ui::Image::systemNamed("line.3.horizontal.decrease"),
                                                  ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
                                                      if (auto screen = weak.lock()) screen->filterAction();
                                                  });
    m_filterButton->setTitle(" " + base::localized("Filters"));
    m_filterButton->setAccessibilityIdentifier("transfer.sort");
    m_filterButton->setAccessibilityLabel(base::localized("Filters"));

    // A different active folder means a different list, so it is read again from disk. The old and
    // new ids aren't needed, since directoryDidChange asks the manager for the active folder
    // itself.
    m_activeObserver = m_folderManager->activeFolderID().addObserver([weak](const std::string&, const std::string&) {
        if (auto screen = weak.lock()) screen->directoryDidChange();
    });
    // Every re-read of a folder: the active one may be it or may have gone.
    m_modifiedObserver =
        m_folderManager->lastModifiedFolderID().addObserver([weak](const std::string&, const std::string&) {
            if (auto screen = weak.lock()) screen->directoryDidChange();
        });
    // Rows get their theme when their cell is made, so the table has to be reloaded as well for
    // rows already on screen to take the new colours.
    m_themeObserver = observeColorSchemeChanges<TransferViewController>(me, [](TransferViewController& list) {
        list.applyTheme();
        list.m_table->reloadData();
    });
    applyTheme();
    // The observers report later changes; this call does the first fill.
    directoryDidChange();
}

// Does nothing without a current theme or before the table exists. The navigation bar is styled
// only while the screen sits in a navigation controller.
void TransferViewController::applyTheme() {
    auto theme = currentThemeOf(m_themeManager);
    if (!theme || !m_table) return;
    theme->customizeDocumentTableView(*m_table);
    theme->customizeView(*view());
    if (auto* navigation = navigationController()) theme->customizeNavigationBar(navigation->navigationBar());
}

// Reads the folder again on each appearance, so files added or removed while the screen was hidden
// show up. A selection in progress ends with it.
void TransferViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    directoryDidChange();
}

// Rebuilds the list from disk. With no active folder, the title and the list become empty. Each
// pointer handed out by itemAt or selectedFileItems is invalid after this call.
void TransferViewController::directoryDidChange() {
    if (!m_table) return;
    // Ends editing before the items are cleared, so the delegate's didFinishEditing runs while the
    // old items still exist, and no selection is carried over to rows that may now show other
    // files.
    if (isEditing()) stopEditing();
    m_items.clear();
    auto* folder = m_folderManager->activeFolder();
    setTitle(folder ? folder->displayName() : std::string());
    if (folder) {
        std::error_code ec;
        // The error_code forms keep the iterator from throwing. If the folder can't be opened the
        // loop doesn't run, and if reading fails midway the files found so far stay in the list.
        for (fs::directory_iterator it(folder->path(), ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // Hidden files, whose names start with a dot, are left out of the list.
            if (name.empty() || name.front() == '.') continue;
            std::error_code typeError;
            // is_regular_file follows links, so a link to a file would pass it; the is_symlink
            // test is what excludes links. Subfolders are skipped too, and an entry whose type
            // can't be read counts as not regular.
            if (!it->is_regular_file(typeError) || it->is_symlink(typeError)) continue;
            m_items.push_back(std::make_unique<CRFileItem>(it->path().string()));
        }
    }
    // Directory order is unspecified, so the items are sorted after each read, with the state kept
    // by the sort controller. This has to come before the reload, as rows are looked up by
    // position.
    m_sortController->sort(m_items);
    m_table->reloadData();
    updateBarButtons();
}

// Shows the sort sheet and returns it to the caller. This screen registers as the sheet's sort
// observer, so a choice made there comes back through sortDidChangeSortOrderViewColumn.
std::shared_ptr<CRTransferFilterViewController> TransferViewController::filterAction() {
    auto sheet = std::make_shared<CRTransferFilterViewController>(m_sortController, m_themeManager);
    auto me = self();
    // The aliasing constructor gives a pointer to the observer interface that shares ownership
    // with the screen itself.
    sheet->setSortObserver(std::shared_ptr<CRSortObserver>(me, me.get()));
    CRUtilitiesUI::showControllerAsFormSheetFromParentController(sheet, this);
    return sheet;
}

// Adapts the sheet's callback to sortDidChange; the last argument isn't used.
void TransferViewController::sortDidChangeSortOrderViewColumn(const std::string& sortColumn,
                                                               std::uint64_t sortOrder, const std::string&) {
    sortDidChange(sortColumn, int(sortOrder));
}

// Sends one file over the device link. Without a link object, or with neither a peer nor a TCP
// connection, it returns silently. The menu calls this at the tap, so the connection is tested
// again here in case it dropped after the menu was drawn.
void TransferViewController::transferFileToOtherDevice(const std::string& path, const std::string& name) {
    if (!m_deviceLinks || (!m_deviceLinks->hasConnectedPeer() && !m_deviceLinks->isTCPConnected())) return;
    std::weak_ptr<TransferViewController> weak = self();
    // Success is silent. A failure is told in an alert, provided the screen still exists when the
    // result arrives.
    m_deviceLinks->sendFile(path, name, "transfer", [weak](base::Result<void> sent) {
        if (sent) return;
        if (auto screen = weak.lock())
            CRTransferAlerts::inform(*screen, base::localized("Error"),
                                     base::localized("Cannot transfer data to other device.") + "\n" +
                                         sent.error().localizedDescription());
    });
}

// Stores the new sort first, so later folder reads use it too, then reorders the items in memory
// without reading the disk.
void TransferViewController::sortDidChange(const std::string& column, int order) {
    m_sortController->setSortState(column, order);
    m_sortController->sort(m_items);
    if (m_table) m_table->reloadData();
}

// The header depends on the number of items as well as the sort state, so it is right only after
// the table reloads following a change to either.
std::string TransferViewController::headerTitle() const { return m_sortController->headerTitle(m_items.size()); }

// The table is the single source of the editing state; there is no flag here to keep in step.
// Before the table exists the answer is false.
bool TransferViewController::isEditing() const { return m_table && m_table->isEditing(); }

// Switches the table to choosing several files. The bar buttons are updated after setEditing
// because they read the state from the table, and the delegate is told last, when the screen is
// already in its new state.
void TransferViewController::startEditing() {
    if (!m_table) return;
    m_table->setAllowsMultipleSelectionDuringEditing(true);
    m_table->setEditing(true, true);
    m_table->reloadData();
    updateBarButtons();
    if (auto delegate = m_delegate.lock()) delegate->didStartEditing();
}

// Reached from the cancel button and from directoryDidChange. The delegate is told after the table
// has left editing, so isEditing already answers false if it asks.
void TransferViewController::stopEditing() {
    if (!m_table) return;
    m_table->setAllowsMultipleSelectionDuringEditing(false);
    m_table->setEditing(false, true);
    updateBarButtons();
    if (auto delegate = m_delegate.lock()) delegate->didFinishEditing();
}

// May be called before the view loads: the button is kept, and the first fill in viewDidLoad then
// shows it.
void TransferViewController::setContentsButton(std::shared_ptr<ui::BarButtonItem> button) {
    m_contentsButton = std::move(button);
    updateBarButtons();
}

// Sets both sides of the navigation bar from the editing state, the selection and the item count,
// so it has to run after a change to any of these.
void TransferViewController::updateBarButtons() {
    if (!m_table) return;
    // Choosing files stays on the list until it ends.
    navigationItem().setLeftBarButtonItems(m_contentsButton && !isEditing()
                                               ? std::vector<std::shared_ptr<ui::BarButtonItem>>{m_contentsButton}
                                               : std::vector<std::shared_ptr<ui::BarButtonItem>>{});
    if (isEditing()) {
        // Delete and move need at least one chosen row. The row selection callbacks call this
        // method again, so the buttons follow each tap.
        const bool any = !m_table->indexPathsForSelectedRows().empty();
        m_deleteButton->setEnabled(any);
        m_moveButton->setEnabled(any);
        navigationItem().setRightBarButtonItems({m_cancelButton, m_deleteButton, m_moveButton});
    } else {
        // With an empty list there is nothing to choose, so editing can't be started from the
        // button.
        m_editButton->setEnabled(!m_items.empty());
        navigationItem().setRightBarButtonItems({m_editButton, m_filterButton});
    }
}

// Returns pointers into m_items, not copies. They must be used before the list is next rebuilt.
// Rows that no longer match an item are skipped, so the result can be shorter than the table's
// selection.
std::vector<const CRFileItem*> TransferViewController::selectedFileItems() const {
    std::vector<const CRFileItem*> items;
    if (!m_table) return items;
    for (const auto& indexPath : m_table->indexPathsForSelectedRows())
        if (const auto* item = itemAt(indexPath)) items.push_back(item);
    return items;
}

// Asks before deleting and does nothing when no file is chosen. The deletion itself is the
// delegate's work.
void TransferViewController::confirmDeleteSelected() {
    const auto selected = selectedFileItems();
    if (selected.empty()) return;
    // One file gets the singular text; three files get the plural one with 3 put in. The cast
    // makes the argument match %lu on platforms where size_t is another type.
    const std::string message = selected.size() == 1
                                    ? base::localized("Do you want to delete this document?")
                                    : base::format(base::localized("Do you want to delete these %lu documents?"),
                                                   static_cast<unsigned long>(selected.size()));
    std::weak_ptr<TransferViewController> weak = self();
    auto remove =
        ui::AlertAction::make(base::localized("Delete"), ui::AlertActionStyle::Destructive, [weak](ui::AlertAction&) {
            auto screen = weak.lock();
            auto delegate = screen ? screen->m_delegate.lock() : nullptr;
            // The selection is read again on confirmation, since the pointers gathered for the
            // question may be gone by then.
            if (delegate) delegate->deleteFileItems(screen->selectedFileItems());
        });
    CRTransferAlerts::present(*this, base::localized("Delete"), message,
                              {ui::AlertAction::make(base::localized("Cancel"), ui::AlertActionStyle::Cancel), remove},
                              true);
}

// Maps a row to its item using the row only; the section is ignored. With three items, rows 0 to 2
// give an item, while -1 and 3 give null. The list keeps ownership.
const CRFileItem* TransferViewController::itemAt(ui::IndexPath indexPath) const {
    if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= m_items.size()) return nullptr;
    return m_items[static_cast<std::size_t>(indexPath.row)].get();
}

int TransferViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    return static_cast<int>(m_items.size());
}

std::shared_ptr<ui::TableViewCell> TransferViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                          ui::IndexPath indexPath) {
    auto cell = table.dequeueReusableCell("TransferViewCell", indexPath);
    const auto* item = itemAt(indexPath);
    // A row without an item still needs a cell, so the dequeued one is returned without being
    // filled.
    if (!item) return cell;
    // The display name is optional; without one the plain file name is shown.
    cell->textLabel().setText(item->displayName().value_or(item->name()));
    // The detail line grows from the size outwards: the type is put in front if there is one, and
    // the date is added behind if known. A type of "PDF" gives "PDF · size · Modified: date", and
    // a file with neither shows the size alone.
    std::string detail = CRTransferFileKinds::humanReadableSize(item->size());
    if (!item->type().empty()) detail = item->type() + " · " + detail;
    if (const auto& modified = item->modificationDate())
        detail += " · " + base::format(base::localized("Modified: %@"), modifiedFormatter().stringFromDate(*modified));
    if (auto* label = cell->detailTextLabel()) label->setText(detail);
    cell->imageView().setImage(ui::Image::named(iconName(item->name())));
    if (auto theme = currentThemeOf(m_themeManager)) {
        theme->customizeTableViewCell(*cell);
        if (auto* detail = cell->detailTextLabel()) theme->customizeLabel(*detail);
    }
    cell->setAccessibilityIdentifier(rowIdentifier(*item));
    return cell;
}

std::string TransferViewController::rowIdentifier(const CRFileItem& item) const {
    // The file's place in the area, not only its name: a tap on a row drawn
    // before the list changed reaches the row now at its place only while
    // that is the same file, and folders often hold files of one name
    // ("Leg 1/OFP.pdf", "Leg 2/OFP.pdf") at the same place in their lists.
    const auto* root = m_folderManager->rootFolder();
    // With the root at /area, the item /area/Leg 1/OFP.pdf gives "Leg 1/OFP.pdf". The computation
    // is purely on the text of the paths and doesn't touch the disk.
    const fs::path relative = root ? fs::path(item.path()).lexically_relative(root->path()) : fs::path();
    // Falls back to the bare name when there is no root folder, when no relative path can be
    // formed, or when the path leads out of the root with "..". generic_string writes forward
    // slashes on each platform, which keeps the identifiers the same.
    return "transfer.file." + (relative.empty() || *relative.begin() == ".." ? item.name() : relative.generic_string());
}

std::optional<std::string> TransferViewController::tableViewTitleForHeaderInSection(ui::TableView&, int) {
    return headerTitle();
}

void TransferViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath indexPath) {
    // While editing, a tap only changes the selection, so the row stays selected and the buttons
    // are refreshed. Otherwise the row is deselected and the file goes to the delegate.
    if (isEditing()) {
        updateBarButtons();
        return;
    }
    table.deselectRowAtIndexPath(indexPath, true);
    const auto* item = itemAt(indexPath);
    auto delegate = m_delegate.lock();
    if (item && delegate) delegate->didSelectFileItem(*item);
}

// Removing the last chosen row must disable delete and move again, hence the refresh.
void TransferViewController::tableViewDidDeselectRowAtIndexPath(ui::TableView&, ui::IndexPath) {
    if (isEditing()) updateBarButtons();
}

std::shared_ptr<ui::SwipeActionsConfiguration>
TransferViewController::tableViewTrailingSwipeActionsConfigurationForRowAtIndexPath(ui::TableView&,
                                                                                    ui::IndexPath indexPath) {
    // No item means no swipe actions for the row.
    const auto* item = itemAt(indexPath);
    if (!item) return nullptr;
    std::weak_ptr<TransferViewController> weak = self();
    const std::string path = item->path();
    // The row's item by its path: the list may have been re-read meanwhile.
    auto act = [weak, path](void (TransferViewControllerDelegate::*call)(const std::vector<const CRFileItem*>&)) {
        // Builds the handler for one delegate method, so the three actions differ only in the
        // member pointer they pass. Each calls the delegate with a list of exactly one item.
        return [weak, path, call](ui::ContextualAction&, ui::View&, std::function<void(bool)> done) {
            auto screen = weak.lock();
            auto delegate = screen ? screen->m_delegate.lock() : nullptr;
            bool performed = false;
            if (delegate)
                for (const auto& it : screen->m_items)
                    if (it->path() == path) {
                        ((*delegate).*call)({it.get()});
                        performed = true;
                        // Leaves the loop at once: the delegate's work may cause the folder to be
                        // read again, which would clear the items being iterated.
                        break;
                    }
            // Reports false when the screen or the delegate is gone, or when no item has that path
            // any more.
            if (done) done(performed);
        };
    };
    return std::make_shared<ui::SwipeActionsConfiguration>(std::vector<std::shared_ptr<ui::ContextualAction>>{
        ui::ContextualAction::make(ui::ContextualActionStyle::Destructive, base::localized("Delete"),
                                   act(&TransferViewControllerDelegate::deleteFileItems)),
        ui::ContextualAction::make(ui::ContextualActionStyle::Normal, base::localized("Copy"),
                                   act(&TransferViewControllerDelegate::copyFileItems)),
        ui::ContextualAction::make(ui::ContextualActionStyle::Normal, base::localized("Move"),
                                   act(&TransferViewControllerDelegate::moveFileItems))});
}

std::shared_ptr<ui::ContextMenuConfiguration>
TransferViewController::tableViewContextMenuConfigurationForRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) {
    const auto* item = itemAt(indexPath);
    if (!item) return nullptr;
    std::weak_ptr<TransferViewController> weak = self();
    const std::string path = item->path();
    // Makes a menu entry that finds its file by path at the tap, as the swipe actions do. If the
    // file has left the list by then, nothing happens.
    auto entry = [weak, path](const std::string& title, const std::string& id,
                              void (TransferViewControllerDelegate::*call)(const std::vector<const CRFileItem*>&),
                              ui::MenuElementAttributes attributes = ui::MenuElementAttributes::None) {
        auto action = ui::Action::make(
            base::localized(title), std::nullopt,
            [weak, path, call](ui::Action&) {
                auto screen = weak.lock();
                auto delegate = screen ? screen->m_delegate.lock() : nullptr;
                if (!delegate) return;
                for (const auto& it : screen->m_items)
                    if (it->path() == path) {
                        ((*delegate).*call)({it.get()});
                        // Returns right after the call because the delegate may have changed
                        // m_items, which makes the loop's iterator unusable.
                        return;
                    }
            },
            attributes);
        action->setIdentifier(id);
        return action;
    };
    // The file saved out of the area, through the delegate.
    auto exportEntry = [weak, path] {
        auto action = ui::Action::make(base::localized("Export file"), std::nullopt, [weak, path](ui::Action&) {
            auto screen = weak.lock();
            auto delegate = screen ? screen->m_delegate.lock() : nullptr;
            if (!delegate) return;
            for (const auto& it : screen->m_items)
                if (it->path() == path) {
                    delegate->exportFileItem(*it);
                    return;
                }
        });
        action->setIdentifier("ExportAction");
        return action;
    };
    // "Transfer to other Device" while a device link is switched on; it acts
    // only with a connected device (multipeer first, else the TCP link).
    auto transferEntry = [weak, path, name = item->name(), links = m_deviceLinks]() -> std::shared_ptr<ui::Action> {
        // Without a link object, or with both link modes off, the entry is left out altogether.
        // With a mode on but no connection it is shown disabled.
        if (!links || (!links->multiPeerModeEnabled() && !links->tcpModeEnabled())) return nullptr;
        const bool peer = links->hasConnectedPeer();
        // TCP counts only when no peer is connected. With both connected, peer is true and tcp
        // false, so the entry is enabled under "TransferAction"; with TCP alone it gets
        // "TransferItemToNonAppleAction".
        const bool tcp = !peer && links->isTCPConnected();
        auto action = ui::Action::make(
            base::localized("Transfer to other Device"), ui::Image::systemNamed("paperplane"),
            [weak, path, name](ui::Action&) {
                if (auto screen = weak.lock()) screen->transferFileToOtherDevice(path, name);
            },
            peer || tcp ? ui::MenuElementAttributes::None : ui::MenuElementAttributes::Disabled);
        action->setIdentifier(tcp ? "TransferItemToNonAppleAction" : "TransferAction");
        return action;
    };
    // "Open in" has no other app to go to here.
    return std::make_shared<ui::ContextMenuConfiguration>(
        "transfer.menu", [entry, exportEntry, transferEntry, exportEnabled = m_exportEnabled](
                             const std::vector<std::shared_ptr<ui::MenuElement>>&) {
            // Builds the entries when the menu asks for them, so the link's modes and connection
            // are read at that moment, while the export setting was captured with the
            // configuration. Delete is added last, below the optional entries.
            std::vector<std::shared_ptr<ui::MenuElement>> items{
                entry("Copy to", "CopyAction", &TransferViewControllerDelegate::copyFileItems),
                entry("Move to", "MoveAction", &TransferViewControllerDelegate::moveFileItems)};
            if (exportEnabled) items.push_back(exportEntry());
            if (auto transfer = transferEntry()) items.push_back(transfer);
            items.push_back(entry("Delete", "DeleteAction", &TransferViewControllerDelegate::deleteFileItems,
                                  ui::MenuElementAttributes::Destructive));
            return ui::Menu::make("", std::move(items));
        });
}

} // namespace corvane

/*
 * Flattens the folder manager's tree into a list of rows and shows them in a table. The rows hold
 * copies of IDs and texts, not pointers into the tree, so they stay valid when the manager reads
 * its folders again; a tap finds its folder anew by ID. A changed folder or colour scheme rebuilds
 * the rows, while a changed active folder just moves the selection. Table row i is m_rows[i] in
 * section 0 throughout.
 */
#include "transfer/screens/CRTransferFolderViewController.h"

#include <algorithm>

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "base/Unicode.h"
#include "transfer/model/CRFolderManager.h"
#include "ui/BarButtonItem.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"

namespace corvane {

namespace {

// Adds a folder before its children, depth first, so each subtree follows its parent directly. A
// root with A and B, where A holds A1, gives root (0), A (1), A1 (2), B (1), with the depth in
// brackets.
void appendRows(const CRFolderTransfer& folder, unsigned depth,
                std::vector<CRTransferFolderViewController::Row>& rows) {
    // The root shows its display name, the folders below it their own names. The counts are worked
    // out again for each row, each time over that row's whole subtree.
    rows.push_back({folder.folderID(), depth == 0 ? folder.displayName() : folder.folderName(),
                    CRTransferFolderViewController::countsText(folder), folder.relativeFolderPath(), depth});
    // Sorting a list of pointers leaves the order inside the folder itself untouched. The pointers
    // are used during this call alone.
    std::vector<const CRFolderTransfer*> children;
    for (const auto& sub : folder.subFolders()) children.push_back(sub.get());
    // As a file browser orders names: "Leg 2" before "Leg 10".
    std::sort(children.begin(), children.end(),
              [](const auto* a, const auto* b) { return base::naturalCompare(a->folderName(), b->folderName()) < 0; });
    for (const auto* child : children) appendRows(*child, depth + 1, rows);
}

} // namespace

CRTransferFolderViewController::CRTransferFolderViewController(std::shared_ptr<CRFolderManager> folderManager,
                                                               std::shared_ptr<CRThemeManager> themeManager,
                                                               std::string identifier)
    : m_folderManager(std::move(folderManager)), m_identifier(std::move(identifier)),
      m_themeManager(std::move(themeManager)) {
    setTitle(base::localized("Transfer Area"));
}

CRTransferFolderViewController::~CRTransferFolderViewController() = default;

// The first count is files, the second folders. Just 1 takes the singular: counts of 1 and 0 give
// "1 file, 0 folders". The casts to long match the %ld in the formats.
std::string CRTransferFolderViewController::countsText(const CRFolderTransfer& folder) {
    const auto counts = folder.countItemsInFolderRec();
    const auto files = static_cast<long>(counts[0]);
    const auto folders = static_cast<long>(counts[1]);
    return base::format(base::localized(files == 1 ? "%ld file" : "%ld files"), files) + ", " +
           base::format(base::localized(folders == 1 ? "%ld folder" : "%ld folders"), folders);
}

void CRTransferFolderViewController::viewDidLoad() {
    // Needs the screen to be owned by a shared_ptr already, so this cannot run from the
    // constructor.
    auto me = std::static_pointer_cast<CRTransferFolderViewController>(shared_from_this());
    std::weak_ptr<CRTransferFolderViewController> weak = me;
    m_table = std::make_shared<ui::TableView>();
    m_table->setAccessibilityIdentifier(m_identifier);
    m_table->setAccessibilityLabel(base::localized("Folders"));
    // The subtitle style supplies the second label, which carries the counts.
    m_table->registerCell("FolderViewCell", [](const std::string& id) {
        return std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Subtitle, id);
    });
    m_table->setDataSource(me);
    m_table->setDelegate(me);
    view()->addSubview(m_table);
    // The observers outlast a single call, so their handlers hold the screen weakly and do nothing
    // once it is gone.
    m_activeObserver = m_folderManager->activeFolderID().addObserver([weak](const std::string&, const std::string&) {
        if (auto screen = weak.lock()) screen->selectActiveRow();
    });
    m_modifiedObserver =
        m_folderManager->lastModifiedFolderID().addObserver([weak](const std::string&, const std::string&) {
            if (auto screen = weak.lock()) screen->reloadFolders();
        });
    // The cells take their colours when they are configured, so a new scheme needs a reload as
    // well as the restyled table.
    m_themeObserver =
        observeColorSchemeChanges<CRTransferFolderViewController>(me, [](CRTransferFolderViewController& tree) {
            tree.applyTheme();
            tree.reloadFolders();
        });
    applyTheme();
    reloadFolders();
}

// Does nothing before the view has loaded, as there is no table to style yet. The navigation bar
// is styled just when the screen sits in a navigation controller.
void CRTransferFolderViewController::applyTheme() {
    auto theme = currentThemeOf(m_themeManager);
    if (!theme || !m_table) return;
    theme->customizeFolderTableView(*m_table);
    theme->customizeView(*view());
    if (auto* navigation = navigationController()) theme->customizeNavigationBar(navigation->navigationBar());
}

// The rows are rebuilt even without a table, so rows() is right before the view loads. With no
// root folder the list ends up empty. The selection comes after the reload because it must point
// into the new rows.
void CRTransferFolderViewController::reloadFolders() {
    m_rows.clear();
    if (auto* root = m_folderManager->rootFolder()) appendRows(*root, 0, m_rows);
    if (!m_table) return;
    m_table->reloadData();
    selectActiveRow();
}

// With no active folder, or one that has no row, the table's selection is left as it was.
void CRTransferFolderViewController::selectActiveRow() {
    if (!m_table) return;
    auto* active = m_folderManager->activeFolder();
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (active && m_rows[i].folderID == active->folderID()) {
            m_table->selectRowAtIndexPath(ui::IndexPath{0, static_cast<int>(i)}, false);
            return;
        }
}

int CRTransferFolderViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    return static_cast<int>(m_rows.size());
}

std::shared_ptr<ui::TableViewCell> CRTransferFolderViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath indexPath) {
    auto cell = table.dequeueReusableCell("FolderViewCell", indexPath);
    // A row outside the list gets the bare cell, without text or theme.
    if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= m_rows.size()) return cell;
    const Row& row = m_rows[static_cast<std::size_t>(indexPath.row)];
    // Three spaces for each level: a folder at depth 2 starts after six, and its counts line up
    // below the name.
    cell->textLabel().setText(std::string(row.depth * 3, ' ') + row.name);
    if (auto* detail = cell->detailTextLabel()) detail->setText(std::string(row.depth * 3, ' ') + row.counts);
    cell->imageView().setImage(ui::Image::named("folderClosed"));
    // With the default identifier, the row for "Documents/Manuals" is
    // "transfer.folders.row.Documents/Manuals".
    cell->setAccessibilityIdentifier(m_identifier + ".row." + row.relativePath);
    if (auto theme = currentThemeOf(m_themeManager)) {
        theme->customizeTableViewCell(*cell);
        if (auto* detail = cell->detailTextLabel()) theme->customizeLabel(*detail);
    }
    return cell;
}

void CRTransferFolderViewController::tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) {
    if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= m_rows.size()) return;
    // The folder may have gone since the rows were built. The active folder then stays, but the
    // handler below is still told of the tap.
    if (auto* folder = m_folderManager->findFolderWithID(m_rows[static_cast<std::size_t>(indexPath.row)].folderID))
        m_folderManager->setActiveFolder(folder);
    if (m_folderChosen) m_folderChosen();
}

// A null button gives an empty list, which takes away the one shown before.
void CRTransferFolderViewController::setHideContentsButton(std::shared_ptr<ui::BarButtonItem> button) {
    navigationItem().setRightBarButtonItems(button ? std::vector<std::shared_ptr<ui::BarButtonItem>>{std::move(button)}
                                                   : std::vector<std::shared_ptr<ui::BarButtonItem>>{});
}

} // namespace corvane

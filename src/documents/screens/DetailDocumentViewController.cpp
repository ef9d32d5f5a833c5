/*
 * Shows one document in a two-part table: the document's own row under its path, then its
 * versions, newest first. setDocument stores identities rather than pointers, and the rows,
 * headers and taps look the objects up again in the main context, so an object deleted meanwhile
 * is found as null. Opening a version hands it to the document delegate and remembers it; when the
 * page appears again, the page's own delegate is told that the version was closed. Colours and
 * rows are refreshed together by updateColorScheme.
 */
#include "documents/screens/DetailDocumentViewController.h"

#include <algorithm>

#include "app/theme/CRUITheme.h"
#include "app/ui/CRContextMenuController.h"
#include "app/ui/CRThemeObserver.h"
#include "base/FileManager.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/screens/CRContextMenuDocumentHandler.h"
#include "documents/screens/DocumentViewCell.h"
#include "documents/screens/VersionTableViewCell.h"
#include "store/ManagedObjectContext.h"
#include "ui/Button.h"
#include "ui/Font.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/StackView.h"

namespace corvane {

// The table is made here rather than in loadView, so it exists before the view is loaded.
DetailDocumentViewController::DetailDocumentViewController(CRDocumentScreenServices services)
    : m_services(std::move(services)) {
    m_table = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
    m_table->setAccessibilityIdentifier("documentDetail");
}

void DetailDocumentViewController::loadView() {
    ViewController::loadView();
    m_table->setFrame(view()->bounds());
    view()->addSubview(m_table);
}

// Needs the page to be owned by a shared pointer already, as shared_from_this does.
void DetailDocumentViewController::viewDidLoad() {
    auto self = std::static_pointer_cast<DetailDocumentViewController>(shared_from_this());
    m_table->setDataSource(self);
    m_table->setDelegate(self);
    m_table->setEstimatedRowHeight(88);
    m_table->setContentInset(ui::EdgeInsets{0, 0, 49, 0});
    m_themeObserver = observeColorSchemeChanges<DetailDocumentViewController>(
        self, [](DetailDocumentViewController& page) { page.updateColorScheme(); });
}

void DetailDocumentViewController::viewWillAppear(bool) {
    // Back from the viewer: the version opened from here is closed.
    if (auto* version = selectedVersion()) {
        // Must come before the reset below, which forgets the version. Thanks to that reset one
        // opening is reported closed once, however often the page appears afterwards.
        if (auto delegate = m_delegate.lock()) delegate->didCloseVersion(*version);
    }
    m_selectedVersion.reset();
    updateColorScheme();
}

// Null when there is no main context, no document is set, or the document has been deleted;
// callers must check at each use.
Document* DetailDocumentViewController::document() const {
    if (!m_services.mainContext || !m_document) return nullptr;
    auto found = m_services.mainContext->existingObjectWithID(*m_document);
    auto* document = found ? dynamic_cast<Document*>(*found) : nullptr;
    return document && !document->isDeleted() ? document : nullptr;
}

// Takes a snapshot of the version order. Versions added to the document later don't show until
// this is called again, and null empties the list. The table isn't reloaded here.
void DetailDocumentViewController::setDocument(Document* document) {
    m_document = document ? std::optional(document->objectID()) : std::nullopt;
    m_sortedVersions.clear();
    if (!document) return;
    auto versions = document->versions();
    // Versions of the same date keep their stored order: the position breaks ties, which
    // keeps the sort stable without stable_sort's buffer (GCC 12 warns falsely about it).
    std::vector<std::pair<DocumentVersion*, size_t>> sorted;
    sorted.reserve(versions.size());
    for (auto* version : versions) sorted.emplace_back(version, sorted.size());
    // Dated versions come first, newest at the top, and undated ones last. Stored as A (2020), B
    // (no date), C (2021), D (2020), they become C, A, D, B: A and D tie on the date, and A's
    // lower position decides.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        auto da = a.first->modifiedDate(), db = b.first->modifiedDate();
        if (da.has_value() != db.has_value()) return da.has_value();
        if (da && *da != *db) return *da > *db;
        return a.second < b.second;
    });
    for (auto& [version, position] : sorted) m_sortedVersions.push_back(version->objectID());
}

// Null for an index past the end as well as for a version deleted since the list was made.
DocumentVersion* DetailDocumentViewController::getVersionAtIndex(std::size_t index) const {
    if (index >= m_sortedVersions.size() || !m_services.mainContext) return nullptr;
    auto found = m_services.mainContext->existingObjectWithID(m_sortedVersions[index]);
    auto* version = found ? dynamic_cast<DocumentVersion*>(*found) : nullptr;
    return version && !version->isDeleted() ? version : nullptr;
}

DocumentVersion* DetailDocumentViewController::selectedVersion() const {
    if (!m_selectedVersion || !m_services.mainContext) return nullptr;
    auto found = m_services.mainContext->existingObjectWithID(*m_selectedVersion);
    return found ? dynamic_cast<DocumentVersion*>(*found) : nullptr;
}

// Section 1 counts the stored identities, not the versions still alive, so a version deleted since
// setDocument keeps its row and the row numbers still match m_sortedVersions.
int DetailDocumentViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    if (section == 0) return document() ? 1 : 0;
    return section == 1 ? static_cast<int>(m_sortedVersions.size()) : 0;
}

// No document means no title, and so no header view, for either section.
std::optional<std::string> DetailDocumentViewController::headerTitleForSection(int section) const {
    auto* doc = document();
    if (!doc) return std::nullopt;
    if (section == 0) return base::format("%@", doc->totalPath());
    // Counts distinct revision numbers, while the badge beside this title counts versions: three
    // versions with two revision numbers read "2 Revisions" with a badge of 3.
    auto revisions = doc->distinctRevisionNumberCount();
    if (revisions == 1) return base::localized("One Revision");
    if (revisions == 0) return base::localized("No Revision");
    // The cast matters: %d expects an int.
    return base::format(base::localized("%d Revisions"), static_cast<int>(revisions));
}

std::shared_ptr<ui::View> DetailDocumentViewController::tableViewViewForHeaderInSection(ui::TableView& table, int section) {
    auto title = headerTitleForSection(section);
    if (!title) return nullptr;
    auto theme = currentThemeOf(m_services.themeManager);
    auto header = std::make_shared<ui::StackView>();
    header->setAxis(ui::LayoutAxis::Horizontal);
    header->setSpacing(10);
    header->setFrame(ui::Rect(0, 0, table.frame().width(), 30));
    auto label = std::make_shared<ui::Label>(*title);
    label->setAccessibilityIdentifier(section == 0 ? "detail.path" : "detail.revisions");
    if (theme) theme->customizeLabel(*label);
    // Set after customizeLabel so that this size holds whatever font the theme gives; the badge
    // below does the same.
    label->setFont(ui::Font::systemFont(16));
    label->setFrame(ui::Rect(10, 4, table.frame().width() - 60, 22));
    header->addArrangedSubview(label);
    if (section == 1) {
        auto count = std::make_shared<ui::Label>(base::format("%ld", static_cast<long>(m_sortedVersions.size())));
        count->setAccessibilityIdentifier("detail.versionCount");
        count->setTextAlignment(ui::TextAlignment::Center);
        count->setCornerRadius(10);
        count->setClipsToBounds(true);
        if (theme) {
            theme->customizeLabel(*count);
            count->setBackgroundColor(theme->colorForName("synchronizeButtonColor"));
        }
        count->setFont(ui::Font::systemFont(11));
        // Puts the badge 10 points after the label but at least 30 from the right edge, and never
        // left of 0. A table 320 wide has a label of 260, so x is min(280, 290) = 280.
        double x = std::min(10 + label->frame().width() + 10, table.frame().width() - 30);
        count->setFrame(ui::Rect(std::max(0.0, x), 5, 20, 20));
        header->addArrangedSubview(count);
    }
    if (theme) theme->customizeView(*header);
    return header;
}

// Cells are reused, so each value is set on every pass, including those that are the same for all
// rows.
std::shared_ptr<ui::TableViewCell> DetailDocumentViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                               ui::IndexPath ip) {
    if (ip.section == 0) {
        auto cell = std::dynamic_pointer_cast<DocumentViewCell>(table.dequeueReusableCell(DocumentViewCell::kReuseIdentifier));
        if (!cell) cell = DocumentViewCell::make(m_services);
        cell->setDocument(document());
        cell->iconImage().setImage(m_documentIcon);
        cell->setUserInteractionEnabled(true);
        cell->setBackgroundColor(table.backgroundColor());
        cell->confirmButton().setHidden(true);
        cell->setAccessoryType(ui::TableViewCellAccessoryType::None);
        return cell;
    }
    auto cell = std::dynamic_pointer_cast<VersionTableViewCell>(table.dequeueReusableCell(VersionTableViewCell::kReuseIdentifier));
    if (!cell) cell = VersionTableViewCell::make(m_services);
    cell->setDelegate(std::static_pointer_cast<DetailDocumentViewController>(shared_from_this()));
    auto* version = getVersionAtIndex(static_cast<std::size_t>(ip.row));
    cell->setVersion(version);
    // A missing version, or one whose download state is unset, counts as not downloaded, and its
    // row doesn't react to touches.
    cell->setUserInteractionEnabled(version && version->isDownloaded().value_or(false));
    cell->setBackgroundColor(table.backgroundColor());
    return cell;
}

// Shared by both sections. The document delegate is asked to show the version first, then the
// version is remembered for viewWillAppear and the page's delegate is told. The last two steps
// happen even if there is no document delegate.
void DetailDocumentViewController::openVersion(DocumentVersion& version, ui::IndexPath ip) {
    auto delegate = m_documentDelegate.lock();
    if (delegate) delegate->didSelectDocumentVersion(version, navigationController(), m_table->cellForRowAtIndexPath(ip), "");
    m_selectedVersion = version.objectID();
    if (auto detailDelegate = m_delegate.lock()) detailDelegate->didOpenVersion(version);
}

// A version row opens if the version still exists, is marked downloaded and its file is on disk;
// the mark alone isn't enough, as the file may have gone.
void DetailDocumentViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    if (ip.section == 1) {
        auto* version = getVersionAtIndex(static_cast<std::size_t>(ip.row));
        auto path = version ? version->filePath(m_services.paths) : std::nullopt;
        if (version && version->isDownloaded().value_or(false) && path && base::FileManager::fileExists(*path))
            openVersion(*version, ip);
    } else if (ip.section == 0) {
        // The document's own row opens its last version without a look at the disk.
        auto* doc = document();
        auto* last = doc ? doc->lastVersion() : nullptr;
        if (last && last->isDownloaded().value_or(false)) openVersion(*last, ip);
    }
    // Runs whether or not anything opened, so a refused tap leaves no row highlighted.
    table.deselectRowAtIndexPath(ip, true);
}

// The menu needs shared ownership of the cell, which is why a plain reference isn't passed on. The
// page keeps the handler and the menu in members while the menu is open, and didCloseContextMenu
// lets both go.
void DetailDocumentViewController::executeLongPressForCell(CRTableViewCell& cell) {
    auto shared = std::dynamic_pointer_cast<CRTableViewCell>(cell.shared_from_this());
    if (!shared) return;
    m_contextMenuHandler = std::make_shared<CRContextMenuDetailVersionHandler>(m_services);
    m_contextMenuHandler->setMenuHandlerDelegate(std::static_pointer_cast<DetailDocumentViewController>(shared_from_this()));
    m_contextMenu = CRContextMenuController::contextMenuWithMenuHandlerForCell(m_contextMenuHandler, shared);
    m_contextMenu->showContextMenuWithPresenter(*this);
    m_table->reloadData();
}

void DetailDocumentViewController::didCloseContextMenu(CRContextMenu&) {
    m_contextMenu.reset();
    m_contextMenuHandler.reset();
}

// Called on a theme change and each time the page is about to appear. The navigation bar is
// coloured if the page is inside a navigation controller.
void DetailDocumentViewController::updateColorScheme() {
    if (auto theme = currentThemeOf(m_services.themeManager)) {
        if (auto* navigation = navigationController()) theme->customizeNavigationBar(navigation->navigationBar());
        theme->customizeDocumentTableView(*m_table);
    }
    // Comes after the table is coloured, because the cells copy the table's background when they
    // are made. It also runs without a theme, so that rows of a document set before the page
    // appears are shown.
    m_table->reloadData();
}

} // namespace corvane

/*
 * Shows folders as a table of collapsible sections, one per fetched folder, with the visible
 * subfolders as rows. A tap sets the document manager's active folder; the manager's observers
 * answer by calling openFolder on the main queue, which keeps, extends or rebuilds a navigation
 * stack of such lists, one per deeper level. Sections and subfolders are cached as object IDs,
 * resolved at each use, and dropped when the results controller reports changes. A flag set by a
 * tap tells the openFolder that follows that the list already shows the choice.
 */
#include "documents/screens/CRFolderViewController.h"

#include <algorithm>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/Unicode.h"
#include "core/services/CRModule.h"
#include "core/services/CRPreferences.h"
#include "documents/model/DocumentQueries.h"
#include "core/screens/CRUtilitiesUI.h"
#include "documents/model/CRDocumentManager.h"
#include "documents/model/CRDocumentNotifications.h"
#include "documents/model/Document.h"
#include "documents/model/Folder.h"
#include "documents/screens/CRDocumentViewControllerConfigurator.h"
#include "documents/screens/FolderViewCell.h"
#include "log/Log.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "store/SortDescriptor.h"
#include "ui/ImageView.h"
#include "ui/NavigationController.h"

namespace corvane {

namespace {
// A missing folder and a folder without a name both give an empty string.
std::string nameOf(const Folder* folder) { return folder ? folder->folderName().value_or("") : std::string(); }

// Two null folders count as the same, one null and one real folder do not.
bool sameFolder(const Folder* a, const Folder* b) {
    if (!a || !b) return a == b;
    return a->isEqualToFolder(b);
}
} // namespace

// Compares the folders' own IDs, looked up in `context`, not the object IDs held by the sections.
// Two sections whose folders cannot be found both give no ID and so count as equal.
bool SectionInfo::isEqualToSectionInfo(const SectionInfo& other, store::ManagedObjectContext& context) const {
    auto id = [&](const std::optional<store::ObjectID>& object) -> std::optional<std::string> {
        if (!object) return std::nullopt;
        auto found = context.existingObjectWithID(*object);
        auto* folder = found ? dynamic_cast<Folder*>(*found) : nullptr;
        return folder ? folder->folderID() : std::nullopt;
    };
    return id(folder) == id(other.folder);
}

CRFolderViewController::CRFolderViewController(CRDocumentScreenServices services) : m_services(std::move(services)) {
    m_countContexts.mainContext = m_services.mainContext;
    m_countContexts.makeChildContext = m_services.makeChildContext;
    // One batch serves the rows and headers of this list, so that counts asked for in the same
    // turn of the main queue are done together.
    m_countContexts.batch = std::make_shared<CRFolderCountBatch>(m_services.mainContext, m_services.makeChildContext);
    m_table = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
    m_table->setAccessibilityIdentifier("folderTree");
    // A screen reader names the list by what it holds, not by its identifier.
    m_table->setAccessibilityLabel(base::localized("Folders"));
}

CRFolderViewController::~CRFolderViewController() {
    // The controller knows this list by a plain pointer, which must be cleared in case the
    // controller is still held elsewhere after the list is gone.
    if (m_fetchedResultsController) m_fetchedResultsController->setDelegate(nullptr);
}

std::shared_ptr<CRFolderViewController> CRFolderViewController::self() {
    return std::static_pointer_cast<CRFolderViewController>(shared_from_this());
}

void CRFolderViewController::loadView() {
    ViewController::loadView();
    m_table->setFrame(view()->bounds());
    view()->addSubview(m_table);
}

void CRFolderViewController::setDocumentManager(std::shared_ptr<CRDocumentManager> manager) {
    m_documentManager = std::move(manager);
    m_activeFolderObserver.reset();
    m_activeDocumentObserver.reset();
    // Before the view is loaded the manager is just stored; viewDidLoad calls this method again to
    // attach the observers. The old tokens are dropped first, so a replaced manager no longer
    // drives this list.
    if (!m_documentManager || !isViewLoaded()) return;
    std::weak_ptr<CRFolderViewController> weak = self();
    // The manager announces on the thread that set it, which is the main one
    // for every screen; the lists follow on the main queue all the same.
    m_activeFolderObserver = m_documentManager->activeFolderObservable().addObserver([weak](Folder* const&, Folder* const&) {
        // The active folder is read when the block runs, not taken from the announcement: the
        // announced pointer may be out of date by then, and after several quick changes the lists
        // go straight to the latest one.
        base::DispatchQueue::main().async([weak] {
            auto list = weak.lock();
            if (list && list->m_documentManager) list->openFolder(list->m_documentManager->activeFolder());
        });
    });
    m_activeDocumentObserver =
        m_documentManager->activeDocumentObservable().addObserver([weak](Document* const&, Document* const& document) {
            // Closing a document leaves the lists where they are.
            if (!document) return;
            base::DispatchQueue::main().async([weak] {
                auto list = weak.lock();
                if (!list || !list->m_documentManager) return;
                if (auto* active = list->m_documentManager->activeDocument()) list->openContainingFolderForDocument(*active);
            });
        });
}

void CRFolderViewController::viewDidLoad() {
    auto me = self();
    m_table->setDataSource(me);
    m_table->setDelegate(me);
    m_table->setSectionHeaderHeight(kRowHeight);
    m_table->setRowHeight(kRowHeight);
    m_table->setEstimatedRowHeight(kRowHeight);
    m_sectionInfoArray.clear();
    m_sectionsValid = false;
    m_openSectionIndex = kNoSection;
    m_subfoldersCache.clear();
    m_themeObserver = observeColorSchemeChanges<CRFolderViewController>(me, [](CRFolderViewController& list) {
        list.updateViewTheme();
        // Reloading the table drops its selection, so the selected row is noted before and
        // selected again after, without animation.
        auto selected = list.m_table->indexPathForSelectedRow();
        list.m_table->reloadData();
        if (selected) list.m_table->selectRowAtIndexPath(*selected, false);
    });
    std::weak_ptr<CRFolderViewController> weak = me;
    // Delivered on the main queue because the block works on the table. The subfolder cache goes
    // too, so the redrawn rows are read from the store again.
    m_confirmObserver = base::NotificationCenter::defaultCenter().addObserver(
        kDocumentVersionDidConfirmNotification, nullptr, &base::DispatchQueue::main(), [weak] {
            auto list = weak.lock();
            if (!list) return;
            list->m_subfoldersCache.clear();
            list->m_table->reloadData();
        });
    // Attaches the observers for a manager that was set while there was no view yet.
    setDocumentManager(m_documentManager);
    updateTitle();
    updateToolbar();
    if (auto theme = currentThemeOf(m_services.themeManager)) theme->customizeFolderTableView(*m_table);
}

void CRFolderViewController::viewWillAppear(bool) {
    // A list of one section (a deeper list, or a tree of one root folder)
    // shows it open, whether or not its header was drawn yet.
    openSingleRootFolder();
    informDelegateAboutChangeToPreviousFolder();
    std::weak_ptr<CRFolderViewController> weak = self();
    // The selection waits for a later turn of the main queue and reads m_openIndexPath there, so a
    // path cleared in the meantime selects nothing.
    base::DispatchQueue::main().async([weak] {
        auto list = weak.lock();
        if (list && list->m_openIndexPath) list->m_table->selectRowAtIndexPath(*list->m_openIndexPath, false);
    });
    updateViewTheme();
}

void CRFolderViewController::traitCollectionDidChange(const ui::TraitCollection& previous) {
    // Other trait changes, such as a new colour scheme, do not affect the toolbar, which depends
    // on the size classes.
    auto now = traitCollection();
    if (now.horizontalSizeClass == previous.horizontalSizeClass && now.verticalSizeClass == previous.verticalSizeClass)
        return;
    std::weak_ptr<CRFolderViewController> weak = self();
    base::DispatchQueue::main().async([weak] {
        if (auto list = weak.lock()) list->updateToolbar();
    });
}

// ---- the fetch

bool CRFolderViewController::isModuleOn(const std::string& name) const {
    // A module that the lookup does not find counts as off, and so does every module when there is
    // no lookup.
    auto module = m_services.moduleByName ? m_services.moduleByName(name) : nullptr;
    return module && module->isEnabled();
}

// Builds the query text and appends its arguments in the order of their %@ marks, so a new clause
// must add its argument at the same point. With notices on, memos off and no current folder, an
// ordinary list gets the group test, AND NOT the notices test, AND (parentFolder == nil), with the
// single argument true.
std::string CRFolderViewController::fetchPredicateFormat(std::vector<store::Value>& arguments) const {
    bool noticesList = m_configurator && dynamic_cast<CRNoticesViewControllerConfigurator*>(m_configurator.get());
    bool memoList = m_configurator && dynamic_cast<CRMemoViewControllerConfigurator*>(m_configurator.get());
    // A folder without the flag is no document group either.
    std::string format = "((documentGroup == NO) OR (documentGroup == nil))";
    if (isModuleOn("moduleNotices")) {
        // The notices list keeps only the notices tree, every other list leaves it out.
        std::string notices = "((isNoticesSubfolder != nil) AND (isNoticesSubfolder == %@))";
        format += noticesList ? " AND " + notices : " AND NOT " + notices;
        arguments.emplace_back(true);
    }
    auto memoName = m_services.preferences ? m_services.preferences->memoFolderName() : std::nullopt;
    // Without a folder name there is nothing to compare with, so the memo clause is left out as a
    // whole.
    if (isModuleOn("moduleMemo") && memoName && !memoName->empty()) {
        std::string memo = "((memoFolder != nil) AND (memoFolder == %@))";
        format += memoList ? " AND " + memo : " AND NOT " + memo;
        arguments.emplace_back(*memoName);
    }
    // A list made for one folder fetches that folder alone and so has one section; the others
    // start from the root folders.
    if (m_currentFolderID) {
        format += " AND (folderID == %@)";
        arguments.emplace_back(*m_currentFolderID);
    } else {
        format += " AND (parentFolder == nil)";
    }
    return format;
}

// Built on first use and then kept, so the configurator and m_currentFolderID must be set before
// anything asks for sections. Changing them later does not alter what an existing controller
// fetches.
std::shared_ptr<store::FetchedResultsController> CRFolderViewController::fetchedResultsController() {
    if (m_fetchedResultsController || !m_services.mainContext) return m_fetchedResultsController;
    // Every list uses the same cache name with its own predicate, so a cache left by another list
    // must go before a new controller is made.
    store::FetchedResultsController::deleteCacheWithName("Folders");
    store::FetchRequest request(Folder::kEntityName);
    request.setSortDescriptors({store::SortDescriptor("folderName", true, store::SortDescriptor::Comparison::Localized)});
    std::vector<store::Value> arguments;
    auto format = fetchPredicateFormat(arguments);
    if (auto parsed = request.setPredicateWithFormat(format, arguments); !parsed)
        LOG_ERROR("[Folders] the folder query could not be read: %@", parsed.error().localizedDescription());
    m_fetchedResultsController =
        std::make_shared<store::FetchedResultsController>(request, m_services.mainContext, std::nullopt, "Folders");
    m_fetchedResultsController->setDelegate(this);
    // A failed fetch leaves the list empty.
    (void)m_fetchedResultsController->performFetch();
    return m_fetchedResultsController;
}

// Narrows the fetched folders to those that can stand as sections: deleted ones are dropped, and
// so are children of a document group. A parent without the flag counts as no group, in line with
// the query.
std::vector<Folder*> CRFolderViewController::sectionFolders() {
    std::vector<Folder*> folders;
    auto frc = fetchedResultsController();
    if (!frc) return folders;
    for (auto* object : frc->fetchedObjects()) {
        auto* folder = dynamic_cast<Folder*>(object);
        if (!folder || folder->isDeleted()) continue;
        auto* parent = folder->parentFolder();
        if (parent && parent->documentGroup().value_or(false)) continue;
        folders.push_back(folder);
    }
    return folders;
}

// The returned reference is good until a store change clears the vector, so callers ask for it
// anew each time instead of keeping it.
std::vector<SectionInfo>& CRFolderViewController::sectionInfoArray() {
    // The sections stay until the fetched folders change (the results
    // controller's callbacks drop them), so the table's many questions about
    // sections, rows and headers do not fetch again.
    if (m_sectionsValid) return m_sectionInfoArray;
    auto folders = sectionFolders();
    std::sort(folders.begin(), folders.end(), [](Folder* a, Folder* b) {
        return base::localizedCompare(nameOf(a), nameOf(b)) < 0;
    });
    std::vector<SectionInfo> sections;
    sections.reserve(folders.size());
    for (auto* folder : folders) {
        SectionInfo info;
        info.folder = folder->objectID();
        // Sized from numberOfFolders, whereas the row count comes from the visible subfolders. The
        // two may differ, which is why the height lookup has a fallback.
        info.rowHeights.assign(folder->numberOfFolders(), kRowHeight);
        sections.push_back(std::move(info));
    }
    m_sectionInfoArray = std::move(sections);
    m_sectionsValid = true;
    return m_sectionInfoArray;
}

// Turns a stored ID into a live folder, or null when there is no ID, no context, no such object,
// an object of another type or a deleted folder. Callers have to expect null, since a folder can
// vanish between two calls.
Folder* CRFolderViewController::resolve(const std::optional<store::ObjectID>& id) const {
    if (!id || !m_services.mainContext) return nullptr;
    auto found = m_services.mainContext->existingObjectWithID(*id);
    auto* folder = found ? dynamic_cast<Folder*>(*found) : nullptr;
    return folder && !folder->isDeleted() ? folder : nullptr;
}

// A negative index or one past the end gives null, so a stale section number from a header does no
// harm here.
Folder* CRFolderViewController::folderOfSection(std::int64_t section) {
    auto& sections = sectionInfoArray();
    if (section < 0 || section >= static_cast<std::int64_t>(sections.size())) return nullptr;
    return resolve(sections[static_cast<std::size_t>(section)].folder);
}

// Returns the visible subfolders in row order, from the cache if it still holds. When even one
// cached ID no longer resolves, the whole entry is rebuilt: 3 cached IDs of which 2 resolve lead
// to a new fetch. A newly added subfolder does not show in that test; it appears once the cache
// has been cleared.
std::vector<Folder*> CRFolderViewController::subfoldersForFolder(Folder& folder) {
    auto key = folder.folderID().value_or("");
    if (auto cached = m_subfoldersCache.find(key); cached != m_subfoldersCache.end()) {
        std::vector<Folder*> folders;
        for (auto& id : cached->second)
            if (auto* f = resolve(id)) folders.push_back(f);
        if (folders.size() == cached->second.size()) return folders;
    }
    auto folders = Folder::visibleFoldersInFolder(folder);
    // This order decides which row a subfolder has. Cells, row selection and the choice of the
    // active folder all use this method, so the same row number means the same folder to each of
    // them.
    std::sort(folders.begin(), folders.end(), [](Folder* a, Folder* b) { return nameOf(a) < nameOf(b); });
    std::vector<store::ObjectID> ids;
    for (auto* f : folders) ids.push_back(f->objectID());
    m_subfoldersCache[key] = std::move(ids);
    return folders;
}

// ---- the table

int CRFolderViewController::numberOfSectionsInTableView(ui::TableView&) {
    return static_cast<int>(sectionInfoArray().size());
}

// A closed section reports no rows. Opening or closing is therefore a matter of flipping the flag
// and telling the table of exactly the rows that appear or vanish.
int CRFolderViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    auto& sections = sectionInfoArray();
    if (section < 0 || section >= static_cast<int>(sections.size()) || !sections[std::size_t(section)].open) return 0;
    auto* folder = resolve(sections[std::size_t(section)].folder);
    return folder ? static_cast<int>(Folder::numberOfVisibleFoldersInFolder(*folder)) : 0;
}

std::optional<double> CRFolderViewController::tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
    auto& sections = sectionInfoArray();
    if (ip.section < 0 || ip.section >= static_cast<int>(sections.size())) return kRowHeight;
    auto& heights = sections[std::size_t(ip.section)].rowHeights;
    // A row beyond the stored heights gets the standard height.
    return ip.row >= 0 && ip.row < static_cast<int>(heights.size()) ? heights[std::size_t(ip.row)] : kRowHeight;
}

std::shared_ptr<ui::TableViewCell> CRFolderViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                         ui::IndexPath ip) {
    auto cell = std::dynamic_pointer_cast<FolderViewCell>(table.dequeueReusableCell(FolderViewCell::kReuseIdentifier));
    if (!cell) cell = std::make_shared<FolderViewCell>(m_countContexts, m_services.themeManager);
    // Stays null when the section or row no longer exists; the cell is then set to no folder,
    // which also clears what a reused cell showed before.
    Folder* subfolder = nullptr;
    if (auto* folder = folderOfSection(ip.section)) {
        auto subfolders = subfoldersForFolder(*folder);
        if (ip.row >= 0 && ip.row < static_cast<int>(subfolders.size())) subfolder = subfolders[std::size_t(ip.row)];
    }
    cell->setFolder(subfolder);
    cell->setNotificationName(kDocumentStructureDidChangeNotification);
    cell->setAccessibilityLabel(subfolder ? subfolder->displayName().value_or("") : std::string());
    const auto& themes = m_services.themeManager;
    auto current = themes ? themes->currentTheme() : nullptr;
    // The themes are compared by identity; with no manager or no current theme the icon gets the
    // day colour.
    bool night = current && current == themes->nightTheme();
    cell->iconImage().setTintColor(night ? ui::Color::white(1) : ui::Color::white(0));
    cell->setBackgroundColor(table.backgroundColor());
    return cell;
}

std::shared_ptr<ui::View> CRFolderViewController::tableViewViewForHeaderInSection(ui::TableView& table, int section) {
    auto& sections = sectionInfoArray();
    if (section < 0 || section >= static_cast<int>(sections.size())) return nullptr;
    auto& info = sections[std::size_t(section)];
    // The header is built once and kept with its section, so it carries its open state across
    // redraws. When the sections are dropped, the headers go with them and are built again here.
    if (!info.headerView) {
        auto* folder = resolve(info.folder);
        if (!folder) return nullptr;
        info.headerView = CRSectionHeaderView::make(ui::Rect(0, 0, table.frame().width(), kRowHeight),
                                                    folder->folderMenuName().value_or(nameOf(folder)), section,
                                                    Folder::numberOfVisibleFoldersInFolder(*folder) > 0, self(),
                                                    m_countContexts, m_services.themeManager);
        info.headerView->setOpened(info.open);
        info.headerView->setFolder(folder);
        info.headerView->setNotificationName(kDocumentStructureDidChangeNotification);
    }
    auto header = info.headerView;
    if (section == static_cast<int>(sections.size()) - 1) {
        // A deeper list has one section, which opens by itself.
        std::weak_ptr<CRFolderViewController> weak = self();
        // Put off to a later turn because opening a section inserts rows, and the table is still
        // in the middle of asking for its headers.
        base::DispatchQueue::main().async([weak] {
            if (auto list = weak.lock()) list->openSingleRootFolder();
        });
    }
    return header;
}

void CRFolderViewController::openSingleRootFolder() {
    auto& sections = sectionInfoArray();
    // An open section is left alone, so the repeated calls, from each drawing of the last header
    // and each appearance, do nothing after the first.
    if (sections.size() == 1 && !sections[0].open) {
        openSectionAtIndex(0, ui::TableViewRowAnimation::None);
        m_openSectionIndex = 0;
    }
}

void CRFolderViewController::openSectionAtIndex(std::int64_t section, ui::TableViewRowAnimation animation) {
    auto& sections = sectionInfoArray();
    if (section < 0 || section >= static_cast<std::int64_t>(sections.size())) return;
    auto& info = sections[std::size_t(section)];
    if (info.open) return;
    // The table's row count is taken before the flag changes, as the data source answers
    // differently afterwards. With 0 rows shown and 3 visible subfolders, rows 0, 1 and 2 are
    // inserted; if the table already shows 3, nothing is.
    int before = m_table->numberOfRowsInSection(static_cast<int>(section));
    info.open = true;
    if (info.headerView) info.headerView->setOpened(true);
    auto* folder = resolve(info.folder);
    int count = folder ? static_cast<int>(Folder::numberOfVisibleFoldersInFolder(*folder)) : 0;
    std::vector<ui::IndexPath> rows;
    for (int row = before; row < count; ++row) rows.push_back(ui::IndexPath{static_cast<int>(section), row});
    if (rows.empty()) return;
    // When the table refuses the insertion, a full reload brings it in line with the sections.
    if (!m_table->insertRowsAtIndexPaths(rows, animation)) m_table->reloadData();
}

void CRFolderViewController::closeSectionAtIndex(std::int64_t section, ui::TableViewRowAnimation animation) {
    auto& sections = sectionInfoArray();
    if (section < 0 || section >= static_cast<std::int64_t>(sections.size())) return;
    auto& info = sections[std::size_t(section)];
    // Counted while the section is still open, because the data source reports 0 rows once the
    // flag is cleared. The rows removed are those the table shows, whatever the store now says.
    int shown = m_table->numberOfRowsInSection(static_cast<int>(section));
    info.open = false;
    if (info.headerView) info.headerView->setOpened(false);
    std::vector<ui::IndexPath> rows;
    for (int row = 0; row < shown; ++row) rows.push_back(ui::IndexPath{static_cast<int>(section), row});
    if (rows.empty()) return;
    if (!m_table->deleteRowsAtIndexPaths(rows, animation)) m_table->reloadData();
}

void CRFolderViewController::sectionHeaderViewDidOpenSectionIndex(CRSectionHeaderView&, std::int64_t section) {
    m_openIndexPath.reset();
    auto previous = m_openSectionIndex;
    // The direction makes the two sections seem to slide past each other. With section 4 open and
    // 1 tapped, the new rows use Top and the old ones Bottom; with 1 open and 4 tapped it is the
    // reverse. No open section is treated like one further down.
    bool below = previous == kNoSection || previous > section;
    auto insertAnimation = below ? ui::TableViewRowAnimation::Top : ui::TableViewRowAnimation::Bottom;
    auto deleteAnimation = below ? ui::TableViewRowAnimation::Bottom : ui::TableViewRowAnimation::Top;
    // Both changes go into one batch, so the table checks its row counts once, after the old
    // section has closed and the new one has opened. Section numbers do not move, as only rows are
    // touched.
    auto result = m_table->performBatchUpdates([&] {
        openSectionAtIndex(section, insertAnimation);
        if (previous != kNoSection && previous != section) closeSectionAtIndex(previous, deleteAnimation);
    });
    if (!result) m_table->reloadData();
    m_openSectionIndex = section;
    // Set before the manager is told: the openFolder that its observer queues reads the flag to
    // leave this list in place, and then clears it.
    m_openFolderIsAlreadySelected = true;
    if (m_documentManager) m_documentManager->setActiveFolder(folderOfSection(section));
    showDocumentsOfFolderWhenCompact(folderOfSection(section));
}

void CRFolderViewController::sectionHeaderViewDidCloseSectionIndex(CRSectionHeaderView&, std::int64_t section) {
    m_openIndexPath.reset();
    closeSectionAtIndex(section, ui::TableViewRowAnimation::Top);
    m_openSectionIndex = kNoSection;
    auto* folder = folderOfSection(section);
    // Closing a root folder leaves no folder active. Closing the section of a deeper list keeps
    // the active folder as it is.
    if (folder && !folder->parentFolder() && m_documentManager) m_documentManager->setActiveFolder(nullptr);
}

void CRFolderViewController::sectionHeaderViewDidSelectSectionIndex(CRSectionHeaderView& header, std::int64_t section) {
    // With several lists in the stack a header tap does not fold the section; it makes the
    // section's folder the active one and redraws.
    if (navigationStackHasMoreThanOneList()) {
        m_openSectionIndex = section;
        m_openIndexPath.reset();
        m_table->reloadData();
        if (m_documentManager) m_documentManager->setActiveFolder(folderOfSection(section));
        return;
    }
    auto& sections = sectionInfoArray();
    bool open = section >= 0 && section < static_cast<std::int64_t>(sections.size()) && sections[std::size_t(section)].open;
    auto* folder = folderOfSection(section);
    const bool phone = traitCollection().isCompactUpright();
    // On a phone the list covers the documents: the open folder tapped again
    // after coming back to the list shows its documents again rather than
    // closing, as a person who came back only to look expects.
    if (open && phone && folder && m_documentManager && m_documentManager->activeFolder() == folder &&
        Folder::numberOfVisibleFoldersInFolder(*folder) == 0) {
        showDocumentsOfFolderWhenCompact(folder);
        return;
    }
    if (open) sectionHeaderViewDidCloseSectionIndex(header, section);
    else sectionHeaderViewDidOpenSectionIndex(header, section);
}

void CRFolderViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    // Remembered so that the row can be selected again when the list next appears.
    m_openIndexPath = ip;
    auto cell = std::dynamic_pointer_cast<FolderViewCell>(table.cellForRowAtIndexPath(ip));
    auto* folder = cell ? cell->folder() : nullptr;
    if (!folder) return;
    bool hasSubfolders = Folder::numberOfVisibleFoldersInFolder(*folder) > 0;
    // Such a folder gets a list of its own, so its row does not stay selected here and is not
    // restored on return.
    if (hasSubfolders) {
        table.deselectRowAtIndexPath(ip, false);
        m_openIndexPath.reset();
    }
    m_openFolderIsAlreadySelected = true;
    if (m_documentManager) m_documentManager->setActiveFolder(folder);
    showDocumentsOfFolderWhenCompact(folder);
}

void CRFolderViewController::refreshCurrentFolder() { m_table->reloadData(); }

// ---- following the active folder

std::size_t CRFolderViewController::listsInStack() const {
    // Counts the folder lists and passes over other controllers: a stack of two lists with a
    // document page on top gives 2. Without a navigation controller the list counts itself, giving
    // 1.
    auto* navigation = navigationController();
    if (!navigation) return 1;
    std::size_t lists = 0;
    for (auto& controller : navigation->viewControllers())
        if (dynamic_cast<CRFolderViewController*>(controller.get())) ++lists;
    return lists;
}

bool CRFolderViewController::navigationStackHasMoreThanOneList() const { return listsInStack() > 1; }

CRFolderViewController* CRFolderViewController::rootFolderViewController() const {
    auto* navigation = navigationController();
    // With no stack to search, the list can answer just for itself.
    if (!navigation) return m_isFolderRootController ? const_cast<CRFolderViewController*>(this) : nullptr;
    for (auto& controller : navigation->viewControllers())
        if (auto* list = dynamic_cast<CRFolderViewController*>(controller.get()); list && list->m_isFolderRootController)
            return list;
    return nullptr;
}

void CRFolderViewController::openFolder(Folder* folder) {
    // Resolved before m_currentFolder is overwritten, because the checks below compare the old
    // folder with the new one.
    auto* previous = resolve(m_currentFolder);
    m_currentFolder = folder ? std::optional(folder->objectID()) : std::nullopt;
    if (folder) m_currentFolderID = folder->folderID();
    auto* navigation = navigationController();
    if (listsInStack() == 1) {
        if (folder) openFolderForTotalFolderPath(folder);
    } else if (navigation && navigation->topViewController() == this && folder) {
        // Every loaded list hears of the new folder, and the test above lets the topmost one alone
        // change a stack of several. A change between two root folders without subfolders in the
        // new one needs no other lists, so it is passed over.
        bool folderHasSubfolders = Folder::numberOfVisibleFoldersInFolder(*folder) > 0;
        if (folderHasSubfolders || folder->isSubFolder() || (previous && previous->isSubFolder())) {
            auto visible = Folder::visibleFoldersInFolder(*folder);
            // If the former folder is among the new folder's visible subfolders, the user went
            // back. Going from A/B to A finds B there, so the stack is left as it is.
            bool wentUp = previous && std::any_of(visible.begin(), visible.end(),
                                                  [&](Folder* f) { return sameFolder(f, previous); });
            // Going back up: the stack already shows the parent.
            if (!wentUp && !sameFolder(previous, folder)) openFolderForTotalFolderPath(folder);
        }
    }
    // The flag covers a single call, so a later change from elsewhere can rebuild the stack again.
    m_openFolderIsAlreadySelected = false;
}

void CRFolderViewController::openContainingFolderForDocument(Document& document) {
    openFolderPathArray(document.totalPathAsFolderArraySortedFromRoot(true));
}

// Gives the folder names from the root down to `folder`: for C in B in A the result is A, B, C.
// The parents are collected upwards and then read in reverse; a parent met a second time, or a
// depth of 256, ends the walk.
std::vector<std::string> CRFolderViewController::resourceComponentsOfFolder(const Folder* folder) {
    std::vector<std::string> names;
    std::vector<const Folder*> chain;
    // A cycle in damaged data must not loop forever.
    for (const Folder* f = folder; f && chain.size() < 256; f = f->parentFolder()) {
        if (std::find(chain.begin(), chain.end(), f) != chain.end()) break;
        chain.push_back(f);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        auto name = (*it)->folderName();
        if (!name || name->empty())
            LOG_INFO("resourceComponentsOfFolder: %@ contains empty folder name", (*it)->folderID().value_or(""));
        // A nameless folder still adds an empty entry, so the number of names matches the depth.
        names.push_back(name.value_or(""));
    }
    return names;
}

// Finds the path again by name, level by level, starting from the root folders. For A, B, C it
// looks for A among the roots, then for B among A's visible subfolders. A name without a match is
// skipped and the next one is sought among the same candidates, so the path can come out shorter
// than the list of names.
void CRFolderViewController::openFolderForTotalFolderPath(Folder* folder) {
    if (!folder || !m_services.mainContext) return;
    std::vector<Folder*> candidates = coredata::DocumentQueries::rootFoldersInContext(*m_services.mainContext);
    std::vector<Folder*> path;
    for (const auto& name : resourceComponentsOfFolder(folder)) {
        auto match = std::find_if(candidates.begin(), candidates.end(), [&](Folder* f) { return nameOf(f) == name; });
        if (match == candidates.end()) continue;
        path.push_back(*match);
        candidates = Folder::visibleFoldersInFolder(**match);
    }
    if (!path.empty()) openFolderPathArray(path);
}

std::shared_ptr<CRFolderViewController> CRFolderViewController::folderViewControllerForFolder(Folder* folder) {
    auto list = std::make_shared<CRFolderViewController>(m_services);
    if (folder) {
        // Both IDs are set before the new list loads its view, since its query is built once from
        // m_currentFolderID.
        list->m_currentFolder = folder->objectID();
        list->m_currentFolderID = folder->folderID();
    }
    // Stored directly, as the observers cannot be attached before the view is loaded; viewDidLoad
    // does that.
    list->m_documentManager = m_documentManager;
    list->m_configurator = m_configurator;
    list->m_splitDelegate = m_splitDelegate;
    if (!folder) list->setTitle(base::localized("Library"));
    else list->setTitle(folder->displayName().value_or(nameOf(folder)));
    return list;
}

void CRFolderViewController::lastOpenSectionForFolderViewController(CRFolderViewController& list,
                                                                   const std::vector<Folder*>& path) {
    // The view must be loaded first: viewDidLoad clears the sections and the open index, and would
    // undo anything opened before it.
    list.loadViewIfNeeded();
    auto& sections = list.sectionInfoArray();
    for (std::size_t i = 0; i < sections.size(); ++i) {
        auto* folder = list.resolve(sections[i].folder);
        if (!folder) continue;
        // Opens each section whose folder lies on the path. Should several match, the last one is
        // kept as the open index.
        if (std::any_of(path.begin(), path.end(), [&](Folder* f) { return sameFolder(f, folder); })) {
            list.openSectionAtIndex(static_cast<std::int64_t>(i), ui::TableViewRowAnimation::None);
            list.m_openSectionIndex = static_cast<std::int64_t>(i);
        }
    }
}

void CRFolderViewController::openFolderPathArray(const std::vector<Folder*>& path) {
    auto root = folderViewControllerForFolder(nullptr);
    root->m_isFolderRootController = true;
    lastOpenSectionForFolderViewController(*root, path);
    std::vector<std::shared_ptr<ui::ViewController>> lists{root};
    auto* navigation = navigationController();
    // Compares the lists on the stack, n, with the path length, l. The stack can be kept when l is
    // n or n + 1; otherwise it is rebuilt. With 1 list, a path of 3 folders rebuilds it, and so
    // does a path of 1 with 2 lists. An empty path rebuilds it to the root list alone.
    std::size_t n = listsInStack();
    std::size_t l = path.size();
    if (n > l || l > n + 1) {
        openFolderViewControllerForFolder(path, lists);
        return;
    }
    Folder* last = path.empty() ? nullptr : path.back();
    // One level deeper into a subfolder that has subfolders itself: a single list is pushed, with
    // animation, and the lists below keep their state.
    if (last && last->isSubFolder() && Folder::numberOfVisibleFoldersInFolder(*last) > 0 && n != l && navigation) {
        auto list = folderViewControllerForFolder(last);
        navigation->pushViewController(list, true);
    } else if (!m_openFolderIsAlreadySelected) {
        openFolderViewControllerForFolder(path, lists);
    }
}

void CRFolderViewController::openFolderViewControllerForFolder(const std::vector<Folder*>& path,
                                                               std::vector<std::shared_ptr<ui::ViewController>> lists) {
    lists = createFolderViewControllers(path, std::move(lists));
    // Done before the new stack is put in place, so the last list comes up with its row already
    // chosen.
    selectLastFolderInArray(path, lists);
    if (auto* navigation = navigationController()) navigation->setViewControllers(lists, false);
}

std::vector<std::shared_ptr<ui::ViewController>> CRFolderViewController::createFolderViewControllers(
    const std::vector<Folder*>& path, std::vector<std::shared_ptr<ui::ViewController>> lists) {
    // Adds one list for each folder below the root that has visible subfolders. For A, B, C, with
    // C holding none, A is a section of the root list, B gets its own list and C is a row in it,
    // so the stack becomes root, B.
    for (auto* folder : path) {
        // The root list already shows root folders as sections.
        if (!folder->parentFolder() || Folder::numberOfVisibleFoldersInFolder(*folder) == 0) continue;
        auto list = folderViewControllerForFolder(folder);
        lastOpenSectionForFolderViewController(*list, path);
        lists.push_back(list);
    }
    return lists;
}

void CRFolderViewController::selectLastFolderInArray(const std::vector<Folder*>& path,
                                                     const std::vector<std::shared_ptr<ui::ViewController>>& lists) {
    if (lists.empty()) return;
    // An empty path means no folder: the root list forgets its open section and row, and the
    // manager's active folder is cleared.
    if (path.empty()) {
        if (auto* first = dynamic_cast<CRFolderViewController*>(lists.front().get())) {
            first->m_openIndexPath.reset();
            first->m_openSectionIndex = kNoSection;
        }
        if (m_documentManager) m_documentManager->setActiveFolder(nullptr);
        return;
    }
    auto* last = path.back();
    // A folder with subfolders is shown by its own list, so there is no row to mark for it.
    if (Folder::numberOfVisibleFoldersInFolder(*last) > 0) return;
    auto* list = dynamic_cast<CRFolderViewController*>(lists.back().get());
    if (!list) return;
    list->m_documentManager = m_documentManager;
    list->m_configurator = m_configurator;
    if (list->m_openSectionIndex == kNoSection) return;
    auto* sectionFolder = list->folderOfSection(list->m_openSectionIndex);
    if (!sectionFolder) return;
    auto subfolders = list->subfoldersForFolder(*sectionFolder);
    for (std::size_t row = 0; row < subfolders.size(); ++row)
        if (sameFolder(subfolders[row], last)) {
            ui::IndexPath ip{static_cast<int>(list->m_openSectionIndex), static_cast<int>(row)};
            // Kept as well as selected, because viewWillAppear selects the row again from this
            // path.
            list->m_openIndexPath = ip;
            list->m_table->selectRowAtIndexPath(ip, false);
            return;
        }
}

// Makes the folder this list shows the active one, so that returning to an earlier list also
// brings back its folder. The first open section decides; a remembered row counts if it lies in
// that section, and then stands for its subfolder. With no section open, the active folder stays
// unchanged.
void CRFolderViewController::informDelegateAboutChangeToPreviousFolder() {
    if (!m_documentManager) return;
    auto& sections = sectionInfoArray();
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (!sections[i].open) continue;
        Folder* folder = resolve(sections[i].folder);
        if (m_openIndexPath && m_openIndexPath->section == static_cast<int>(i)) {
            auto subfolders = folder ? subfoldersForFolder(*folder) : std::vector<Folder*>{};
            if (m_openIndexPath->row >= 0 && m_openIndexPath->row < static_cast<int>(subfolders.size()))
                folder = subfolders[std::size_t(m_openIndexPath->row)];
        }
        if (folder) m_documentManager->setActiveFolder(folder);
        return;
    }
}

// ---- title, bars and theme

void CRFolderViewController::updateTitle() {
    // A list made for one folder keeps the title it was given when it was created.
    if (m_currentFolder) return;
    // May be null; the casts then fail as well, and the last branch marks a list without a
    // configurator as the root list.
    auto* configurator = m_configurator.get();
    if (dynamic_cast<CRNoticesViewControllerConfigurator*>(configurator)) setTitle(base::localized("Notices"));
    else if (dynamic_cast<CRMemoViewControllerConfigurator*>(configurator)) setTitle(base::localized("Crew memo"));
    else if (configurator) setTitle(base::localized("Library"));
    else m_isFolderRootController = true;
}

void CRFolderViewController::updateToolbar() {
    auto split = m_splitDelegate.lock();
    if (traitCollection().isCompactUpright() && split) {
        // Null for another kind of split controller, which then has its contents shown full screen
        // without the check and gets no button.
        auto* hosting = dynamic_cast<CRCustomSplitViewController*>(split.get());
        // A window turned compact under a folder's documents (or a document
        // opened from them) keeps them on screen, as a tap on the folder does.
        if (split->isContentsVisible() && !(hosting && hosting->keepsDetailsWhenCompact())) split->showContentsFullScreen();
        if (hosting) navigationItem().setRightBarButtonItems({hosting->hideContentsButton()});
    } else {
        navigationItem().setRightBarButtonItems({});
    }
}

void CRFolderViewController::showDocumentsOfFolderWhenCompact(const Folder* folder) {
    // A folder with visible subfolders keeps the list on screen, so that the user can go on to the
    // next level.
    if (!folder || Folder::numberOfVisibleFoldersInFolder(*folder) > 0) return;
    if (!traitCollection().isCompactUpright()) return;
    if (auto split = m_splitDelegate.lock()) split->hideContentsViewAnimation();
}

void CRFolderViewController::updateViewTheme() {
    if (auto theme = currentThemeOf(m_services.themeManager)) {
        theme->customizeFolderTableView(*m_table);
        if (auto* navigation = navigationController()) theme->customizeNavigationBar(navigation->navigationBar());
    }
    // Asks for the view without loading it, as a theme change may arrive before the list was ever
    // shown.
    if (auto v = viewIfLoaded()) v->setNeedsDisplay();
}

// ---- store changes

void CRFolderViewController::controllerWillChangeContent(store::FetchedResultsController&) {
    // Dropped before the changes arrive, so that no index or header of the old sections is used
    // while the fetched folders are changing.
    m_sectionsValid = false;
    m_sectionInfoArray.clear();
}

void CRFolderViewController::controllerDidChangeSection(store::FetchedResultsController&, const store::SectionInfo&,
                                                        std::size_t, store::ResultsChangeType) {
    auto* navigation = navigationController();
    // Under a tab bar's More list the first controller of the stack is the More list itself, and
    // popping to it would leave the folders altogether.
    if (navigation && listsInStack() >= 2 && !CRUtilitiesUI::isEmbeddedInMoreListControllerWithNavigationController(*navigation))
        navigation->popToRootViewController(false);
}

void CRFolderViewController::controllerDidChangeContent(store::FetchedResultsController&) {
    // The folder the crew member has open stays open while it still exists:
    // a synchronisation saves the folders it read even when nothing of them
    // changed, and closing the folder then emptied the document list under
    // the user's finger. Only the list that has the folder open closes it,
    // once the folder is gone; the other lists (other tabs, deeper levels)
    // leave the shared choice alone.
    Folder* own = resolve(m_currentFolder);
    // Worked out before the calls below, which may change the active folder and do reset this
    // list's open section and row.
    const bool ownIsActive = own && m_documentManager && sameFolder(own, m_documentManager->activeFolder());
    m_openIndexPath.reset();
    m_openSectionIndex = kNoSection;
    m_subfoldersCache.clear();
    // Cleared a second time, because a question from the table since controllerWillChangeContent
    // may have built the sections again from a half-changed state.
    m_sectionsValid = false;
    m_sectionInfoArray.clear();
    // The folder this list had open is no longer in the store (resolve
    // finds no deleted folder).
    if (m_documentManager && m_currentFolder && !own) m_documentManager->setActiveFolder(nullptr);
    m_table->reloadData();
    // Comes after the reload, since opening works on the fresh sections. In a stack of several
    // lists the former and the new folder are the same here, so the stack stays; a single list
    // follows the folder's path again.
    if (ownIsActive) openFolder(own);
}

} // namespace corvane

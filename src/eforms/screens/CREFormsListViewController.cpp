/*
 * Lists the stored eForms by state and carries out what is done with them: opening, saving,
 * sending, cancelling, copying, deleting, remarks and export. reloadList reads the records on the
 * context's queue into plain Row values, and the table's section and row methods answer from
 * these, so a change of store, search, sort or view mode shows after the next reloadList. Actions
 * take an ObjectID, look the record up again inside performAndWait and roll the context back when
 * its save fails. openEReport hands a form to the editor service, and finishEditingWithAction
 * brings the editor's outcome back into the store.
 */
#include "eforms/screens/CREFormsListViewController.h"

#include <algorithm>
#include <filesystem>

#include "base/AsciiCase.h"
#include "base/DispatchQueue.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "base/UUID.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRResourceHelper.h"
#include "documents/model/Favorite.h"
#include "documents/screens/CRLibraryItemHandle.h"
#include "eforms/editor/CREFormEditViewController.h"
#include "eforms/screens/CREFormTemplateViewController.h"
#include "eforms/screens/CRPContextMenuEFormsHandler.h"
#include "app/theme/CRUITheme.h"
#include "app/ui/CRContextMenuController.h"
#include "app/ui/CRThemeObserver.h"
#include "documents/model/CRPathSafety.h"
#include "eforms/model/CRFormsHelper.h"
#include "eforms/model/EReport.h"
#include "eforms/model/EReportQueries.h"
#include "eforms/model/EReportState.h"
#include "eforms/screens/CREFormsFilterViewController.h"
#include "eforms/screens/CREFormsManager.h"
#include "eforms/screens/CREFormsSynchronizationAvailability.h"
#include "eforms/screens/CREReportsSortController.h"
#include "log/Log.h"
#include "server/CRSynchronizationManager.h"
#include "server/CRSynchronizeModule.h"
#include "store/ManagedObjectContext.h"
#include "ui/BarButtonItem.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/SearchBar.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

constexpr double kSearchBarHeight = 44;

// Applied to both sides of a search comparison and to the names sorted by, so that neither depends
// on case.
std::string lowered(std::string text) { return base::asciiLowercase(text); }

} // namespace

// Preferences, context and paths are dereferenced later without a test, hence required here.
// Others, such as editor, synchronize, searchFieldText, renewIndexEntry, showSnackbar and
// cssThemes, may be missing and are tested where they are used.
base::Result<void> CREFormsListServices::verify() const {
    return base::RequiredMembers("CREFormsListViewController", "The eForms list was made without")
        .require(preferences, "preferences")
        .require(context, "context")
        .requireThat(!paths.empty(), "paths")
        .result();
}

// The check has to come before the constructor, which dereferences the preferences to make the
// sort controller.
base::Result<std::shared_ptr<CREFormsListViewController>> CREFormsListViewController::create(
    CREFormsListServices services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    return std::shared_ptr<CREFormsListViewController>(new CREFormsListViewController(std::move(services)));
}

// m_sort reads the preferences out of m_services, not out of the parameter, which is empty after
// the move; m_services must therefore be initialised first.
CREFormsListViewController::CREFormsListViewController(CREFormsListServices services)
    : m_services(std::move(services)), m_sort(std::make_shared<CREReportsSortController>(*m_services.preferences)) {
    m_table = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
    m_table->setAccessibilityIdentifier("eforms.list");
    m_searchBar = std::make_shared<ui::SearchBar>();
    m_searchBar->setPlaceholder(base::localized("Search"));
    m_searchBar->setAccessibilityIdentifier("eforms.search");
}

CREFormsListViewController::~CREFormsListViewController() = default;

void CREFormsListViewController::loadView() {
    ViewController::loadView();
    auto bounds = view()->bounds();
    const double searchHeight = showsSearch() ? kSearchBarHeight : 0;
    m_searchBar->setFrame(ui::Rect{0, 0, bounds.size.width, searchHeight});
    // The table takes what the search bar leaves. In a view 600 high it starts at 44 and is 556
    // high with the search, and starts at 0 with the full 600 without it.
    m_table->setFrame(ui::Rect{0, searchHeight, bounds.size.width, bounds.size.height - searchHeight});
    if (showsSearch()) view()->addSubview(m_searchBar);
    view()->addSubview(m_table);
}

void CREFormsListViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // shared_from_this works only once a shared_ptr owns the list, so the delegates are connected
    // here and not in the constructor.
    auto me = std::static_pointer_cast<CREFormsListViewController>(shared_from_this());
    m_table->setDataSource(me);
    m_table->setDelegate(me);
    m_table->setRowHeight(70);
    m_searchBar->setDelegate(me);
    std::weak_ptr<CREFormsListViewController> weak = me;
    configureToolbarItems();
    updateTitle();
    m_themeObservation = observeColorSchemeChanges<CREFormsListViewController>(
        me, [](CREFormsListViewController& self) { self.updateColorScheme(); });
    updateColorScheme();
    if (auto& state = m_services.synchronizationState)
        m_syncObservation = state->observeSyncState([weak](std::int64_t old, std::int64_t now) {
            // Only the end of a run reloads the list: its start, and a change between two states
            // that are not Running, pass by.
            if (old != CRSynchronizationManager::Running || now == CRSynchronizationManager::Running) return;
            // Told on the thread that ended the run; the list is the main thread's.
            base::DispatchQueue::main().async([weak] {
                if (auto list = weak.lock()) list->reloadList();
            });
        });
    reloadList();
}

// Runs again whenever something the buttons depend on changes: the size classes, the split view or
// the single-template mode. The button handlers hold the list weakly, because the list itself
// holds the buttons and a strong capture would keep it alive for good.
void CREFormsListViewController::configureToolbarItems() {
    std::weak_ptr<CREFormsListViewController> weak = std::static_pointer_cast<CREFormsListViewController>(shared_from_this());
    // Made once and reused by later calls; the other buttons are built anew each time.
    if (!m_addButton) {
        m_addButton = ui::BarButtonItem::withImage(ui::Image::systemNamed("text.badge.plus"), ui::BarButtonItemStyle::Plain,
                                                   [weak](ui::BarButtonItem&) {
                                                       if (auto list = weak.lock()) list->addEformAction();
                                                   });
        m_addButton->setAccessibilityIdentifier("eforms.add");
        m_addButton->setAccessibilityLabel(base::localized("New eForm"));
    }
    auto filters = ui::BarButtonItem::withImage(ui::Image::systemNamed("line.3.horizontal.decrease"),
                                                ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
                                                    if (auto list = weak.lock()) list->showFilters();
                                                });
    filters->setTitle(" " + base::localized("Filters"));
    filters->setAccessibilityIdentifier("eforms.filters");
    std::vector<std::shared_ptr<ui::BarButtonItem>> items{m_addButton, filters};
    // Without the service there is no button at all, rather than one that does nothing.
    if (m_services.synchronize) {
        auto sync = ui::BarButtonItem::withTitle(base::localized("Synchronize"), ui::BarButtonItemStyle::Plain,
                                                 [weak](ui::BarButtonItem&) {
                                                     auto list = weak.lock();
                                                     if (list && list->m_services.synchronize) list->m_services.synchronize();
                                                 });
        sync->setAccessibilityIdentifier("eforms.synchronize");
        items.push_back(sync);
    }
    navigationItem().setRightBarButtonItems(items);
    // The left button serves the split view alone; a list outside one leaves its left items
    // untouched.
    auto split = m_split.lock();
    if (!split) return;
    // Both conditions count: in a wide layout, or with the single-template mode off, the split
    // view's own contents button is used instead.
    if (isUpright() && m_singleEFormMode) {
        // On a phone one pane shows at a time: the template's forms lead back to the templates.
        std::weak_ptr<CRCustomSplitViewControllerProtocol> weakSplit = split;
        auto back = ui::BarButtonItem::withImage(ui::Image::systemNamed("chevron.left"), ui::BarButtonItemStyle::Plain,
                                                 [weakSplit](ui::BarButtonItem&) {
                                                     if (auto owner = weakSplit.lock()) owner->showContentsFullScreen();
                                                 });
        back->setTitle(base::localized("eForm Templates"));
        back->setAccessibilityIdentifier("eforms.templatesBack");
        navigationItem().setLeftBarButtonItems({back});
        return;
    }
    // The split view's contents button opens the template list again.
    if (auto* owner = dynamic_cast<CRCustomSplitViewController*>(split.get()))
        navigationItem().setLeftBarButtonItems({owner->showContentsButton()});
}

bool CREFormsListViewController::isUpright() const { return traitCollection().isCompactUpright(); }

// The buttons depend on the traits only through isUpright, so changes that leave both size classes
// alone rebuild nothing.
void CREFormsListViewController::traitCollectionDidChange(const ui::TraitCollection& previous) {
    const auto now = traitCollection();
    if (now.horizontalSizeClass != previous.horizontalSizeClass || now.verticalSizeClass != previous.verticalSizeClass)
        configureToolbarItems();
}

// In single-template mode the title is the active template's name, and stays empty when no
// template is active or its record is gone.
void CREFormsListViewController::updateTitle() {
    std::string title = base::localized("eForms");
    if (m_singleEFormMode) {
        title.clear();
        readActiveTemplate([&](const EReport& active) { title = active.displayName().value_or(""); });
    }
    setTitle(title);
}

// Calls `read` synchronously on the context's queue, so callers may capture locals by reference,
// but must not keep the record beyond the call. Without a manager, an active template or its
// record, `read` is not called; callers set their fallback value beforehand.
void CREFormsListViewController::readActiveTemplate(const std::function<void(const EReport&)>& read) const {
    if (!m_manager || !m_manager->activeEForm()) return;
    auto& context = *m_services.context;
    context.performAndWait([&] {
        if (auto* active = EReport::existingObjectWithIDInContext(*m_manager->activeEForm(), context)) read(*active);
    });
}

// Records may have changed while another screen covered the list, and the rows are copies that do
// not follow the store.
void CREFormsListViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    reloadList();
}

// Gives the unlocalised text the filter sheet stores, to be compared with its constants and not
// with a label on screen.
std::string CREFormsListViewController::viewMode() const {
    return m_services.preferences->stringForKey(CREFormsFilterViewController::kCurrentViewKey)
        .value_or(CREFormsFilterViewController::kViewAllEForms);
}

// Decides by m_shownViewMode and m_activeGuid, so reloadList sets both before it asks. The draft
// and outbox tests come first: in those two views the active template narrows nothing. With
// template guid "A" active in single-template mode, the template and its drafts pass, as they
// share "A".
bool CREFormsListViewController::listsEReport(const std::string& state, const std::optional<std::string>& guid) const {
    if (m_shownViewMode == CREFormsFilterViewController::kViewDraftEForms) return state == EReport::kStateSaved;
    if (m_shownViewMode == CREFormsFilterViewController::kViewOutboxEforms) return state == EReport::kStateSubmitted;
    // The grouped view: the template chosen and the forms made from it;
    // with none chosen only the forms that have no template.
    if (m_singleEFormMode) return m_activeGuid ? guid == *m_activeGuid : !guid || guid->empty();
    return true;
}

// True also for a stored mode that matches none of the constants, which fits listsEReport: such a
// mode lists the forms of several states.
bool CREFormsListViewController::showsSectionHeaders() const {
    return m_shownViewMode != CREFormsFilterViewController::kViewDraftEForms &&
           m_shownViewMode != CREFormsFilterViewController::kViewOutboxEforms;
}

// Works in three passes: records are filtered and copied on the context's queue, the copies are
// sorted, and the sorted run is cut into sections. Row pointers and index paths obtained earlier
// no longer hold afterwards. Main thread, as it ends in a table reload.
void CREFormsListViewController::reloadList() {
    m_sections.clear();
    m_shownViewMode = viewMode();
    m_activeGuid.reset();
    readActiveTemplate([&](const EReport& active) { m_activeGuid = active.guid(); });
    // Holds the crUIIDs of the forms whose field text matches. It stays unset without a search or
    // without the service, and then name and remark alone decide.
    std::optional<std::set<std::string>> fieldHits;
    const std::string needle = lowered(m_searchText);
    if (!m_searchText.empty() && m_services.searchFieldText) fieldHits = m_services.searchFieldText(m_searchText);
    const std::string column = m_sort->sortState().sortColumn();
    // Order 2 sorts descending; every other value counts as ascending.
    const bool ascending = m_sort->sortState().sortOrder() != 2;
    // Carries the sort keys beside the row, so the comparison needs neither the records nor the
    // context's queue.
    struct Item {
        Row row;
        std::string name;
        base::Date submitted;
    };
    std::vector<Item> items;
    // Templates that came with or after the last synchronisation's start are new.
    const auto lastSyncStart = m_services.preferences->synchronizeLastSyncStartDate();
    auto& context = *m_services.context;
    context.performAndWait([&] {
        // A failed fetch is taken as no records, which leaves the list empty.
        for (auto* r : coredata::EReportQueries::allEReportsInManagedObjectContext(context).value_or(std::vector<EReport*>{})) {
            const std::string state = r->state().value_or("");
            // A state that EReportState does not know has no place in the list, whatever the view
            // mode.
            if (EReportState::indexOfState(state) == EReportState::kNotFound) continue;
            if (!listsEReport(state, r->guid())) continue;
            const std::string name = r->displayName().value_or("");
            const std::string remark = r->userRemark().value_or("");
            const std::string id = r->crUIID().value_or("");
            if (!needle.empty()) {
                // A hit in the name, the remark or the indexed fields is enough. The search "PUMP"
                // finds a form named "Pump check", since both sides are lowered first.
                const bool inMetadata = lowered(name).find(needle) != std::string::npos ||
                                        lowered(remark).find(needle) != std::string::npos;
                const bool inFields = fieldHits && fieldHits->count(id);
                if (!inMetadata && !inFields) continue;
            }
            Item item;
            item.row.id = r->objectID();
            item.row.crUIID = id;
            item.row.title = name;
            item.row.state = state;
            const auto date = r->submittedDate();
            // The second line of a row shows the remark if there is one, else the submission date,
            // else nothing.
            item.row.detail = !remark.empty() ? remark
                              : date          ? CRDateFormatter::utcDateTimeFormatter().stringFromDate(*date)
                                              : std::string();
            item.row.facts = EReportViewCell::factsOf(m_services.paths, *r);
            item.row.icon = CREFormsManager::imageForeEReport(m_services.themeManager.get(), *r);
            // A date equal to the start counts as new, as the test is "not earlier". With a start
            // of 10:00 a template of 10:00 is new and one of 9:59 is not; without a stored start
            // or a date nothing is marked.
            item.row.isNew = EReportState(state).isTemplate() && lastSyncStart && date && !(*date < *lastSyncStart);
            item.name = lowered(name);
            // A form without a date takes a default Date, which spares the comparison a separate
            // case.
            item.submitted = date.value_or(base::Date());
            items.push_back(std::move(item));
        }
    });
    // The state is compared first and without regard to the direction, so forms of one state lie
    // together and the direction only turns the order within them. Forms equal in every key
    // compare as false both ways, which the sort requires, and keep the order of the fetch.
    std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        if (a.row.state != b.row.state) return a.row.state < b.row.state;
        if (column == "submittedDate") {
            if (a.submitted != b.submitted) return ascending ? a.submitted < b.submitted : b.submitted < a.submitted;
            return false;
        }
        if (a.name != b.name) return ascending ? a.name < b.name : b.name < a.name;
        // Equal names: the newest first.
        return b.submitted < a.submitted;
    });
    for (auto& item : items) {
        // A section begins where the state differs from the last one. Three sorted rows with
        // states A, A, B give two sections of two rows and one. This relies on the sort by state:
        // unsorted rows could open the same section twice.
        if (m_sections.empty() || m_sections.back().state != item.row.state) m_sections.push_back({item.row.state, {}});
        m_sections.back().rows.push_back(std::move(item.row));
    }
    // Before the view is loaded only the data is renewed; viewDidLoad connects the table and
    // reloads once more.
    if (isViewLoaded()) m_table->reloadData();
}

// An empty text ends the search: the needle is empty then and holds no form back.
void CREFormsListViewController::setSearchText(const std::string& text) {
    m_searchText = text;
    reloadList();
}

int CREFormsListViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    if (section < 0 || size_t(section) >= m_sections.size()) return 0;
    return int(m_sections[size_t(section)].rows.size());
}

// The pointer leads into m_sections and is dead after the next reloadList, so callers that go on
// to change something copy the ID first. An index outside the list, negative ones included, gives
// null.
const CREFormsListViewController::Row* CREFormsListViewController::rowAt(ui::IndexPath ip) const {
    if (ip.section < 0 || size_t(ip.section) >= m_sections.size()) return nullptr;
    const auto& rows = m_sections[size_t(ip.section)].rows;
    if (ip.row < 0 || size_t(ip.row) >= rows.size()) return nullptr;
    return &rows[size_t(ip.row)];
}

std::shared_ptr<ui::TableViewCell> CREFormsListViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                             ui::IndexPath ip) {
    auto cell = std::dynamic_pointer_cast<EReportViewCell>(table.dequeueReusableCell(EReportViewCell::kReuseIdentifier));
    if (!cell) {
        // The file infos are read when a cell is made; a reused cell keeps those it was made with.
        // Entries that are not text are passed over.
        std::vector<std::string> infos;
        for (const auto& name : m_services.preferences->eformsCellFileInfos().value_or(base::ValueArray{}))
            if (const auto* text = name.asString()) infos.push_back(*text);
        cell = EReportViewCell::make(std::move(infos), m_services.themeManager);
    }
    const Row* shown = rowAt(ip);
    if (!shown) return cell;
    const Row& row = *shown;
    cell->setDelegate(std::static_pointer_cast<CREFormsListViewController>(shared_from_this()));
    if (m_services.context) {
        auto& context = *m_services.context;
        // The handle is made from the live record and therefore on the context's queue; the texts,
        // icon and badge come from the row's copy.
        context.performAndWait([&] {
            if (auto* record = EReport::existingObjectWithIDInContext(row.id, context))
                cell->setCellEntityObject(std::make_shared<CRLibraryItemHandle>(m_services.context, *record));
        });
    }
    cell->setEReport(row.facts);
    cell->iconImage().setImage(row.icon);
    cell->iconImage().setAccessibilityLabel(EReportState(row.state).sectionHeaderTitle(row.state));
    cell->badgeNewIcon().setHidden(!row.isNew);
    cell->setBackgroundColor(table.backgroundColor());
    // Runs after the row's own contents are set and before the theme is applied, so the colours
    // are laid over whatever it changes.
    configureCell(*cell, row);
    cell->updateColorScheme(currentThemeOf(m_services.themeManager).get());
    cell->setAccessibilityIdentifier(kRowIdentifier);
    cell->setAccessibilityLabel(row.title);
    return cell;
}

// Overrides the fixed height of 70 from viewDidLoad, giving a row 80 on an upright phone.
std::optional<double> CREFormsListViewController::tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) {
    return isUpright() ? 80 : 70;
}

std::optional<std::string> CREFormsListViewController::tableViewTitleForHeaderInSection(ui::TableView&, int section) {
    if (section < 0 || size_t(section) >= m_sections.size()) return std::nullopt;
    // The single-state views show no headers.
    if (!showsSectionHeaders()) return std::nullopt;
    const auto& state = m_sections[size_t(section)].state;
    return EReportState(state).sectionHeaderTitle(state);
}

// Unlike the header, the footer does not depend on the view mode: draft and outbox views ask for
// it too.
std::optional<std::string> CREFormsListViewController::tableViewTitleForFooterInSection(ui::TableView&, int section) {
    if (section < 0 || size_t(section) >= m_sections.size()) return std::nullopt;
    return EReportState(m_sections[size_t(section)].state).sectionFooterTitle();
}

// The section's state answers for its rows, as a section holds a single state. While editing, a
// row must be deletable, otherwise selectable; a refused row returns nothing and is not selected.
std::optional<ui::IndexPath> CREFormsListViewController::tableViewWillSelectRowAtIndexPath(ui::TableView&,
                                                                                          ui::IndexPath ip) {
    if (ip.section < 0 || size_t(ip.section) >= m_sections.size()) return std::nullopt;
    const EReportState state(m_sections[size_t(ip.section)].state);
    if (!(isEditing() ? state.canDelete() : state.canSelect())) return std::nullopt;
    return ip;
}

void CREFormsListViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    const Row* row = rowAt(ip);
    if (!row) return;
    // Copied, because opening a form reloads the list and would leave the row pointer dangling.
    const store::ObjectID id = row->id;
    // In edit mode a row is chosen for deletion.
    if (isEditing()) {
        if (m_selectionChanged) m_selectionChanged();
        return;
    }
    table.deselectRowAtIndexPath(ip, true);
    didSelectEReport(id);
}

// Together with the selection above, tells the listener of both directions of change while rows
// are being chosen.
void CREFormsListViewController::tableViewDidDeselectRowAtIndexPath(ui::TableView&, ui::IndexPath) {
    if (isEditing() && m_selectionChanged) m_selectionChanged();
}

void CREFormsListViewController::didSelectEReport(const store::ObjectID& report) { openEReport(report); }

bool CREFormsListViewController::tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
    if (ip.section < 0 || size_t(ip.section) >= m_sections.size()) return false;
    return EReportState(m_sections[size_t(ip.section)].state).canDelete();
}

void CREFormsListViewController::tableViewCommitEditingStyle(ui::TableView&, ui::TableViewCellEditingStyle style,
                                                             ui::IndexPath ip) {
    if (style != ui::TableViewCellEditingStyle::Delete) return;
    const Row* row = rowAt(ip);
    if (!row) return;
    // The ID is passed as a reference into the row, which deleteEReport's own reload discards;
    // that method must not use it after the reload.
    if (auto deleted = deleteEReport(row->id); !deleted)
        showFailure(deleted.error());
}

// Deletes the record together with its files so that a failure loses neither. The files are
// renamed first, then the record is deleted and saved, and only after that are the renamed files
// removed; if the save fails, the context is rolled back and the files get their names back. A
// record already gone counts as success. The list is reloaded in each case.
base::Result<void> CREFormsListViewController::deleteEReport(const store::ObjectID& id) {
    auto& context = *m_services.context;
    base::Result<void> result;
    context.performAndWait([&] {
        auto* report = EReport::existingObjectWithIDInContext(id, context);
        if (!report) return;
        if (!EReportState::stateWithEReport(*report).canDelete()) {
            result = base::Error(CRPreferences::errorDomain(), -1, base::localized("Error"),
                                 base::localized("This eForm cannot be deleted"));
            return;
        }
        // Set aside, not removed: the record's own deletion then finds no files to take along.
        const std::string tag = base::UUID::random().uuidString();
        std::vector<std::pair<fs::path, fs::path>> aside;
        std::error_code ec;
        for (const auto& path : {report->workingFolderPath(m_services.paths), report->zipFilePath(m_services.paths),
                                  report->localURL_(m_services.paths)}) {
            // symlink_status looks at a link itself, so a link is moved and not what it points to,
            // and a broken link is still found. A path named twice is skipped the second time,
            // having been moved already.
            if (!path || !fs::exists(fs::symlink_status(*path, ec))) continue;
            const fs::path from(*path);
            // Staying in the same parent folder keeps this a plain rename without copying.
            // "form.zip" becomes ".form.zip.deleted-" followed by the tag.
            const fs::path to = from.parent_path() / ("." + from.filename().string() + ".deleted-" + tag);
            fs::rename(from, to, ec);
            // Only what was really moved is noted, so putBack and the final removal touch nothing
            // else.
            if (!ec) aside.emplace_back(from, to);
        }
        auto putBack = [&] {
            std::error_code back;
            for (const auto& [from, to] : aside) fs::rename(to, from, back);
        };
        // Read while the record still exists; the failure message needs it after the deletion was
        // tried.
        const std::string name = report->displayName().value_or("");
        auto deleted = context.deleteObject(report);
        // A refused deletion skips the save and takes the same way out as a failed save.
        auto saved = deleted ? context.save() : base::Result<void>(deleted.error());
        if (!saved) {
            context.rollback();
            putBack();
            LOG_ERROR("The eForm %@ could not be deleted: %@", name, saved.error().debugDescription());
            result = base::Error(CRPreferences::errorDomain(), -1, base::localized("Error"),
                                 base::format(base::localized("Could not delete eForm %@"), name));
            return;
        }
        // The record is gone from the store by now, so an error while removing the files no longer
        // changes the result.
        for (const auto& [from, to] : aside) fs::remove_all(to, ec);
    });
    reloadList();
    return result;
}

// Makes a new record and a working folder from the template's archive. Must run on the context's
// queue, and does not save: the caller does. Null means that no draft came about, and a record
// already inserted has been deleted from the context again.
EReport* CREFormsListViewController::createDraftFromTemplate(const CRContainerPaths& paths, EReport& templateReport,
                                                              store::ManagedObjectContext& context,
                                                              const std::string& cssThemes) {
    auto archive = templateReport.localURL_(paths);
    std::error_code ec;
    // Tested before the insertion, so that a template without its archive leaves nothing to undo.
    if (!archive || !fs::is_regular_file(*archive, ec)) return nullptr;
    auto* draft = EReport::insertNewObjectInContext(context);
    if (!draft) return nullptr;
    // The shared guid ties the draft to its template: the grouped view finds a template's forms by
    // it.
    draft->setGuid(templateReport.guid());
    draft->setServerPath(templateReport.serverPath());
    draft->setDisplayName(templateReport.displayName());
    draft->setSubmittedDate(base::Date::now());
    draft->setState(std::string(EReport::kStateSaved));
    // No update date means "never saved by the user". finishEditingWithAction deletes such a draft
    // on Cancel, and saveEReport ends this condition by setting the date.
    draft->setUpdateDate_(std::nullopt);
    const auto folder = draft->workingFolderPath(paths);
    // Each step depends on the one before: without a folder or with a failed unpacking, neither
    // the page's helper files nor the draft's own archive are written.
    bool ready = folder && CRFormsHelper::expandZipFileToFolder(*archive, *folder);
    if (ready) {
        CRResourceHelper::copyCorvaneJSHandlerToFolder(paths, *folder);
        CRResourceHelper::copyCorvaneJSToFolder(paths, *folder);
        if (!cssThemes.empty()) CRResourceHelper::generateCorvaneCSSInFolder(*folder, cssThemes);
        ready = draft->saveEReportZipArchive(paths, cssThemes);
    }
    if (!ready) {
        LOG_ERROR("Could not make a draft of the eForm %@", templateReport.displayName().value_or(""));
        (void)context.deleteObject(draft);
        return nullptr;
    }
    return draft;
}

// Returns the ID of the form given to the editor, which for a template is the new draft's and not
// the one passed in. Nothing is returned without an editor service, when the record is gone or not
// selectable, or when making or saving the draft fails.
std::optional<store::ObjectID> CREFormsListViewController::openEReport(const store::ObjectID& id) {
    if (!m_services.editor) return std::nullopt;
    auto& context = *m_services.context;
    std::optional<store::ObjectID> opened;
    context.performAndWait([&] {
        auto* report = EReport::existingObjectWithIDInContext(id, context);
        if (!report) return;
        const auto state = EReportState::stateWithEReport(*report);
        // Asked here as well as in the table, since the add button, the template picker and a
        // finished copy come in without passing a row selection.
        if (!state.canSelect()) return;
        EReport* form = report;
        if (state.isTemplate()) {
            form = createDraftFromTemplate(m_services.paths, *report, context, m_services.cssThemes ? m_services.cssThemes() : "");
            if (!form) return;
            if (auto* favorite = form->favorite()) favorite->setLastOpened(base::Date::now());
        }
        // The history mark of what was opened.
        if (auto* favorite = report->favorite()) favorite->setLastOpened(base::Date::now());
        // The ID is handed out only after the save, so the editor does not get a draft that the
        // rollback has just removed.
        if (context.hasChanges())
            if (auto saved = context.save(); !saved.ok()) {
                LOG_ERROR("Could not save the opened eForm: %@", saved.error().debugDescription());
                context.rollback();
                return;
            }
        opened = form->objectID();
    });
    if (!opened) return std::nullopt;
    reloadList();
    // Done after performAndWait has returned, so that the context's queue is not held while a
    // screen is being shown.
    m_services.editor->openEditorForEReport(*opened, editorPresenter());
    return opened;
}

// Writes the archive and then the record, on the context's queue. `stateObject` is the state from
// before the save and `newState` the one wanted. If the save fails, the rollback takes the dates,
// state and index marks back together.
base::Result<void> CREFormsListViewController::saveEReport(const CRContainerPaths& paths, EReport& report,
                                                           const EReportState& stateObject, const std::string& newState,
                                                           store::ManagedObjectContext& context) {
    const base::Error couldNotSave(CRPreferences::errorDomain(), -1, base::localized("eForm error"),
                                   base::format(base::localized("Could not save eForm %@"), report.displayName().value_or("")));
    // For a submission the Send branch of finishEditingWithAction has already written the archive,
    // so it is not packed twice. Another caller passing kStateSubmitted has to do the same first.
    if (newState != EReport::kStateSubmitted && !report.saveEReportZipArchive(paths)) {
        LOG_ERROR("Error: Could not compress eForm %@", report.displayName().value_or(""));
        return couldNotSave;
    }
    report.setSubmittedDate(base::Date::now());
    if (auto* favorite = report.favorite()) favorite->setLastOpened(base::Date::now());
    // The entries may have changed, so the form is marked as not indexed and its old search result
    // dropped; the caller asks for the new index entry after the save.
    report.setIsIndexed(false);
    report.setSearchResult(std::nullopt);
    const std::string current = report.state().value_or("");
    // A form already submitted or sent keeps its state. Saving a form from the outbox leaves it
    // Submitted instead of turning it back into a draft, while a Saved draft that is sent becomes
    // Submitted.
    if (stateObject.isTemplate() || (current != EReport::kStateSubmitted && current != EReport::kStateSent))
        report.setState(newState);
    // From here on Cancel no longer deletes the form but sets its folder back to the archive.
    report.setUpdateDate_(base::Date::now());
    if (auto saved = context.save(); !saved.ok()) {
        context.rollback();
        return saved.error();
    }
    return {};
}

// Replaces the working folder with the contents of the form's archive, dropping edits made since
// the last save. Without an archive or a folder path nothing is touched, and a failure is logged
// but not returned. Called on the context's queue, since it reads the record.
void CREFormsListViewController::restoreWorkingFolderFromArchive(const EReport& report) const {
    const auto archive = report.zipFilePath(m_services.paths);
    const auto folder = report.workingFolderPath(m_services.paths);
    std::error_code ec;
    if (!archive || !folder || !fs::is_regular_file(*archive, ec)) return;
    // Unpacked beside it first: the folder is replaced only by a whole copy.
    const fs::path target(*folder);
    // A sibling of the target, so the final rename stays within one folder: "A1" is unpacked into
    // ".A1.restored".
    const fs::path fresh = target.parent_path() / ("." + target.filename().string() + ".restored");
    // An earlier attempt that was cut short may have left this folder behind; its files must not
    // mix with the new ones.
    fs::remove_all(fresh, ec);
    if (!CRFormsHelper::expandZipFileToFolder(*archive, fresh.string())) {
        LOG_ERROR("The eForm %@ could not be set back to its saved state", report.displayName().value_or(""));
        fs::remove_all(fresh, ec);
        return;
    }
    // The page's scripts and style sheet, as a new draft's folder has them.
    CRResourceHelper::copyCorvaneJSHandlerToFolder(m_services.paths, fresh.string());
    CRResourceHelper::copyCorvaneJSToFolder(m_services.paths, fresh.string());
    if (const std::string css = m_services.cssThemes ? m_services.cssThemes() : std::string(); !css.empty())
        CRResourceHelper::generateCorvaneCSSInFolder(fresh.string(), css);
    // The old folder has to go first, as a rename does not replace a directory that still has
    // contents.
    fs::remove_all(target, ec);
    fs::rename(fresh, target, ec);
    if (ec)
        LOG_ERROR("The eForm %@ could not be set back to its saved state: %@", report.displayName().value_or(""),
                  ec.message());
}

// Writes the editor's outcome to the store and then updates the screen. The record work runs on
// the context's queue and leaves behind only values (`written`, `toOpen`, `sent`), from which the
// index, the list and the messages are served once the queue is free. An error tells the caller
// that the form was not written; a record that is gone counts as success.
base::Result<void> CREFormsListViewController::finishEditingWithAction(const store::ObjectID& id, CREFormAction action) {
    auto& context = *m_services.context;
    base::Result<void> result;
    std::optional<store::ObjectID> toOpen;
    std::string written;
    bool sent = false;
    context.performAndWait([&] {
        auto* report = EReport::existingObjectWithIDInContext(id, context);
        if (!report) return;
        const auto state = EReportState::stateWithEReport(*report);
        switch (action) {
        case CREFormAction::Save:
            result = saveEReport(m_services.paths, *report, state, EReport::kStateSaved, context);
            // Set only after a successful save, so a failed one asks for no new index entry.
            if (result) written = report->crUIID().value_or("");
            break;
        case CREFormAction::Send:
            // Packed before the record changes: if this fails, the form keeps its state and does
            // not reach the outbox.
            if (!report->saveEReportZipArchive(m_services.paths)) {
                result = base::Error(CRPreferences::errorDomain(), -1, base::localized("eForm error"),
                                     base::format(base::localized("Could not save eForm %@"),
                                                  report->displayName().value_or("")));
                break;
            }
            result = saveEReport(m_services.paths, *report, state, EReport::kStateSubmitted, context);
            if (result) {
                written = report->crUIID().value_or("");
                // Noted here and told after the block, as the message belongs to the screen and
                // not to the context's queue.
                sent = true;
            }
            break;
        case CREFormAction::Cancel:
            // A draft made from a template and never saved goes with its files.
            if (!report->updateDate_()) {
                (void)context.deleteObject(report);
                if (auto saved = context.save(); !saved.ok()) {
                    context.rollback();
                    result = saved.error();
                }
            } else if (report->state().value_or("") == EReport::kStateSaved) {
                // The page kept what was typed in the working folder as it
                // went; a cancelled edit leaves the draft as last saved,
                // which its archive holds.
                restoreWorkingFolderFromArchive(*report);
            }
            break;
        case CREFormAction::Copy: {
            // The copy is taken from the working folder and not from the archive, so it holds the
            // entries as they are now, saved or not.
            const auto folder = report->workingFolderPath(m_services.paths);
            std::error_code ec;
            if (!folder || !fs::is_directory(*folder, ec)) {
                result = base::Error(CRPreferences::errorDomain(), -1, base::localized("Error"),
                                     base::localized("Could not copy item"));
                break;
            }
            auto* copy = EReport::insertNewObjectInContext(context);
            copy->setGuid(report->guid());
            copy->setServerPath(report->serverPath());
            copy->setDisplayName(report->displayName());
            copy->setSubmittedDate(base::Date::now());
            // The copy is a draft whatever the state of the original. The original's remark is not
            // carried over.
            copy->setState(std::string(EReport::kStateSaved));
            // As with a draft from a template, cancelling the first edit removes the copy again.
            copy->setUpdateDate_(std::nullopt);
            const auto target = copy->workingFolderPath(m_services.paths);
            bool copied = target.has_value();
            if (copied) {
                fs::create_directories(*target, ec);
                fs::copy(*folder, *target, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
                // The archive is packed only if the folder was copied without error, so no archive
                // is made from half a copy.
                copied = !ec && copy->saveEReportZipArchive(m_services.paths, m_services.cssThemes ? m_services.cssThemes() : "");
            }
            if (!copied) {
                (void)context.deleteObject(copy);
                context.rollback();
                result = base::Error(CRPreferences::errorDomain(), -1, base::localized("Error"),
                                     base::localized("Could not copy item"));
                break;
            }
            if (auto saved = context.save(); !saved.ok()) {
                context.rollback();
                result = saved.error();
                break;
            }
            // Taken after the save and opened after the block, because openEReport enters the
            // context's queue itself and then shows a screen.
            toOpen = copy->objectID();
            break;
        }
        case CREFormAction::Search:
            break;
        }
    });
    // The fields written are found by a search once the index has them.
    if (!written.empty() && m_services.renewIndexEntry) m_services.renewIndexEntry(written);
    reloadList();
    // Goes through openEReport like a tapped row; the copy is a draft, so it is opened itself and
    // no further draft is made.
    if (toOpen) openEReport(*toOpen);
    if (sent) tellSentToOutbox();
    return result;
}

// Confirms the move to the outbox, then explains why the form may not leave at once. The
// explanation needs immediate upload and the sync warnings switched on and a known availability:
// someone who uploads by hand expects no sending now.
void CREFormsListViewController::tellSentToOutbox() {
    if (m_services.showSnackbar) m_services.showSnackbar(base::localized("eForm has been added to the outbox"), true);
    auto& preferences = *m_services.preferences;
    const auto& availability = m_services.synchronizationAvailability;
    if (!preferences.uploadEFormsImmediately() || !availability || !preferences.automatedSyncWarningsEnabled()) return;
    const char* message = nullptr;
    switch (availability->canSynchronizeState()) {
    case CRCanSyncStateRunning:
        message = "The eForm cannot be sent right now, because Synchronisation is already running. It will be sent "
                  "during next synchronisation";
        break;
    case CRCanSyncStateNoInternet:
        message = "The eForm cannot be sent right now. It will be sent when next connected to the internet";
        break;
    case CRCanSyncStateWiFiRequired:
        message = "The eForm cannot be sent right now. It will be sent when next connected to WiFi";
        break;
    default: return; // ready, or no one signed in to send it: nothing to say
    }
    // After the editor has gone, over whatever then shows, the list there or not.
    base::DispatchQueue::main().async([show = m_showAlert, text = base::localized(message)] {
        // m_showAlert, when set, takes the place of the standard alert.
        if (show) show(base::localized("Sending eForm"), text);
        else CRUtilitiesUI::showAlertWithTitleMessage(base::localized("Sending eForm"), text);
    });
}

// The sheet reports in two ways. A sort choice reaches the list as sort observer through
// sortDidChangeSortOrderViewColumn, while a view mode is already stored when the callback comes,
// so a plain reload picks it up. The sheet is given the list's own sort controller and so opens
// with the present choice marked.
void CREFormsListViewController::showFilters() {
    auto sheet =
        std::make_shared<CREFormsFilterViewController>(m_sort, *m_services.preferences, m_services.themeManager);
    sheet->setSortObserver(std::static_pointer_cast<CREFormsListViewController>(shared_from_this()));
    auto navigation = std::make_shared<ui::NavigationController>(sheet);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    std::weak_ptr<CREFormsListViewController> weak = std::static_pointer_cast<CREFormsListViewController>(shared_from_this());
    sheet->setViewModeChanged([weak] {
        if (auto list = weak.lock()) list->reloadList();
    });
    presentViewController(navigation, true);
}

// The list follows the text as it is typed; the search button repeats the search with the bar's
// final text.
void CREFormsListViewController::searchBarTextDidChange(ui::SearchBar&, const std::string& text) { setSearchText(text); }

void CREFormsListViewController::searchBarSearchButtonClicked(ui::SearchBar& bar) { setSearchText(bar.text()); }

void CREFormsListViewController::searchBarCancelButtonClicked(ui::SearchBar& bar) {
    bar.setText("");
    setSearchText("");
}

// Stores into the sort state that reloadList reads, so both values must be set before the reload.
// The view column is ignored, as this list takes its view mode from the preferences.
void CREFormsListViewController::sortDidChangeSortOrderViewColumn(const std::string& sortColumn, std::uint64_t sortOrder,
                                                                   const std::string&) {
    m_sort->sortState().setSortColumn(sortColumn);
    m_sort->sortState().setSortOrder(sortOrder);
    reloadList();
}

// Adds nothing to the standard cell; tableViewCellForRowAtIndexPath calls it for each row it
// fills.
void CREFormsListViewController::configureCell(EReportViewCell&, const Row&) {}

// The list itself presents when there is no split view, or when the split view has no navigation
// controller.
ui::ViewController& CREFormsListViewController::editorPresenter() {
    // Inside the split view the editor covers both panes, on the tab's own navigation.
    if (auto split = m_split.lock())
        if (auto* owner = dynamic_cast<ui::ViewController*>(split.get()); owner && owner->navigationController())
            return *owner;
    return *this;
}

void CREFormsListViewController::setEFormsManager(std::shared_ptr<CREFormsManager> manager) {
    // The old observation is dropped before the manager is exchanged, so the former manager no
    // longer reloads this list. A null manager is allowed and means that no template is active.
    m_managerObservation = base::ObserverToken();
    m_manager = std::move(manager);
    if (!m_manager) return;
    std::weak_ptr<CREFormsListViewController> weak = std::static_pointer_cast<CREFormsListViewController>(shared_from_this());
    m_managerObservation = m_manager->observeActiveEForm([weak] {
        if (auto list = weak.lock()) {
            list->reloadList();
            list->updateTitle();
        }
    });
}

// The flag is set before the reload because listsEReport filters by it. Title and left button
// depend on it too; before the view is loaded viewDidLoad sees to the buttons.
void CREFormsListViewController::setIsSingleEFormMode(bool on) {
    if (on == m_singleEFormMode) return;
    m_singleEFormMode = on;
    reloadList();
    updateTitle();
    if (isViewLoaded()) configureToolbarItems();
}

// In the grouped view the active template is the one meant, so a draft of it is opened directly;
// with none active nothing happens. In the other views a sheet first asks for the template.
void CREFormsListViewController::addEformAction() {
    if (viewMode() == CREFormsFilterViewController::kViewGroupedForms) {
        if (m_singleEFormMode && m_manager && m_manager->activeEForm()) openEReport(*m_manager->activeEForm());
        return;
    }
    CREFormsListServices pickerServices = m_services;
    // The picker works on a copy of the services without the editor, so openEReport opens nothing
    // there and the choice comes back to this list.
    pickerServices.editor.reset();
    auto made = CREFormTemplateViewController::create(std::move(pickerServices));
    if (!made) return;
    auto picker = *made;
    std::weak_ptr<CREFormsListViewController> weak = std::static_pointer_cast<CREFormsListViewController>(shared_from_this());
    picker->setDidSelectEForm([weak](const store::ObjectID& chosen) {
        auto list = weak.lock();
        if (!list) return;
        // The picker is let go before the draft is opened; its part ends with the choice.
        list->m_templatePicker.reset();
        list->openEReport(chosen);
    });
    picker->setDidClose([weak] {
        if (auto list = weak.lock()) list->m_templatePicker.reset();
    });
    // Held until a template is chosen or the picker reports that it was closed; both handlers
    // above reset it.
    m_templatePicker = picker;
    auto navigation = std::make_shared<ui::NavigationController>(picker);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    presentViewController(navigation, true);
}

// Gives the IDs in the order shown, leaving out whole sections whose state does not allow the
// action. Forms hidden by the search or the view mode are not included.
std::vector<store::ObjectID> CREFormsListViewController::selectableEReports(bool deletable) const {
    std::vector<store::ObjectID> out;
    for (const auto& section : m_sections) {
        const EReportState state(section.state);
        if (!(deletable ? state.canDelete() : state.canSelect())) continue;
        for (const auto& row : section.rows) out.push_back(row.id);
    }
    return out;
}

base::Result<void> CREFormsListViewController::deleteSelectedRows() {
    // The IDs are gathered before anything is deleted, because deleteEReport reloads the list and
    // index paths then point elsewhere. With rows 0 and 2 chosen, the second form moves up to row
    // 1 once the first is gone.
    std::vector<store::ObjectID> chosen;
    for (const auto& ip : m_table->indexPathsForSelectedRows())
        if (const Row* row = rowAt(ip)) chosen.push_back(row->id);
    // One failure does not stop the rest: the remaining forms are still deleted, and the first
    // error is the one returned.
    base::Result<void> first;
    for (const auto& id : chosen)
        if (auto deleted = deleteEReport(id); !deleted && first) first = deleted;
    return first;
}

void CREFormsListViewController::executeLongPressForCell(CRTableViewCell& cell) {
    auto shared = std::dynamic_pointer_cast<CRTableViewCell>(cell.shared_from_this());
    if (!shared) return;
    auto me = std::static_pointer_cast<CREFormsListViewController>(shared_from_this());
    const auto ip = m_table->indexPathForCell(cell);
    // A cell that is no longer in the table, or whose row has gone, opens no menu.
    const Row* row = ip ? rowAt(*ip) : nullptr;
    if (!row) return;
    // Handler and menu are kept in members for as long as the menu is open; didCloseContextMenu
    // releases both.
    m_contextMenuHandler = std::make_shared<CRPContextMenuEFormsHandler>(me, row->id);
    m_contextMenuHandler->setMenuHandlerDelegate(me);
    m_contextMenu = CRContextMenuController::contextMenuWithMenuHandlerForCell(m_contextMenuHandler, shared);
    m_contextMenu->showContextMenuWithPresenter(*this);
}

void CREFormsListViewController::didCloseContextMenu(CRContextMenu&) {
    m_contextMenu.reset();
    m_contextMenuHandler.reset();
    // The chosen action may have changed the form, so the rows are read again.
    reloadList();
}

// Pairs an identifier, which handleMenuAction understands, with the localised label. The state is
// read from the record and not from the row, which may be out of date; a record that is gone gives
// an empty menu.
std::vector<std::pair<std::string, std::string>> CREFormsListViewController::eFormsMenuItems(
    const store::ObjectID& report) const {
    std::vector<std::pair<std::string, std::string>> items;
    auto& context = *m_services.context;
    context.performAndWait([&] {
        auto* record = EReport::existingObjectWithIDInContext(report, context);
        if (!record) return;
        const auto state = EReportState::stateWithEReport(*record);
        if (!state.isTemplate())
            items.emplace_back(kRemarkMenuItem, base::localized(record->userRemark().value_or("").empty() ? "Add remark"
                                                                                                           : "Edit remark"));
        const std::string current = record->state().value_or("");
        if (current == EReport::kStateSaved || current == EReport::kStateSubmitted || current == EReport::kStateSent)
            items.emplace_back(kExportMenuItem, base::localized("Copy into Transfer for troubleshooting"));
    });
    return items;
}

// Identifiers other than these two do nothing. The export's result can be dropped here because
// exportEForm reports it to the user itself.
void CREFormsListViewController::handleMenuAction(const store::ObjectID& report, const std::string& identifier) {
    if (identifier == kRemarkMenuItem) editRemarkForEForm(report);
    if (identifier == kExportMenuItem) (void)exportEForm(report);
}

base::Result<void> CREFormsListViewController::exportEForm(const store::ObjectID& report) {
    // Read beforehand for the message alone; exportEFormToTransfer looks the record up again and
    // fails if it is gone.
    std::string name;
    auto& context = *m_services.context;
    context.performAndWait([&] {
        if (auto* record = EReport::existingObjectWithIDInContext(report, context)) name = record->displayName().value_or("");
    });
    auto exported = exportEFormToTransfer(m_services.paths, report, context);
    if (exported) {
        if (m_services.showSnackbar)
            m_services.showSnackbar(base::format(base::localized("EForm %@ has been successfully exported into Transfer"), name), true);
        return exported;
    }
    const std::string text = base::format(base::localized("EForm %@ could not be exported"), name);
    LOG_ERROR("%@\n%@", text, exported.error().localizedDescription());
    if (m_services.showSnackbar) m_services.showSnackbar(text, false);
    return exported;
}

// Copies the remark and name out on the context's queue and builds the sheet afterwards, so the
// sheet holds no record.
void CREFormsListViewController::editRemarkForEForm(const store::ObjectID& report) {
    std::optional<std::string> remark;
    std::string name;
    auto& context = *m_services.context;
    bool found = false;
    context.performAndWait([&] {
        if (auto* record = EReport::existingObjectWithIDInContext(report, context)) {
            found = true;
            remark = record->userRemark();
            name = record->displayName().value_or("");
        }
    });
    if (!found) return;
    auto sheet = std::make_shared<CREFormEditViewController>(
        [themes = m_services.themeManager](const std::string& icon) {
            // An icon of the theme comes first, a system symbol of the same name stands in for a
            // missing one.
            return CRUtilitiesUI::iconImageWithName(themes.get(), icon).value_or(ui::Image::systemNamed(icon));
        },
        m_services.themeManager);
    sheet->setRemarkText(remark);
    sheet->setTitle(name);
    std::weak_ptr<CREFormsListViewController> weak = std::static_pointer_cast<CREFormsListViewController>(shared_from_this());
    sheet->setCompletionHandler([weak, report](std::optional<std::string> text) {
        auto list = weak.lock();
        // No text means there is nothing to write. An empty text is a value and does go on to
        // setRemarkForEForm.
        if (!list || !text) return;
        if (auto saved = list->setRemarkForEForm(report, *text); !saved)
            showFailure(saved.error());
    });
    auto navigation = std::make_shared<ui::NavigationController>(sheet);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    presentViewController(navigation, true);
}

// Saves the remark without touching the update date, so a draft that was never saved stays one and
// still goes on Cancel. A missing remark differs from an empty one: setting "" on a form without a
// remark does save.
base::Result<void> CREFormsListViewController::setRemarkForEForm(const store::ObjectID& report, const std::string& remark) {
    auto& context = *m_services.context;
    base::Result<void> result;
    std::string written;
    context.performAndWait([&] {
        auto* record = EReport::existingObjectWithIDInContext(report, context);
        // An unchanged remark saves nothing; a missing one always counts as changed.
        if (!record || record->userRemark() == std::optional<std::string>(remark)) return;
        record->setUserRemark(remark);
        // The index entry is out of date with the new remark; its renewal is asked for below,
        // after the save and off the context's queue.
        record->setIsIndexed(false);
        record->setSearchResult(std::nullopt);
        if (auto saved = context.save(); !saved.ok()) {
            context.rollback();
            result = saved.error();
            return;
        }
        written = record->crUIID().value_or("");
    });
    if (!written.empty() && m_services.renewIndexEntry) m_services.renewIndexEntry(written);
    // Needed because the remark is the row's second line and one of the texts searched.
    reloadList();
    return result;
}

// Both must change together: the list's own flag decides what a selection means, the table's shows
// the editing controls.
void CREFormsListViewController::setEditing(bool editing, bool animated) {
    ui::ViewController::setEditing(editing, animated);
    m_table->setEditing(editing, animated);
}

// The split view is held weakly. The left button depends on it, hence the rebuild; before loading,
// viewDidLoad does that.
void CREFormsListViewController::setSplitViewControllerDelegate(
    const std::weak_ptr<CRCustomSplitViewControllerProtocol>& delegate) {
    m_split = delegate;
    if (isViewLoaded()) configureToolbarItems();
}

// Packs the form's working folder into a zip in the transfer area. The record is needed only for
// three strings; the packing runs after the context's queue is free again. An earlier export of
// the same name is replaced.
base::Result<void> CREFormsListViewController::exportEFormToTransfer(const CRContainerPaths& paths,
                                                                    const store::ObjectID& report,
                                                                    store::ManagedObjectContext& context) {
    std::optional<std::string> folder, serverPath, crUIID;
    context.performAndWait([&] {
        if (auto* record = EReport::existingObjectWithIDInContext(report, context)) {
            folder = record->workingFolderPath(paths);
            serverPath = record->serverPath();
            crUIID = record->crUIID();
        }
    });
    auto failed = [](const std::string& why) {
        return base::Error(CRPreferences::errorDomain(), -1, base::localized("Error"), why);
    };
    std::error_code ec;
    // The crUIID is required too, as the temporary archive is named after it.
    if (!folder || !crUIID || !fs::is_directory(*folder, ec)) return failed("The eForm has no working folder");
    // The server's name, under its sub-folder of the transfer area; a name
    // that would leave the transfer area is refused.
    if (!serverPath || !CRPathSafety::isSafeRelativePath(*serverPath)) return failed("The eForm's server path is not usable");
    // The server's sub-folder is kept and the extension exchanged: "checks/pump.form" ends up as
    // "checks/pump.zip" in the documents folder.
    fs::path destination = fs::path(paths.applicationDocumentsFolderPath()) / *serverPath;
    destination.replace_extension("zip");
    fs::create_directories(destination.parent_path(), ec);
    // Written under a hidden name beside its place (the transfer area lists
    // no hidden names), then moved over an earlier copy in one step: the area
    // never shows half an archive, nor loses the earlier copy to a failure.
    const fs::path temporary = destination.parent_path() / ("." + *crUIID + ".exporting.zip");
    if (!CRFormsHelper::compressFolderToZipArchiveFile(*folder, temporary.string())) {
        // A failed packing may leave part of an archive, which is cleared away before the error is
        // returned.
        fs::remove(temporary, ec);
        return failed("The eForm could not be compressed");
    }
    fs::rename(temporary, destination, ec);
    if (ec) {
        // Kept aside because the removal below reuses `ec` and would overwrite the reason for the
        // failure.
        const auto renameError = ec;
        fs::remove(temporary, ec);
        return failed(renameError.message());
    }
    return {};
}

void CREFormsListViewController::showFailure(const base::Error& error) {
    // The list's errors carry their title as description and say what failed as their reason.
    const std::string& reason = error.failureReason();
    // An error with a reason is shown as title and text, such as "Error" above "This eForm cannot
    // be deleted". One without a reason has only its description, which becomes the text under the
    // title "Error".
    CRUtilitiesUI::showAlertWithTitleMessage(reason.empty() ? base::localized("Error") : error.localizedDescription(),
                                             reason.empty() ? error.localizedDescription() : reason);
}

void CREFormsListViewController::updateColorScheme() {
    auto theme = currentThemeOf(m_services.themeManager);
    if (!theme || !isViewLoaded()) return;
    // The list fills its pane with the theme's ground, whatever the pane's own colour.
    theme->customizeView(*view());
    theme->customizeTableViewWithStyle(*m_table, 0);
    if (showsSearch()) theme->customizeSearchBar(*m_searchBar);
    // Cells take their colours when they are filled, so the visible ones change only with a
    // reload.
    m_table->reloadData();
}

} // namespace corvane

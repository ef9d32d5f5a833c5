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
#include "eforms/model/CRFormsHelper.h"
#include "eforms/model/EReport.h"
#include "eforms/model/EReportQueries.h"
#include "eforms/model/EReportState.h"
#include "eforms/screens/CREFormsFilterViewController.h"
#include "eforms/screens/CREReportsSortController.h"
#include "log/Log.h"
#include "server/CRSynchronizationManager.h"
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

std::string lowered(std::string text) { return base::asciiLowercase(text); }

} // namespace

base::Result<void> CREFormsListServices::verify() const {
    return base::RequiredMembers("CREFormsListViewController", "The eForms list was made without")
        .require(preferences, "preferences")
        .require(context, "context")
        .result();
}

base::Result<std::shared_ptr<CREFormsListViewController>> CREFormsListViewController::create(
    CREFormsListServices services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    return std::shared_ptr<CREFormsListViewController>(new CREFormsListViewController(std::move(services)));
}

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
    m_searchBar->setFrame(ui::Rect{0, 0, bounds.size.width, kSearchBarHeight});
    m_table->setFrame(ui::Rect{0, kSearchBarHeight, bounds.size.width, bounds.size.height - kSearchBarHeight});
    view()->addSubview(m_searchBar);
    view()->addSubview(m_table);
}

void CREFormsListViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setTitle(base::localized("eForms"));
    auto me = std::static_pointer_cast<CREFormsListViewController>(shared_from_this());
    m_table->setDataSource(me);
    m_table->setDelegate(me);
    m_table->setRowHeight(70);
    m_searchBar->setDelegate(me);
    std::weak_ptr<CREFormsListViewController> weak = me;
    auto filters = ui::BarButtonItem::withTitle(base::localized("Filters"), ui::BarButtonItemStyle::Plain,
                                                [weak](ui::BarButtonItem&) {
                                                    if (auto list = weak.lock()) list->showFilters();
                                                });
    filters->setAccessibilityIdentifier("eforms.filters");
    std::vector<std::shared_ptr<ui::BarButtonItem>> items{filters};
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
    if (auto& state = m_services.synchronizationState)
        m_syncObservation = state->observeSyncState([weak](std::int64_t old, std::int64_t now) {
            if (old != CRSynchronizationManager::Running || now == CRSynchronizationManager::Running) return;
            // Told on the thread that ended the run; the list is the main thread's.
            base::DispatchQueue::main().async([weak] {
                if (auto list = weak.lock()) list->reloadList();
            });
        });
    reloadList();
}

void CREFormsListViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    reloadList();
}

std::string CREFormsListViewController::viewMode() const {
    return m_services.preferences->stringForKey(CREFormsFilterViewController::kCurrentViewKey)
        .value_or(CREFormsFilterViewController::kViewAllEForms);
}

void CREFormsListViewController::reloadList() {
    m_sections.clear();
    const std::string mode = viewMode();
    m_shownViewMode = mode;
    std::optional<std::string> onlyState;
    if (mode == CREFormsFilterViewController::kViewDraftEForms) onlyState = EReport::kStateSaved;
    if (mode == CREFormsFilterViewController::kViewOutboxEforms) onlyState = EReport::kStateSubmitted;
    std::optional<std::set<std::string>> fieldHits;
    const std::string needle = lowered(m_searchText);
    if (!m_searchText.empty() && m_services.searchFieldText) fieldHits = m_services.searchFieldText(m_searchText);
    const std::string column = m_sort->sortState().sortColumn();
    const bool ascending = m_sort->sortState().sortOrder() != 2;
    struct Item {
        Row row;
        std::string name;
        base::Date submitted;
    };
    std::vector<Item> items;
    auto& context = *m_services.context;
    context.performAndWait([&] {
        for (auto* r : coredata::EReportQueries::allEReportsInManagedObjectContext(context).value_or(std::vector<EReport*>{})) {
            const std::string state = r->state().value_or("");
            if (EReportState::indexOfState(state) == EReportState::kNotFound) continue;
            if (onlyState && state != *onlyState) continue;
            const std::string name = r->displayName().value_or("");
            const std::string remark = r->userRemark().value_or("");
            const std::string id = r->crUIID().value_or("");
            if (!needle.empty()) {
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
            item.row.detail = !remark.empty() ? remark
                              : date          ? CRDateFormatter::utcDateTimeFormatter().stringFromDate(*date)
                                              : std::string();
            item.name = lowered(name);
            item.submitted = date.value_or(base::Date());
            items.push_back(std::move(item));
        }
    });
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
        if (m_sections.empty() || m_sections.back().state != item.row.state) m_sections.push_back({item.row.state, {}});
        m_sections.back().rows.push_back(std::move(item.row));
    }
    if (isViewLoaded()) m_table->reloadData();
}

void CREFormsListViewController::setSearchText(const std::string& text) {
    m_searchText = text;
    reloadList();
}

int CREFormsListViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    if (section < 0 || size_t(section) >= m_sections.size()) return 0;
    return int(m_sections[size_t(section)].rows.size());
}

std::shared_ptr<ui::TableViewCell> CREFormsListViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                             ui::IndexPath ip) {
    auto cell = table.dequeueReusableCell("EReportViewCell");
    if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Subtitle, "EReportViewCell");
    if (ip.section < 0 || size_t(ip.section) >= m_sections.size()) return cell;
    const auto& rows = m_sections[size_t(ip.section)].rows;
    if (ip.row < 0 || size_t(ip.row) >= rows.size()) return cell;
    const Row& row = rows[size_t(ip.row)];
    cell->textLabel().setText(row.title);
    if (auto* detail = cell->detailTextLabel()) detail->setText(row.detail);
    cell->setAccessibilityIdentifier(kRowIdentifier);
    cell->setAccessibilityLabel(row.title);
    return cell;
}

std::optional<std::string> CREFormsListViewController::tableViewTitleForHeaderInSection(ui::TableView&, int section) {
    if (section < 0 || size_t(section) >= m_sections.size()) return std::nullopt;
    // The single-state views show no headers.
    if (m_shownViewMode == CREFormsFilterViewController::kViewDraftEForms ||
        m_shownViewMode == CREFormsFilterViewController::kViewOutboxEforms)
        return std::nullopt;
    const auto& state = m_sections[size_t(section)].state;
    return EReportState(state).sectionHeaderTitle(state);
}

std::optional<std::string> CREFormsListViewController::tableViewTitleForFooterInSection(ui::TableView&, int section) {
    if (section < 0 || size_t(section) >= m_sections.size()) return std::nullopt;
    return EReportState(m_sections[size_t(section)].state).sectionFooterTitle();
}

std::optional<ui::IndexPath> CREFormsListViewController::tableViewWillSelectRowAtIndexPath(ui::TableView&,
                                                                                          ui::IndexPath ip) {
    if (ip.section < 0 || size_t(ip.section) >= m_sections.size()) return std::nullopt;
    const EReportState state(m_sections[size_t(ip.section)].state);
    if (!(isEditing() ? state.canDelete() : state.canSelect())) return std::nullopt;
    return ip;
}

void CREFormsListViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    if (ip.section < 0 || size_t(ip.section) >= m_sections.size()) return;
    const auto& rows = m_sections[size_t(ip.section)].rows;
    if (ip.row < 0 || size_t(ip.row) >= rows.size()) return;
    const store::ObjectID id = rows[size_t(ip.row)].id;
    table.deselectRowAtIndexPath(ip, true);
    openEReport(id);
}

bool CREFormsListViewController::tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
    if (ip.section < 0 || size_t(ip.section) >= m_sections.size()) return false;
    return EReportState(m_sections[size_t(ip.section)].state).canDelete();
}

void CREFormsListViewController::tableViewCommitEditingStyle(ui::TableView&, ui::TableViewCellEditingStyle style,
                                                             ui::IndexPath ip) {
    if (style != ui::TableViewCellEditingStyle::Delete) return;
    if (ip.section < 0 || size_t(ip.section) >= m_sections.size()) return;
    const auto& rows = m_sections[size_t(ip.section)].rows;
    if (ip.row < 0 || size_t(ip.row) >= rows.size()) return;
    if (auto deleted = deleteEReport(rows[size_t(ip.row)].id); !deleted)
        CRUtilitiesUI::showAlertWithTitleMessage(base::localized("Error"), deleted.error().localizedDescription());
}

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
        for (const auto& path : {report->workingFolderPath(), report->zipFilePath(), report->localURL_()}) {
            if (!path || !fs::exists(fs::symlink_status(*path, ec))) continue;
            const fs::path from(*path);
            const fs::path to = from.parent_path() / ("." + from.filename().string() + ".deleted-" + tag);
            fs::rename(from, to, ec);
            if (!ec) aside.emplace_back(from, to);
        }
        auto putBack = [&] {
            std::error_code back;
            for (const auto& [from, to] : aside) fs::rename(to, from, back);
        };
        const std::string name = report->displayName().value_or("");
        auto deleted = context.deleteObject(report);
        auto saved = deleted ? context.save() : base::Result<void>(deleted.error());
        if (!saved) {
            context.rollback();
            putBack();
            LOG_ERROR("The eForm %@ could not be deleted: %@", name, saved.error().debugDescription());
            result = base::Error(CRPreferences::errorDomain(), -1, base::localized("Error"),
                                 base::format(base::localized("Could not delete eForm %@"), name));
            return;
        }
        for (const auto& [from, to] : aside) fs::remove_all(to, ec);
    });
    reloadList();
    return result;
}

EReport* CREFormsListViewController::createDraftFromTemplate(EReport& templateReport, store::ManagedObjectContext& context,
                                                              const std::string& cssThemes) {
    auto archive = templateReport.localURL_();
    std::error_code ec;
    if (!archive || !fs::is_regular_file(*archive, ec)) return nullptr;
    auto* draft = EReport::insertNewObjectInContext(context);
    if (!draft) return nullptr;
    draft->setGuid(templateReport.guid());
    draft->setServerPath(templateReport.serverPath());
    draft->setDisplayName(templateReport.displayName());
    draft->setSubmittedDate(base::Date::now());
    draft->setState(std::string(EReport::kStateSaved));
    draft->setUpdateDate_(std::nullopt);
    const auto folder = draft->workingFolderPath();
    bool ready = folder && CRFormsHelper::expandZipFileToFolder(*archive, *folder);
    if (ready) {
        CRResourceHelper::copyCorvaneJSHandlerToFolder(*folder);
        CRResourceHelper::copyCorvaneJSToFolder(*folder);
        if (!cssThemes.empty()) CRResourceHelper::generateCorvaneCSSInFolder(*folder, cssThemes);
        ready = draft->saveEReportZipArchive(cssThemes);
    }
    if (!ready) {
        LOG_ERROR("Could not make a draft of the eForm %@", templateReport.displayName().value_or(""));
        (void)context.deleteObject(draft);
        return nullptr;
    }
    return draft;
}

std::optional<store::ObjectID> CREFormsListViewController::openEReport(const store::ObjectID& id) {
    if (!m_services.editor) return std::nullopt;
    auto& context = *m_services.context;
    std::optional<store::ObjectID> opened;
    context.performAndWait([&] {
        auto* report = EReport::existingObjectWithIDInContext(id, context);
        if (!report) return;
        const auto state = EReportState::stateWithEReport(*report);
        if (!state.canSelect()) return;
        EReport* form = report;
        if (state.isTemplate()) {
            form = createDraftFromTemplate(*report, context, m_services.cssThemes ? m_services.cssThemes() : "");
            if (!form) return;
            if (auto* favorite = form->favorite()) favorite->setLastOpened(base::Date::now());
        }
        // The history mark of what was opened.
        if (auto* favorite = report->favorite()) favorite->setLastOpened(base::Date::now());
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
    m_services.editor->openEditorForEReport(*opened, *this);
    return opened;
}

base::Result<void> CREFormsListViewController::saveEReport(EReport& report, const EReportState& stateObject,
                                                           const std::string& newState,
                                                           store::ManagedObjectContext& context) {
    const base::Error couldNotSave(CRPreferences::errorDomain(), -1, base::localized("eForm error"),
                                   base::format(base::localized("Could not save eForm %@"), report.displayName().value_or("")));
    if (newState != EReport::kStateSubmitted && !report.saveEReportZipArchive()) {
        LOG_ERROR("Error: Could not compress eForm %@", report.displayName().value_or(""));
        return couldNotSave;
    }
    report.setSubmittedDate(base::Date::now());
    if (auto* favorite = report.favorite()) favorite->setLastOpened(base::Date::now());
    report.setIsIndexed(false);
    report.setSearchResult(std::nullopt);
    const std::string current = report.state().value_or("");
    if (stateObject.isTemplate() || (current != EReport::kStateSubmitted && current != EReport::kStateSent))
        report.setState(newState);
    report.setUpdateDate_(base::Date::now());
    if (auto saved = context.save(); !saved.ok()) {
        context.rollback();
        return saved.error();
    }
    return {};
}

base::Result<void> CREFormsListViewController::finishEditingWithAction(const store::ObjectID& id, CREFormAction action) {
    auto& context = *m_services.context;
    base::Result<void> result;
    std::optional<store::ObjectID> toOpen;
    std::string written;
    context.performAndWait([&] {
        auto* report = EReport::existingObjectWithIDInContext(id, context);
        if (!report) return;
        const auto state = EReportState::stateWithEReport(*report);
        switch (action) {
        case CREFormAction::Save:
            result = saveEReport(*report, state, EReport::kStateSaved, context);
            if (result) written = report->crUIID().value_or("");
            break;
        case CREFormAction::Send:
            if (!report->saveEReportZipArchive()) {
                result = base::Error(CRPreferences::errorDomain(), -1, base::localized("eForm error"),
                                     base::format(base::localized("Could not save eForm %@"),
                                                  report->displayName().value_or("")));
                break;
            }
            result = saveEReport(*report, state, EReport::kStateSubmitted, context);
            if (result) written = report->crUIID().value_or("");
            break;
        case CREFormAction::Cancel:
            // A draft made from a template and never saved goes with its files.
            if (!report->updateDate_()) {
                (void)context.deleteObject(report);
                if (auto saved = context.save(); !saved.ok()) {
                    context.rollback();
                    result = saved.error();
                }
            }
            break;
        case CREFormAction::Copy: {
            const auto folder = report->workingFolderPath();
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
            copy->setState(std::string(EReport::kStateSaved));
            copy->setUpdateDate_(std::nullopt);
            const auto target = copy->workingFolderPath();
            bool copied = target.has_value();
            if (copied) {
                fs::create_directories(*target, ec);
                fs::copy(*folder, *target, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
                copied = !ec && copy->saveEReportZipArchive(m_services.cssThemes ? m_services.cssThemes() : "");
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
    if (toOpen) openEReport(*toOpen);
    return result;
}

void CREFormsListViewController::showFilters() {
    auto sheet = std::make_shared<CREFormsFilterViewController>(m_sort, *m_services.preferences);
    sheet->setSortObserver(std::static_pointer_cast<CREFormsListViewController>(shared_from_this()));
    auto navigation = std::make_shared<ui::NavigationController>(sheet);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    std::weak_ptr<CREFormsListViewController> weak = std::static_pointer_cast<CREFormsListViewController>(shared_from_this());
    sheet->setViewModeChanged([weak] {
        if (auto list = weak.lock()) list->reloadList();
    });
    presentViewController(navigation, true);
}

void CREFormsListViewController::searchBarTextDidChange(ui::SearchBar&, const std::string& text) { setSearchText(text); }

void CREFormsListViewController::searchBarSearchButtonClicked(ui::SearchBar& bar) { setSearchText(bar.text()); }

void CREFormsListViewController::searchBarCancelButtonClicked(ui::SearchBar& bar) {
    bar.setText("");
    setSearchText("");
}

void CREFormsListViewController::sortDidChangeSortOrderViewColumn(const std::string& sortColumn, std::uint64_t sortOrder,
                                                                   const std::string&) {
    m_sort->sortState().setSortColumn(sortColumn);
    m_sort->sortState().setSortOrder(sortOrder);
    reloadList();
}

} // namespace corvane

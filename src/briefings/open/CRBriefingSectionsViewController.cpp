/*
 * Drives the contents pane of an open briefing: its sections in collapsible groups, a button for
 * the summary and the search field. setBriefing turns the sections into m_groups, and the table
 * reads that snapshot only. Taps, search hits, document requests and page links all end in
 * loadDetailsForIndexPath, which records m_selected and hands a viewer to the split view;
 * showSummary is the way back. m_selected is an index path into m_groups, so it must be cleared
 * whenever the groups are rebuilt. One web viewer is kept and reloaded from section to section,
 * while PDF viewers are requested anew.
 */
#include "briefings/open/CRBriefingSectionsViewController.h"

#include <algorithm>
#include <cctype>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "briefings/model/ArincMappingGroup.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingSection.h"
#include "briefings/model/CRBriefingUtilities.h"
#include "briefings/open/BriefingDetailPDFViewController.h"
#include "briefings/open/BriefingDetailViewController.h"
#include "briefings/open/BriefingSectionTableViewCell.h"
#include "briefings/open/CRBriefingSearchResultsController.h"
#include "briefings/open/CRBriefingSplitViewController.h"
#include "briefings/open/SubstitutableDetailViewControllerFactory.h"
#include "briefings/screens/BriefingTableViewHeaderView.h"
#include "briefings/web/CRBriefingWebFormViewController.h"
#include "log/Log.h"
#include "store/ManagedObjectContext.h"
#include "ui/Image.h"
#include "ui/Label.h"
#include "ui/StackView.h"
#include "ui/TableViewCell.h"
#include "ui/Button.h"
#include "ui/NavigationController.h"
#include "ui/SearchBar.h"
#include "ui/TextField.h"

namespace corvane {

namespace {

using ViewerKind = SubstitutableDetailViewControllerFactory::ViewerKind;

ViewerKind viewerKind(const BriefingSection& section) {
    return SubstitutableDetailViewControllerFactory::viewerKindOfSection(section);
}

} // namespace

CRBriefingSectionsViewController::CRBriefingSectionsViewController(CRBriefingOpenServices services,
                                                                   std::weak_ptr<CRBriefingSplitViewController> split)
    : m_services(std::move(services)), m_split(std::move(split)) {}

// Looks the briefing up by id on each call rather than keeping a pointer, so a briefing deleted
// meanwhile gives null. Callers have to expect that.
Briefing* CRBriefingSectionsViewController::briefing() const {
    if (m_briefingID.isNull()) return nullptr;
    auto* object = m_services.mainContext->objectRegisteredForID(m_briefingID);
    auto* briefing = dynamic_cast<Briefing*>(object);
    return briefing && !briefing->isDeleted() ? briefing : nullptr;
}

// Setting the shown briefing again only refreshes its temporary folder; the selection and the open
// groups stay. Another briefing resets both.
void CRBriefingSectionsViewController::setBriefing(Briefing& briefing) {
    m_sequence.check();
    if (briefing.objectID() == m_briefingID) {
        CRBriefingUtilities::updateTemporaryFolderForBriefing(
            m_services.paths, briefing, m_services.cssThemes ? m_services.cssThemes() : std::string());
        return;
    }
    m_briefingID = briefing.objectID();
    // Before viewDidLoad there is no results controller yet; configureSearch then creates it with
    // the id stored here.
    if (m_results) m_results->setBriefing(m_briefingID);
    // Sections are generated only for a briefing that has none and has both its package and its
    // definition. If the save fails, the error is logged and the list is still built from the
    // sections in the context.
    if (briefing.sections().empty() && briefing.arincEFF() && briefing.briefingDefinition()) {
        briefing.generateSectionsWithBriefingDefinition(briefing.briefingDefinition());
        briefing.readNotes(m_services.paths);
        if (m_services.mainContext->hasChanges())
            if (auto saved = m_services.mainContext->save(); !saved)
                LOG_ERROR("[Briefings] the sections of an opened briefing were not saved: %@",
                          saved.error().localizedDescription());
    }
    CRBriefingUtilities::updateTemporaryFolderForBriefing(
        m_services.paths, briefing, m_services.cssThemes ? m_services.cssThemes() : std::string());
    // The old path would point at an unrelated row of the new groups, so it goes before they are
    // rebuilt.
    m_selected.reset();
    rebuildGroups();
    updateNavigationTitle();
    if (m_table) m_table->reloadData();
}

// Sections with (group, section) ids (2,1), (1,5), (1,3) are sorted to (1,3), (1,5), (2,1) and
// give two groups: group 1 with two rows, then group 2 with one. New groups start closed. Without
// a briefing the list is empty.
void CRBriefingSectionsViewController::rebuildGroups() {
    m_groups.clear();
    auto* b = briefing();
    if (!b) return;
    struct Row {
        std::int32_t groupID, sectionID;
        std::string groupName;
        BriefingSection* section;
    };
    std::vector<Row> rows;
    for (auto* section : b->sections()) {
        auto* mapping = section->mappingSection();
        auto* group = mapping ? mapping->group() : nullptr;
        // A section without a mapping, or with ids missing, counts as 0, so it stays in the list
        // under group 0 instead of vanishing.
        rows.push_back({group ? group->groupID().value_or(0) : 0, mapping ? mapping->sectionID().value_or(0) : 0,
                        group ? group->name().value_or("") : std::string(), section});
    }
    // Stable, so sections with equal ids keep the briefing's own order.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return a.groupID != b.groupID ? a.groupID < b.groupID : a.sectionID < b.sectionID;
    });
    for (auto& row : rows) {
        // Comparing with the last group alone is enough because the rows are sorted. The title
        // comes from the group's first row, or is the id as text when that row has no name.
        if (m_groups.empty() || m_groups.back().groupID != row.groupID)
            m_groups.push_back({row.groupID, row.groupName.empty() ? std::to_string(row.groupID) : row.groupName, {}, true});
        // Object ids are kept instead of pointers; sectionAt resolves them at the time of use.
        m_groups.back().sections.push_back(row.section->objectID());
    }
}

// A missing briefing and a missing definition each get a warning sign and their own text.
// Otherwise the display name is shown, or the document title when there is none.
void CRBriefingSectionsViewController::updateNavigationTitle() {
    auto* b = briefing();
    std::string title;
    if (!b || !b->briefingDefinition())
        title = std::string("\u26A0") + base::localized(b ? "No Briefing Definition" : "No Briefing!");
    else
        title = b->displayName().value_or(b->documentTitle());
    setTitle(title);
    navigationItem().setTitle(title);
}

void CRBriefingSectionsViewController::loadView() {
    m_table = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
    m_table->setAccessibilityIdentifier("openBriefing.contents");
    m_search = std::make_shared<ui::SearchController>();
    m_summaryButton = std::make_shared<ui::Button>();
    m_summaryButton->setTitleForState(base::localized("Briefing Info"));
    m_summaryButton->setImageForState(ui::Image::systemNamed("chevron.right"));
    m_summaryButton->setAccessibilityIdentifier("openBriefing.summaryButton");
    // The controller owns the button and the button owns this action, so a strong pointer here
    // would keep both alive forever.
    std::weak_ptr<CRBriefingSectionsViewController> weak =
        std::static_pointer_cast<CRBriefingSectionsViewController>(shared_from_this());
    m_summaryButton->addAction(ui::ControlEvent::TouchUpInside, [weak](ui::Control&) {
        if (auto self = weak.lock()) self->showDetailView();
    });
    m_container = std::make_shared<ui::StackView>(
        std::vector<std::shared_ptr<ui::View>>{m_summaryButton, m_search->searchBarView(), m_table});
    m_container->setAxis(ui::LayoutAxis::Vertical);
    m_container->setAccessibilityIdentifier("openBriefing.contentsPane");
    setView(m_container);
}

// Needs the views made by loadView. The results controller is itself the search's updater, so
// typed text reaches it directly; the bar's delegate methods here only switch the panes and the
// Cancel button.
void CRBriefingSectionsViewController::configureSearch() {
    std::weak_ptr<CRBriefingSectionsViewController> weak =
        std::static_pointer_cast<CRBriefingSectionsViewController>(shared_from_this());
    m_results = std::make_shared<CRBriefingSearchResultsController>(
        m_services.mainContext, m_services.paths, m_briefingID,
        [weak](BriefingSection& section, const std::string& term) {
            if (auto self = weak.lock()) self->openSearchHit(section, term);
        },
        m_services.viewer.themeManager);
    m_search->setObscuresBackgroundDuringPresentation(false);
    m_search->setSearchResultsUpdater(m_results);
    auto& bar = m_search->searchBar();
    bar.setAccessibilityIdentifier("openBriefing.search");
    bar.setPlaceholder(base::localized("Search in Briefing"));
    bar.setDelegate(std::static_pointer_cast<CRBriefingSectionsViewController>(shared_from_this()));
    // Above the list, in the contents pane itself (the pane's own bar is
    // narrow). Its Cancel comes with a search: once the field is in use.
    bar.setShowsCancelButton(false);
    if (auto theme = currentThemeOf(m_services.viewer.themeManager)) theme->customizeSearchBar(bar);
    // The order is that of view controller containment: child added, its view placed, then told of
    // its parent. The view starts hidden as the last item of the stack, in step with
    // m_showingResults.
    addChild(m_results);
    m_results->view()->setHidden(true);
    m_container->addArrangedSubview(m_results->view());
    m_results->didMoveToParent(this);
}

// The results and the contents take turns in the same stack, so one is hidden exactly when the
// other is shown.
void CRBriefingSectionsViewController::showSearchResults(bool show) {
    if (!m_results || show == m_showingResults) return;
    m_showingResults = show;
    m_results->view()->setHidden(!show);
    m_table->setHidden(show);
}

void CRBriefingSectionsViewController::searchBarTextDidBeginEditing(ui::SearchBar& bar) {
    bar.setShowsCancelButton(true, true);
}

void CRBriefingSectionsViewController::searchBarTextDidChange(ui::SearchBar& bar, const std::string& text) {
    // Clearing the field keeps the last results on screen; Cancel goes back.
    if (!text.empty()) {
        showSearchResults(true);
        bar.setShowsCancelButton(true, true);
    }
}

void CRBriefingSectionsViewController::searchBarTextDidEndEditing(ui::SearchBar& bar) {
    // A field left empty with no results up has no search to cancel.
    if (bar.text().empty() && !m_showingResults) bar.setShowsCancelButton(false, true);
}

void CRBriefingSectionsViewController::searchBarCancelButtonClicked(ui::SearchBar& bar) {
    if (m_results) m_results->didCancelSearch();
    bar.setText("");
    // The results must be down before the field gives up focus: searchBarTextDidEndEditing leaves
    // the Cancel button alone while m_showingResults is set.
    showSearchResults(false);
    // The field is left, so that a later tap into it begins a search again.
    bar.searchTextField().resignFirstResponder();
    bar.setShowsCancelButton(false, true);
}

// Opens the hit's group and loads the section even if it is already shown, since its page must now
// mark the term. It calls loadDetailsForIndexPath directly because selectSectionAtIndexPath would
// take a shown section for a second tap. m_searchTerm is set only for the length of this load, so
// a later plain tap marks nothing. A section not in the groups is ignored.
void CRBriefingSectionsViewController::openSearchHit(BriefingSection& section, const std::string& term) {
    auto ip = indexPathOfSection(section);
    if (!ip) return;
    openSection(static_cast<std::size_t>(ip->section));
    m_searchTerm = term;
    m_selected.reset();
    loadDetailsForIndexPath(*ip);
    m_searchTerm.reset();
}

void CRBriefingSectionsViewController::viewDidLoad() {
    auto me = std::static_pointer_cast<CRBriefingSectionsViewController>(shared_from_this());
    m_table->setDataSource(me);
    m_table->setDelegate(me);
    if (auto theme = currentThemeOf(m_services.viewer.themeManager)) theme->customizeTableViewWithStyle(*m_table, 0);
    // Comes after the table is styled; updateSummaryHighlight then copies the table's background
    // for the unmarked button.
    configureSearch();
    updateNavigationTitle();
    updateSummaryHighlight();
    m_themeObserver = observeColorSchemeChanges<CRBriefingSectionsViewController>(
        me, [](CRBriefingSectionsViewController& self) { self.updateSummaryHighlight(); });
    // A PDF section follows peer sync on its own; web sections through the list.
    if (auto* center = m_services.briefing.notifications) {
        std::weak_ptr<CRBriefingSectionsViewController> weak = me;
        m_peerSyncObserver = center->addObserver(BriefingDetailPDFViewController::kDittoCollectionUpdated, nullptr,
                                                 &base::DispatchQueue::main(), [weak](const void* document) {
                                                     if (auto self = weak.lock()) self->dittoCollectionDidUpdate(document);
                                                 });
    }
}

// The sender's pointer is only compared with the documents of the shown section, never read
// through. Nothing happens unless a web section is selected and one of its documents is the
// updated one.
void CRBriefingSectionsViewController::dittoCollectionDidUpdate(const void* document) {
    m_sequence.check();
    if (!document || !m_selected || !m_webViewer) return;
    auto* section = sectionAt(*m_selected);
    if (!section || viewerKind(*section) != ViewerKind::Web) return;
    for (auto* shown : section->documents())
        if (shown && static_cast<const void*>(shown->arincDocument()) == document) return reloadWebSection();
}

// Lets one reload through and holds back others until the flag falls at 2.0. With a reload at 0, a
// request at 0.5 waits until 1.5, finds the flag still up, waits until 2.5 and then reloads.
// Another request at 0.8 raises m_reloadRetry, so the timer from 0.5 does nothing and the newer
// one takes over.
void CRBriefingSectionsViewController::reloadWebSection() {
    std::weak_ptr<CRBriefingSectionsViewController> weak =
        std::static_pointer_cast<CRBriefingSectionsViewController>(shared_from_this());
    auto& main = base::DispatchQueue::main();
    if (m_reloadingPage) {
        // Only the last request waits; it comes back once the reload has settled.
        const auto retry = ++m_reloadRetry;
        main.after(base::Duration(1.0), [weak, retry] {
            if (auto self = weak.lock(); self && self->m_reloadRetry == retry) self->reloadWebSection();
        });
        return;
    }
    m_reloadingPage = true;
    // The selection may change before this block runs, so the section is looked up again and its
    // kind checked once more.
    main.async([weak] {
        auto self = weak.lock();
        if (!self || !self->m_selected || !self->m_webViewer) return;
        auto* section = self->sectionAt(*self->m_selected);
        if (section && viewerKind(*section) == ViewerKind::Web) self->m_webViewer->reloadBriefingSection(section);
    });
    // The flag falls by time, not by any report from the page.
    main.after(base::Duration(2.0), [weak] {
        if (auto self = weak.lock()) self->m_reloadingPage = false;
    });
}

// An index past the end counts as collapsed.
bool CRBriefingSectionsViewController::isGroupCollapsed(std::size_t group) const {
    return group >= m_groups.size() || m_groups[group].collapsed;
}

void CRBriefingSectionsViewController::toggleSection(std::size_t group) {
    if (group >= m_groups.size()) return;
    m_groups[group].collapsed = !m_groups[group].collapsed;
    // Closing the group of the shown section shows the summary.
    if (m_groups[group].collapsed && m_selected && m_selected->section == static_cast<int>(group)) {
        std::weak_ptr<CRBriefingSectionsViewController> weak =
            std::static_pointer_cast<CRBriefingSectionsViewController>(shared_from_this());
        // Posted rather than called, so the table first reloads with the group closed; showSummary
        // then clears the selection and reloads again.
        base::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock()) self->openDetailViewController();
        });
    }
    if (m_table) m_table->reloadData();
}

// Unlike toggleSection it only ever opens, so calling it for a group that is already open leaves
// the table as it is.
void CRBriefingSectionsViewController::openSection(std::size_t group) {
    if (group >= m_groups.size() || !m_groups[group].collapsed) return;
    m_groups[group].collapsed = false;
    if (m_table) m_table->reloadData();
}

// Null for a path outside the groups and for an id the context no longer has registered as a
// section.
BriefingSection* CRBriefingSectionsViewController::sectionAt(ui::IndexPath ip) const {
    if (ip.section < 0 || static_cast<std::size_t>(ip.section) >= m_groups.size()) return nullptr;
    auto& ids = m_groups[ip.section].sections;
    if (ip.row < 0 || static_cast<std::size_t>(ip.row) >= ids.size()) return nullptr;
    return dynamic_cast<BriefingSection*>(m_services.mainContext->objectRegisteredForID(ids[ip.row]));
}

// Searches closed groups too, as their ids stay in m_groups; callers open the group before they
// select the row.
std::optional<ui::IndexPath> CRBriefingSectionsViewController::indexPathOfSection(const BriefingSection& section) const {
    for (std::size_t g = 0; g < m_groups.size(); ++g) {
        auto& ids = m_groups[g].sections;
        auto it = std::find(ids.begin(), ids.end(), section.objectID());
        if (it != ids.end()) return ui::IndexPath{static_cast<int>(g), static_cast<int>(it - ids.begin())};
    }
    return std::nullopt;
}

int CRBriefingSectionsViewController::numberOfSectionsInTableView(ui::TableView&) {
    return static_cast<int>(m_groups.size());
}

// A closed group reports no rows, while its header still counts all its sections.
int CRBriefingSectionsViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    if (section < 0 || static_cast<std::size_t>(section) >= m_groups.size()) return 0;
    auto& group = m_groups[section];
    return group.collapsed ? 0 : static_cast<int>(group.sections.size());
}

std::shared_ptr<ui::TableViewCell> CRBriefingSectionsViewController::tableViewCellForRowAtIndexPath(ui::TableView&,
                                                                                                   ui::IndexPath ip) {
    auto cell = std::make_shared<BriefingSectionTableViewCell>(m_services.viewer.themeManager);
    cell->setAccessibilityIdentifier("openBriefing.section." + std::to_string(ip.section) + "." + std::to_string(ip.row));
    if (auto* section = sectionAt(ip)) cell->setBriefingSection(section);
    cell->setSelected(m_selected && *m_selected == ip);
    return cell;
}

std::shared_ptr<ui::View> CRBriefingSectionsViewController::tableViewViewForHeaderInSection(ui::TableView&,
                                                                                           int section) {
    if (section < 0 || static_cast<std::size_t>(section) >= m_groups.size()) return nullptr;
    auto& group = m_groups[section];
    auto header = std::make_shared<BriefingTableViewHeaderView>(m_services.viewer.themeManager);
    header->setTitle(group.title);
    header->setNumberOfElements(static_cast<std::int64_t>(group.sections.size()));
    header->setCanCollapse(true);
    header->setIsCollapsed(group.collapsed);
    header->setSectionIndex(section);
    header->setAccessibilityIdentifier("openBriefing.group." + std::to_string(section));
    // The group opens and closes by a button named by the group's title, so
    // a screen reader reads what the header shows; the badge stays beside it.
    auto toggle = std::make_shared<ui::Button>();
    toggle->setTitleForState(group.title);
    toggle->setAccessibilityIdentifier("openBriefing.group." + std::to_string(section) + ".toggle");
    if (auto theme = currentThemeOf(m_services.viewer.themeManager))
        toggle->setTitleColorForState(theme->colorForName("textColor"));
    std::weak_ptr<CRBriefingSectionsViewController> weak =
        std::static_pointer_cast<CRBriefingSectionsViewController>(shared_from_this());
    // The index is fixed when the header is made. Rebuilt groups are followed by a table reload,
    // which asks for new headers, and toggleSection ignores an index past the end.
    toggle->addAction(ui::ControlEvent::TouchUpInside, [weak, section](ui::Control&) {
        if (auto self = weak.lock()) self->toggleSection(static_cast<std::size_t>(section));
    });
    header->setTitleControl(toggle);
    header->updateColorScheme();
    return header;
}

void CRBriefingSectionsViewController::tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
    selectSectionAtIndexPath(ip);
}

// A tap on the shown section is a toggle back to the summary, so code that wants a section shown
// must clear m_selected first or call loadDetailsForIndexPath.
void CRBriefingSectionsViewController::selectSectionAtIndexPath(ui::IndexPath ip) {
    m_sequence.check();
    if (m_selected && *m_selected == ip) {
        // The shown section tapped again: back to the summary, which the
        // "Briefing Info" button does not show as open then.
        showSummary(false);
        return;
    }
    loadDetailsForIndexPath(ip);
}

// A section without documents, or a lost split view, leaves selection and viewer untouched. Past
// those checks m_selected is set before the viewer is made, and openBriefingDocument relies on it
// to tell whether the load went ahead.
void CRBriefingSectionsViewController::loadDetailsForIndexPath(ui::IndexPath ip) {
    auto* section = sectionAt(ip);
    if (!section || section->documents().empty()) return;
    auto split = m_split.lock();
    if (!split) return;
    m_selected = ip;
    m_summaryOpen = false;
    updateSummaryHighlight();
    if (m_table) m_table->reloadData();
    // Noted before the next call, which may create the web viewer. A new one is made with the
    // section already, while a reused one still shows the previous section and has to be reloaded
    // below.
    const bool hadWebViewer = m_webViewer != nullptr;
    auto details = detailsViewControllerForBriefingSection(*section);
    if (!details) return;
    // Set on each load, even with no term, so the reused web viewer does not carry over the term
    // of an earlier hit.
    if (auto* detail = dynamic_cast<SubstitutableDetailViewController*>(details.get())) detail->setSearchTerm(m_searchTerm);
    split->showDetailsViewController(details);
    if (hadWebViewer && details == m_webViewer) m_webViewer->reloadBriefingSection(section);
}

// Falls back to the summary when the briefing has no temporary folder. The section's file is
// created there first, before any viewer is chosen, as the viewer is about to show it.
std::shared_ptr<ui::ViewController> CRBriefingSectionsViewController::detailsViewControllerForBriefingSection(
    BriefingSection& section) {
    auto* b = briefing();
    const auto folder = b ? b->temporaryFolderPath(m_services.paths) : std::nullopt;
    if (!folder) return createDetailViewController();
    auto file = section.createFileInWorkingFolder(m_services.paths, *folder);
    const auto kind = viewerKind(section);
    if (kind == ViewerKind::Web) {
        // The kept viewer is returned as it is; loadDetailsForIndexPath sees that it is the same
        // one and reloads it with the new section.
        if (m_webViewer) return m_webViewer;
        auto made = SubstitutableDetailViewControllerFactory::detailViewControllerWithBriefingSection(m_services, section);
        m_webViewer = std::dynamic_pointer_cast<CRBriefingWebFormViewController>(made);
        if (!m_webViewer) return createDetailViewController();
        m_webViewer->setContentsList(std::static_pointer_cast<CRBriefingSectionsViewController>(shared_from_this()));
        return m_webViewer;
    }
    // A PDF section's file could not be made: the summary.
    if (kind == ViewerKind::PDF && !file) return createDetailViewController();
    return SubstitutableDetailViewControllerFactory::detailViewControllerWithBriefingSection(m_services, section);
}

// Never null-checks its way out without a page: with no briefing it gives a bare detail page that
// has the services but no contents list to call back.
std::shared_ptr<ui::ViewController> CRBriefingSectionsViewController::createDetailViewController() {
    auto* b = briefing();
    if (!b) {
        auto empty = std::make_shared<BriefingDetailViewController>(BriefingDetailViewController::Services{
            m_services.mainContext, m_services.signing, m_services.masterUserTitle, m_services.deviceName,
            m_services.viewer.themeManager});
        return empty;
    }
    auto summary = SubstitutableDetailViewControllerFactory::detailViewControllerWithBriefing(m_services, *b);
    if (auto page = std::dynamic_pointer_cast<BriefingDetailViewController>(summary))
        page->setContentsList(std::static_pointer_cast<CRBriefingSectionsViewController>(shared_from_this()));
    return summary;
}

void CRBriefingSectionsViewController::openDetailViewController() { showSummary(true); }

void CRBriefingSectionsViewController::showDetailView() {
    m_sequence.check();
    openDetailViewController();
}

// Clearing m_selected removes the row's highlight and lets the next tap on the same section load
// it again. `markOpen` only decides whether the "Briefing Info" button is coloured as open.
void CRBriefingSectionsViewController::showSummary(bool markOpen) {
    m_selected.reset();
    m_summaryOpen = markOpen;
    updateSummaryHighlight();
    if (m_table) m_table->reloadData();
    if (auto split = m_split.lock()) split->showDetailsViewController(createDetailViewController());
}

// Runs on each change of selection and of theme. When the summary is not marked open, the button
// takes the table's background and blends in with the list. Without a current theme the night
// colour is used for the open state.
void CRBriefingSectionsViewController::updateSummaryHighlight() {
    if (!m_summaryButton) return;
    auto theme = currentThemeOf(m_services.viewer.themeManager);
    if (theme) m_summaryButton->setTitleColorForState(theme->colorForName("textColor"));
    if (!m_summaryOpen) {
        m_summaryButton->setBackgroundColor(m_table ? m_table->backgroundColor() : std::nullopt);
        return;
    }
    const bool day = theme && theme == m_services.viewer.themeManager->dayTheme();
    m_summaryButton->setBackgroundColor(day ? ui::Color::rgb(0.782353, 0.801961, 0.809804)
                                            : ui::Color::rgb(0.35098, 0.378431, 0.452941));
}

void CRBriefingSectionsViewController::openBriefingDocument(const BriefingDocument& document) {
    auto* section = document.section();
    auto ip = section ? indexPathOfSection(*section) : std::nullopt;
    if (!ip) return;
    openSection(static_cast<std::size_t>(ip->section));
    // Cleared so that asking for a document of the shown section loads it instead of toggling back
    // to the summary.
    m_selected.reset();
    selectSectionAtIndexPath(*ip);
    // The load was refused, for instance because the split view is gone, so the viewer on screen
    // belongs to something else and must not be sent to this document.
    if (m_selected != ip) return;
    // The viewer shown goes to the document (a PDF section: to its first page).
    auto split = m_split.lock();
    auto details = split ? split->detailsViewController() : nullptr;
    if (auto* detail = dynamic_cast<SubstitutableDetailViewController*>(details.get()))
        detail->openBriefingDocument(document);
}

// Finds the section by the exact name of its mapping; the first match in list order wins, and an
// unknown name does nothing. The lookup happens after the delay, so it uses the groups as they are
// then.
void CRBriefingSectionsViewController::activateSectionAnchorName(const std::string& sectionName,
                                                                 const std::optional<std::string>& anchorName) {
    std::weak_ptr<CRBriefingSectionsViewController> weak =
        std::static_pointer_cast<CRBriefingSectionsViewController>(shared_from_this());
    // Later, not at once: the page that asked is still answering its call.
    base::DispatchQueue::main().after(base::Duration(0.5), [weak, sectionName, anchorName] {
        auto self = weak.lock();
        if (!self) return;
        for (std::size_t g = 0; g < self->m_groups.size(); ++g) {
            auto& ids = self->m_groups[g].sections;
            for (std::size_t r = 0; r < ids.size(); ++r) {
                auto* section = self->sectionAt({static_cast<int>(g), static_cast<int>(r)});
                auto* mapping = section ? section->mappingSection() : nullptr;
                if (!mapping || mapping->name().value_or("") != sectionName) continue;
                self->openSection(g);
                ui::IndexPath ip{static_cast<int>(g), static_cast<int>(r)};
                // A link to the section already shown reloads it; going through
                // selectSectionAtIndexPath would close it in favour of the summary.
                if (self->m_selected == ip)
                    self->loadDetailsForIndexPath(ip);
                else
                    self->selectSectionAtIndexPath(ip);
                // The anchor is passed on only if the load took hold and the section is a web
                // page; for a PDF section it is dropped and the section just opens.
                if (anchorName && !anchorName->empty() && self->m_webViewer && self->m_selected == ip &&
                    viewerKind(*section) == ViewerKind::Web)
                    self->m_webViewer->setAnchorToJumpImmediately(*anchorName);
                return;
            }
        }
    });
}

} // namespace corvane

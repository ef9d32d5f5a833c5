/*
 * Runs the full-text search of one briefing and lists the sections it hits. Typed text enters
 * through searchForTerm, which replaces the running search; hits come back through
 * didFindTextInBriefingDocument, hop to the main queue and end in recordHit, which writes the term
 * onto the section. The table never sees hits directly: it reads a lazily built fetch on that
 * mark, and a change of the fetch reloads it. The fetch has term and briefing baked into its
 * query, so whoever changes either must call resetFetchedResultsController afterwards.
 */
#include "briefings/open/CRBriefingSearchResultsController.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "briefings/model/ArincMappingGroup.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingSection.h"
#include "briefings/open/BriefingSectionTableViewCell.h"
#include "briefings/screens/BriefingTableViewHeaderView.h"
#include "log/Log.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "store/SortDescriptor.h"
#include "ui/TableView.h"

namespace corvane {

CRBriefingSearchResultsController::CRBriefingSearchResultsController(
    std::shared_ptr<store::ManagedObjectContext> mainContext, CRContainerPaths paths, store::ObjectID briefing,
    OpenSection openSection, std::shared_ptr<CRThemeManager> themeManager)
    : m_mainContext(std::move(mainContext)), m_paths(std::move(paths)), m_briefing(briefing),
      m_openSection(std::move(openSection)), m_themeManager(std::move(themeManager)) {
    setTitle(base::localized("Search Results"));
}

// The fetch holds a plain pointer to this controller as its delegate, so it is detached before the
// members go.
CRBriefingSearchResultsController::~CRBriefingSearchResultsController() {
    if (m_fullTextSearch) m_fullTextSearch->cancelSearch();
    if (m_fetched) m_fetched->setDelegate(nullptr);
}

void CRBriefingSearchResultsController::loadView() {
    m_table = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
    m_table->setAccessibilityIdentifier("openBriefing.searchResults");
    setView(m_table);
}

void CRBriefingSearchResultsController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    auto me = std::static_pointer_cast<CRBriefingSearchResultsController>(shared_from_this());
    m_table->setDataSource(me);
    m_table->setDelegate(me);
    if (auto theme = currentThemeOf(m_themeManager)) theme->customizeTableViewWithStyle(*m_table, 0);
}

void CRBriefingSearchResultsController::updateSearchResultsForSearchController(ui::SearchController& controller) {
    auto shared = std::static_pointer_cast<ui::SearchController>(controller.shared_from_this());
    if (m_searchController.lock() != shared) m_searchController = shared;
    searchForTerm(controller.searchBar().text());
}

// Typing "wi" and then "wind" cancels the search for "wi" and starts a new one. With an empty term
// only the cancelling happens: m_searchTerm keeps its value, so hits already posted for it are
// still recorded.
void CRBriefingSearchResultsController::searchForTerm(const std::string& term) {
    m_sequence.check();
    if (m_fullTextSearch) m_fullTextSearch->cancelSearch();
    m_fullTextSearch.reset();
    m_searching = false;
    // An empty term starts nothing: the last results stay.
    if (term.empty()) return;
    m_searchTerm = term;
    // The new term must be in place first: the reload in here may ask for rows, which builds the
    // next fetch from m_searchTerm.
    resetFetchedResultsController();
    auto* briefing =
        m_mainContext ? dynamic_cast<Briefing*>(m_mainContext->objectRegisteredForID(m_briefing)) : nullptr;
    auto folder = briefing ? briefing->effWorkingFolderPath(m_paths) : std::nullopt;
    // Without a briefing or its folder the search runs over no files; sections marked earlier with
    // this term can still be listed when only the folder is lacking.
    auto files = briefing && folder ? CRBriefingFullTextSearch::filesOfBriefing(*briefing, *folder)
                                    : std::vector<CRBriefingFullTextSearch::File>{};
    m_fullTextSearch = CRBriefingFullTextSearch::make(std::move(files), term, base::DispatchQueue::main());
    m_fullTextSearch->setDelegate(std::static_pointer_cast<CRBriefingSearchResultsController>(shared_from_this()));
    // Raised before the start, so an end reported while starting is not overwritten.
    m_searching = true;
    m_fullTextSearch->startSearch();
}

// Setting the same briefing again changes nothing, and a running search goes on.
void CRBriefingSearchResultsController::setBriefing(store::ObjectID briefing) {
    if (briefing == m_briefing) return;
    if (m_fullTextSearch) m_fullTextSearch->cancelSearch();
    m_fullTextSearch.reset();
    m_searching = false;
    m_briefing = briefing;
    // Cleared before the reset, because an empty term makes fetchedResultsController return null
    // and the reloaded table comes out empty.
    m_searchTerm.clear();
    resetFetchedResultsController();
}

void CRBriefingSearchResultsController::didCancelSearch() {
    if (m_fullTextSearch) m_fullTextSearch->cancelSearch();
}

void CRBriefingSearchResultsController::didFindTextInBriefingDocument(const std::string& term,
                                                                      const store::ObjectID& briefingDocument,
                                                                      const CRFullTextSearchResult&) {
    // From a thread of the search: the main context is touched on its own queue.
    std::weak_ptr<CRBriefingSearchResultsController> weak =
        std::static_pointer_cast<CRBriefingSearchResultsController>(shared_from_this());
    // Term and id are copied into the block, since the references belong to the caller; the weak
    // pointer lets the controller go while hits are still queued.
    base::DispatchQueue::main().async([weak, term, briefingDocument] {
        if (auto self = weak.lock()) self->recordHit(term, briefingDocument);
    });
}

// A section holds one mark, so a hit for a new term replaces the old one. A second matching file
// of the same section changes nothing, while a mark of "Wind" is rewritten when "wind" is
// searched.
void CRBriefingSearchResultsController::recordHit(const std::string& term, const store::ObjectID& briefingDocument) {
    // A search replaced while it was reading a file still reports that file:
    // its hit, for a term typed on the way to this one, would mark the
    // section with the old term and take it out of these results.
    if (!m_mainContext || term != m_searchTerm) return;
    auto* document = dynamic_cast<BriefingDocument*>(m_mainContext->objectRegisteredForID(briefingDocument));
    auto* section = document ? document->section() : nullptr;
    if (!section || section->searchResult() == term) return;
    section->setSearchResult(term);
    m_mainContext->processPendingChanges();
}

// The end of a replaced search must not lower the flag of its successor: after "wi" gave way to
// "wind", a late end for "wi" is ignored.
void CRBriefingSearchResultsController::didFinishSearchForTerm(const std::string& term) {
    if (term == m_searchTerm) m_searching = false;
}

// Builds the fetch on first use and keeps it until the next reset. Null without a context, a term
// or a registered briefing, which the table methods treat as an empty list.
store::FetchedResultsController* CRBriefingSearchResultsController::fetchedResultsController() {
    if (!m_mainContext || m_searchTerm.empty()) return nullptr;
    if (m_fetched) return m_fetched.get();
    auto* briefing = dynamic_cast<Briefing*>(m_mainContext->objectRegisteredForID(m_briefing));
    if (!briefing) return nullptr;
    store::FetchRequest request(BriefingSection::kEntityName);
    // The mark must equal the whole term apart from case: "wind" lists a section marked "Wind",
    // not one marked "windshear". The comparison with the empty value leaves out sections without
    // a mark.
    if (auto set = request.setPredicateWithFormat(
            "(briefing.crID == %@ && briefing.packageHash == %@) && (searchResult != %@ && searchResult ==[c] %@)",
            {store::Value(briefing->crID()), store::Value(briefing->packageHash()), store::Value(),
             store::Value(m_searchTerm)});
        !set)
        LOG_ERROR("[Briefings] the search results' query could not be made: %@", set.error().localizedDescription());
    // The first sort key is also the key the fetch groups by, which keeps the rows of a group
    // together.
    request.setSortDescriptors({store::SortDescriptor("mappingSection.group.groupID", true),
                                store::SortDescriptor("mappingSection.sectionID", true)});
    m_fetched = std::make_unique<store::FetchedResultsController>(std::move(request), m_mainContext,
                                                                  std::string("mappingSection.group.groupID"));
    m_fetched->setDelegate(this);
    // A failed fetch is logged and the controller kept, so it is not tried again until a reset.
    if (auto fetched = m_fetched->performFetch(); !fetched)
        LOG_ERROR("[Briefings] the search results could not be fetched: %@", fetched.error().localizedDescription());
    return m_fetched.get();
}

void CRBriefingSearchResultsController::resetFetchedResultsController() {
    if (m_fetched) m_fetched->setDelegate(nullptr);
    m_fetched.reset();
    if (m_table) m_table->reloadData();
}

std::vector<store::ObjectID> CRBriefingSearchResultsController::listedSections() {
    std::vector<store::ObjectID> ids;
    if (auto* fetched = fetchedResultsController())
        for (auto& section : fetched->sections())
            for (auto* object : section.objects) ids.push_back(object->objectID());
    return ids;
}

// Null for a path outside the current fetch, so a stale tap or cell request finds nothing instead
// of reading past the end.
BriefingSection* CRBriefingSearchResultsController::sectionAt(ui::IndexPath ip) {
    auto* fetched = fetchedResultsController();
    if (!fetched || ip.section < 0 || ip.row < 0) return nullptr;
    auto& sections = fetched->sections();
    if (static_cast<std::size_t>(ip.section) >= sections.size()) return nullptr;
    auto& objects = sections[static_cast<std::size_t>(ip.section)].objects;
    if (static_cast<std::size_t>(ip.row) >= objects.size()) return nullptr;
    return dynamic_cast<BriefingSection*>(objects[static_cast<std::size_t>(ip.row)]);
}

int CRBriefingSearchResultsController::numberOfSectionsInTableView(ui::TableView&) {
    auto* fetched = fetchedResultsController();
    return fetched ? static_cast<int>(fetched->sections().size()) : 0;
}

int CRBriefingSearchResultsController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    auto* fetched = fetchedResultsController();
    if (!fetched || section < 0 || static_cast<std::size_t>(section) >= fetched->sections().size()) return 0;
    return static_cast<int>(fetched->sections()[static_cast<std::size_t>(section)].numberOfObjects());
}

std::shared_ptr<ui::TableViewCell> CRBriefingSearchResultsController::tableViewCellForRowAtIndexPath(ui::TableView&,
                                                                                                     ui::IndexPath ip) {
    auto cell = std::make_shared<BriefingSectionTableViewCell>(m_themeManager);
    cell->setAccessibilityIdentifier("openBriefing.searchResult." + std::to_string(ip.section) + "." +
                                     std::to_string(ip.row));
    if (auto* section = sectionAt(ip)) cell->setBriefingSection(section);
    return cell;
}

std::shared_ptr<ui::View> CRBriefingSearchResultsController::tableViewViewForHeaderInSection(ui::TableView&,
                                                                                             int section) {
    auto* fetched = fetchedResultsController();
    if (!fetched || section < 0 || static_cast<std::size_t>(section) >= fetched->sections().size()) return nullptr;
    auto& info = fetched->sections()[static_cast<std::size_t>(section)];
    // The fetch knows a group only by its id, so the readable name is taken from the group's first
    // section; without one the header shows the fetch's own section name.
    auto* first = info.objects.empty() ? nullptr : dynamic_cast<BriefingSection*>(info.objects.front());
    auto* mapping = first ? first->mappingSection() : nullptr;
    auto* group = mapping ? mapping->group() : nullptr;
    auto header = std::make_shared<BriefingTableViewHeaderView>(m_themeManager);
    header->setTitle(group ? group->name().value_or(info.name) : info.name);
    header->setNumberOfElements(static_cast<std::int64_t>(info.numberOfObjects()));
    header->setAccessibilityIdentifier("openBriefing.searchResults.group." + std::to_string(section));
    header->updateColorScheme();
    return header;
}

// Hands over the current term, which may differ in case from the mark stored on the section.
void CRBriefingSearchResultsController::tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
    if (auto* section = sectionAt(ip); section && m_openSection) m_openSection(*section, m_searchTerm);
}

void CRBriefingSearchResultsController::controllerDidChangeContent(store::FetchedResultsController&) {
    if (m_table) m_table->reloadData();
}

} // namespace corvane

/*
 * Runs a text search in the PDF held by another screen and turns the outcome into list rows. A
 * submitted term goes through searchFor to the viewer, whose hits are kept here and listed; a
 * tapped row hands the term and page back to the viewer and pops to it. The term and the hits
 * change together, because rows hold only an index into the hits. The viewer is held weakly, so
 * each use locks it first and copes with its absence.
 */
#include "viewers/screens/CRPDFSearchViewController.h"

#include <map>

#include "base/Localization.h"
#include "base/RunLoop.h"
#include "documents/index/CRRecentSearches.h"
#include "ui/NavigationController.h"
#include "ui/SearchBar.h"
#include "ui/TextField.h"
#include "viewers/screens/CRPDFSnippet.h"
#include "viewers/screens/CRPDFViewController.h"
#include "viewers/screens/CRViewerListController.h"

namespace corvane {

namespace {

// Hits get the text around them from their page for this many pages; later
// ones show the page alone, so that a common word costs no whole-file read.
constexpr std::size_t kPagesWithContext = 40;
} // namespace

CRPDFSearchViewController::CRPDFSearchViewController(std::weak_ptr<CRPDFViewController> viewer,
                                                     base::UserDefaults* defaults)
    : m_viewer(std::move(viewer)) {
    setTitle(base::localized("Search"));
    // Without defaults m_recent stays null; recentSearches then returns an empty list and
    // searchFor records nothing.
    if (defaults) {
        m_recent = std::make_unique<CRRecentSearchesController>(*defaults);
        m_recent->setRecentSearchesKey(kRecentSearchesKey);
        m_recent->setMaxHistoryCount(kMaxRecentSearches);
        m_recent->configureRecentSearches();
    }
}

// Defined here, where CRRecentSearchesController is complete, as the unique_ptr member needs to
// delete it; the header only declares that class.
CRPDFSearchViewController::~CRPDFSearchViewController() = default;

std::vector<std::string> CRPDFSearchViewController::recentSearches() const {
    return m_recent ? m_recent->recentSearches() : std::vector<std::string>{};
}

base::Result<std::size_t> CRPDFSearchViewController::searchFor(const std::string& term) {
    auto viewer = m_viewer.lock();
    m_term = term;
    m_hits.clear();
    // An empty term or a viewer that is gone counts as success with zero hits, not as an error.
    if (!viewer || term.empty()) {
        showRecentSearches();
        return std::size_t(0);
    }
    auto found = viewer->search(term);
    if (!found.ok()) return found.error();
    m_hits = std::move(found.value());
    if (m_hits.size() > kMaxHits) m_hits.resize(kMaxHits);
    // Reached only once the search has succeeded, so a failed term is not remembered, while one
    // with zero hits is.
    if (m_recent) m_recent->addToRecentSearches(term);
    showHits();
    return m_hits.size();
}

void CRPDFSearchViewController::showHit(std::size_t index) {
    auto viewer = m_viewer.lock();
    // The range check matters because a row's index can outlive the hits it was made for.
    if (!viewer || index >= m_hits.size()) return;
    // Set before the pop, since viewDidDisappear reads it to decide whether the marks stay.
    m_choseHit = true;
    viewer->showSearchHit(m_term, m_hits[index].pageIndex);
    if (auto* nav = navigationController()) nav->popToViewController(*viewer, true);
}

void CRPDFSearchViewController::viewDidLoad() {
    auto self = std::static_pointer_cast<CRPDFSearchViewController>(shared_from_this());
    m_searchBar = std::make_shared<ui::SearchBar>();
    m_searchBar->setPlaceholder(base::localized("Search in document"));
    m_searchBar->setAccessibilityIdentifier("pdf.search.field");
    m_searchBar->setDelegate(self);
    m_list = std::make_shared<CRViewerListController>(base::localized("Search"), "pdf.search.results");
    addChild(m_list);
    view()->addSubview(m_searchBar);
    view()->addSubview(m_list->view());
    // A search may have run before the view existed, when both list methods return early for lack
    // of a list; its result is shown now.
    if (m_term.empty()) showRecentSearches();
    else showHits();
}

void CRPDFSearchViewController::viewDidDisappear(bool animated) {
    ui::ViewController::viewDidDisappear(animated);
    // Left without choosing a hit: the reader reads on without the marks.
    if (m_choseHit) return;
    if (auto viewer = m_viewer.lock()) viewer->clearSearchMarks();
}

void CRPDFSearchViewController::searchBarSearchButtonClicked(ui::SearchBar& searchBar) {
    (void)searchFor(searchBar.text());
}

void CRPDFSearchViewController::searchBarTextDidChange(ui::SearchBar&, const std::string& text) {
    // Typing alone starts no search and leaves the rows as they are; only an emptied field resets
    // the screen.
    if (!text.empty()) return;
    m_term.clear();
    m_hits.clear();
    showRecentSearches();
}

void CRPDFSearchViewController::showRecentSearches() {
    if (!m_list) return;
    std::vector<CRViewerListController::Row> rows;
    // Weak, because this screen owns the list and its row actions; a strong capture would form a
    // cycle.
    std::weak_ptr<CRPDFSearchViewController> weak = std::static_pointer_cast<CRPDFSearchViewController>(shared_from_this());
    for (auto& term : recentSearches())
        rows.push_back(CRViewerListController::Row::make(term, base::localized("Recent search"), [weak, term] {
                            // The list is rebuilt by the search; not while it runs this.
                            base::RunLoop::main().post([weak, term] {
                                auto self = weak.lock();
                                if (!self) return;
                                if (self->m_searchBar) self->m_searchBar->setText(term);
                                (void)self->searchFor(term);
                            });
                        }));
    m_list->setEmptyText(base::localized("No recent searches"));
    m_list->setRows(std::move(rows));
}

void CRPDFSearchViewController::showHits() {
    if (!m_list) return;
    auto viewer = m_viewer.lock();
    // Each page's text (one line) and how many of its hits were listed.
    std::map<int, std::pair<std::string, std::size_t>> context;
    std::vector<CRViewerListController::Row> rows;
    std::weak_ptr<CRPDFSearchViewController> weak = std::static_pointer_cast<CRPDFSearchViewController>(shared_from_this());
    for (std::size_t i = 0; i < m_hits.size(); ++i) {
        int page = m_hits[i].pageIndex;
        // Reads each page's text at most once. The limit counts distinct pages, so further hits on
        // a page already read still get their context.
        if (viewer && !context.count(page) && context.size() < kPagesWithContext)
            context[page] = {CRPDFSnippet::oneLine(viewer->pageText(page)), 0};
        CRViewerListController::Row row;
        row.title = base::localized("Page") + " " + std::to_string(page + 1);
        // The counter tells the snippet which occurrence on the page is meant: three hits on one
        // page pass 0, 1 and 2.
        if (auto it = context.find(page); it != context.end())
            row.detail = CRPDFSnippet::around(it->second.first, m_term, it->second.second++).joined();
        row.action = [weak, i] {
            if (auto self = weak.lock()) self->showHit(i);
        };
        rows.push_back(std::move(row));
    }
    m_list->setEmptyText(base::localized("No results"));
    m_list->setRows(std::move(rows));
}

} // namespace corvane

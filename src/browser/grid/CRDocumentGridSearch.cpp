/*
 * Connects the search field, the scope control, the recent searches and the full-text search with
 * the document grid. Focus and typing go through requestFilter, which waits before narrowing the
 * recent searches and calling searchRefresh; the search button, a scope change, a picked term and
 * a cancel call searchRefresh at once. searchRefresh alone hands text and scope to the grid and
 * starts the full-text search. The recent list is built when the search is presented and destroyed
 * when it is hidden, while m_recentListActive tells the grid which of the two holds. setUpSearch
 * must come before the field's callbacks, which use the objects it creates without checking them.
 */
#include "browser/grid/CRDocumentGridSearch.h"

#include <algorithm>
#include <chrono>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "browser/grid/CRDocumentGridViewController.h"
#include "core/services/CRPreferences.h"
#include "documents/index/CRDocumentationFullTextSearch.h"
#include "documents/index/CRRecentSearches.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/NavigationController.h"
#include "ui/SearchBar.h"
#include "ui/SearchController.h"
#include "ui/SegmentedControl.h"
#include "ui/TextField.h"

namespace corvane {

namespace {

// Without a theme manager or a current theme the bar keeps the look it has.
void styleSearchBar(ui::SearchBar& bar, const std::shared_ptr<CRThemeManager>& themes) {
    if (!themes) return;
    if (auto theme = themes->currentTheme()) theme->customizeSearchBar(bar);
}

} // namespace

CRDocumentGridSearch::CRDocumentGridSearch(CRPreferences& preferences, Services services)
    : m_preferences(preferences), m_services(std::move(services)) {
    // Tests the member, since the parameter has already been moved from. With the default filled
    // in here, requestFilter can call `after` without a check.
    if (!m_services.after) {
        m_services.after = [](double seconds, std::function<void()> block) {
            base::DispatchQueue::main().after(base::Duration(seconds), std::move(block));
        };
    }
}

CRDocumentGridSearch::~CRDocumentGridSearch() = default;

// Valid only after setUpSearch has created the controller.
ui::SearchBar& CRDocumentGridSearch::searchBar() { return m_searchController->searchBar(); }

// Gives 1 for "All" and 0 for "Titles". A missing control or any other index counts as "Titles".
std::int64_t CRDocumentGridSearch::scope() const {
    return m_scopeControl && m_scopeControl->selectedSegmentIndex() == 1 ? 1 : 0;
}

void CRDocumentGridSearch::setUpSearch(const std::shared_ptr<CRDocumentGridViewController>& grid) {
    // Held weakly: the grid owns this object, so a strong pointer back would keep both alive for
    // good.
    m_grid = grid;
    // Needs an existing shared_ptr to this object, which is why this cannot happen in the
    // constructor.
    auto self = shared_from_this();
    m_searchController = std::make_shared<ui::SearchController>();
    grid->navigationItem().setSearchController(m_searchController);
    searchBar().setDelegate(std::static_pointer_cast<ui::SearchBarDelegate>(self));
    searchBar().setPlaceholder(base::localized("Search"));
    styleSearchBar(searchBar(), m_services.themeManager);
    const std::vector<std::string> scopes{base::localized("Titles"), base::localized("All")};
    m_scopeControl = std::make_shared<ui::SegmentedControl>(scopes);
    m_scopeControl->setSelectedSegmentIndex(0);
    m_scopeControl->setHidden(true);
    // The bar gets the same titles in the same order as the control, so an index means the same
    // scope in both and can be copied across.
    searchBar().setScopeButtonTitles(scopes);
    // The control is held by this object and holds the action; a strong capture would close a
    // cycle.
    std::weak_ptr<CRDocumentGridSearch> weak = self;
    m_scopeControl->addAction(ui::ControlEvent::ValueChanged, [weak](ui::Control&) {
        if (auto search = weak.lock()) search->scopeChanged();
    });
    m_recentSearches = std::make_shared<CRRecentSearches>(m_preferences.userDefaults(), kRecentSearchesKey);
    m_recentSearches->loadRecentSearchesForKey(kRecentSearchesKey);
    m_activity = std::make_shared<ui::ActivityIndicatorView>();
    if (m_services.fullTextSearch) {
        m_services.fullTextSearch->setDelegate(std::static_pointer_cast<CRDocumentationFullTextSearchDelegate>(self));
    }
}

// Uses the scope selected at the time of the call, so callers set the scope control first. The
// full-text search runs only when the setting is on and the service exists; the old run is
// cancelled before the new text is set and started.
void CRDocumentGridSearch::searchRefresh(const std::string& text) {
    if (auto grid = m_grid.lock()) grid->setSearch(m_recentListActive, text, scope());
    if (m_preferences.documentLastSearchResultsEnabled() && m_services.fullTextSearch) {
        m_services.fullTextSearch->cancel();
        m_services.fullTextSearch->setSearchText(text);
        m_services.fullTextSearch->start();
    }
}

void CRDocumentGridSearch::requestFilter(const std::string& text) {
    // Every keystroke replaces the pending request: one filtering, with
    // the last text, half a second after the typing stops.
    const std::uint64_t generation = ++m_filterGeneration;
    // Timers are not cancelled, they just go stale. Typing "a" and then "ab" starts generations 1
    // and 2; when the first timer fires, the counter is 2, not 1, and it does nothing. The weak
    // pointer lets the search be destroyed while a timer waits.
    std::weak_ptr<CRDocumentGridSearch> weak = weak_from_this();
    m_services.after(kFilterDelaySeconds, [weak, generation, text] {
        auto self = weak.lock();
        if (self && self->m_filterGeneration == generation) self->filterContentWithDelayWithSearchText(text);
    });
}

bool CRDocumentGridSearch::searchBarShouldBeginEditing(ui::SearchBar& bar) {
    styleSearchBar(bar, m_services.themeManager);
    // Presenting twice would put a second list over the first, whose view would stay behind once
    // m_recentList points to the new one, and would also reset the scope to "Titles".
    if (!m_recentListActive) presentRecentSearches();
    // The field may still hold text when it is tapped, so the list and the grid are filtered for
    // it as if it had just been typed.
    requestFilter(bar.text());
    return true;
}

void CRDocumentGridSearch::searchBarTextDidChange(ui::SearchBar&, const std::string& text) {
    // Results for the old text are no longer wanted, so that run stops at once; the next one
    // starts in searchRefresh when the delay is over.
    if (m_services.fullTextSearch) m_services.fullTextSearch->cancel();
    requestFilter(text);
}

// The delayed half of requestFilter. Text narrows the recent searches to it, while empty text
// brings them all back.
void CRDocumentGridSearch::filterContentWithDelayWithSearchText(const std::string& text) {
    if (!text.empty()) {
        m_recentSearches->filterSearchHistoryFor(text);
        m_scopeControl->setHidden(false);
    } else {
        m_recentSearches->restoreCurrentSearches();
    }
    // Typing opens a list again that was collapsed when a term was picked.
    m_minimized = false;
    // Reloaded before the layout below, which asks the list for its preferred height.
    if (m_recentList && m_recentList->isViewLoaded()) m_recentList->reloadRecentSearches(*m_recentSearches);
    layoutRecentSearchTableView();
    searchRefresh(searchBar().text());
}

// Stores the term, then lifts the narrowing that typing left on the recent searches, and closes
// the keyboard last.
void CRDocumentGridSearch::commitSearchText() {
    m_recentSearches->addToRecentSearch(searchBar().text());
    m_recentSearches->restoreCurrentSearches();
    searchBar().endEditing();
}

void CRDocumentGridSearch::searchBarSearchButtonClicked(ui::SearchBar& bar) {
    ++m_filterGeneration; // the search runs now; a pending filtering is moot
    commitSearchText();
    if (m_recentList && m_recentList->isViewLoaded()) m_recentList->reloadRecentSearches(*m_recentSearches);
    searchRefresh(bar.text());
}

// Both scope selectors end here. The control is the one scope() reads, so the bar's buttons follow
// it before the search is repeated.
void CRDocumentGridSearch::scopeChanged() {
    searchBar().setSelectedScopeButtonIndex(m_scopeControl->selectedSegmentIndex());
    repeatSearch();
}

void CRDocumentGridSearch::searchBarSelectedScopeButtonIndexDidChange(ui::SearchBar&, int index) {
    // The control must change first, because scopeChanged copies its index back to the bar and
    // searches with it.
    m_scopeControl->setSelectedSegmentIndex(index == 1 ? 1 : 0);
    scopeChanged();
}

void CRDocumentGridSearch::repeatSearch() {
    if (m_preferences.documentLastSearchResultsEnabled()) {
        // Added before the narrowing, so that the term just searched for is among the entries
        // being filtered.
        m_recentSearches->addToRecentSearch(searchBar().text());
        m_recentSearches->filterSearchHistoryFor(searchBar().text());
    }
    searchRefresh(searchBar().text());
}

void CRDocumentGridSearch::searchBarCancelButtonClicked(ui::SearchBar&) {
    // A cancelled search leaves an empty field, as the system's search
    // controller does: the next tap into it starts afresh with every recent
    // search offered, not with the old text narrowing the grid again.
    searchBar().setText("");
    ++m_filterGeneration; // after the edit above, whose filtering is moot
    if (m_preferences.documentLastSearchResultsEnabled()) {
        if (m_services.fullTextSearch) m_services.fullTextSearch->cancel();
        m_recentSearches->restoreCurrentSearches();
    }
    dismissSearch();
    // Comes after dismissSearch, which clears m_recentListActive: the grid then receives the empty
    // text together with a search that is no longer presented.
    searchRefresh("");
}

// Takes down the list, the scopes and the controller, but leaves the field's text and the grid's
// filter alone; the cancel handler deals with those around this call.
void CRDocumentGridSearch::dismissSearch() {
    m_recentSearches->restoreCurrentSearches();
    hideRecentSearchTableView();
    m_scopeControl->setHidden(true);
    // Detached as well as hidden, so that the next presentation, which adds the control only when
    // it has no superview, places it on the current navigation view.
    m_scopeControl->removeFromSuperview();
    searchBar().setShowsScopeBar(false);
    searchBar().setShowsCancelButton(false);
    m_searchController->setActive(false);
    styleSearchBar(searchBar(), m_services.themeManager);
}

// Searches without the typing delay. Presenting comes first because it resets the scope to
// "Titles", which searchRefresh then reads; if the search is already active, the chosen scope
// stays.
void CRDocumentGridSearch::activateSearchWithSearchText(const std::string& text) {
    if (!m_searchController->isActive()) {
        m_searchController->setActive(true);
        if (!m_recentListActive) presentRecentSearches();
    }
    searchBar().setText(text);
    searchRefresh(text);
}

void CRDocumentGridSearch::didSelectRecentSearch(const std::string& term) {
    activateSearchWithSearchText(term);
    // Must follow the activation, which may build a new list at full height; collapsing it first
    // would have no effect.
    minimizeRecentSearchTableView();
    searchBar().endEditing();
}

void CRDocumentGridSearch::recentSearchTableViewWillAppear() {
    std::weak_ptr<CRDocumentGridSearch> weak = weak_from_this();
    // Put off to a later turn of the main queue, so that the call which made the list appear
    // finishes first.
    base::DispatchQueue::main().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        styleSearchBar(self->searchBar(), self->m_services.themeManager);
        self->m_recentSearches->filterSearchHistoryFor(self->searchBar().text());
    });
}

void CRDocumentGridSearch::presentRecentSearches() {
    m_searchController->setActive(true);
    // Means that the search is presented, not that a list exists: showRecentSearchTableView can
    // return without making one.
    m_recentListActive = true;
    showRecentSearchTableView();
    m_scopeControl->setHidden(false);
    // Each presentation starts in "Titles", whatever was chosen last time; control and bar are set
    // together to stay in step.
    m_scopeControl->setSelectedSegmentIndex(0);
    searchBar().setSelectedScopeButtonIndex(0);
    searchBar().setShowsScopeBar(true);
    searchBar().setShowsCancelButton(true);
    styleSearchBar(searchBar(), m_services.themeManager);
}

void CRDocumentGridSearch::showRecentSearchTableView() {
    auto grid = m_grid.lock();
    if (m_services.listBelowSearchField) {
        showRecentSearchTableViewBelowSearchField(grid.get());
        return;
    }
    auto* navigation = grid ? grid->navigationController() : nullptr;
    if (!navigation) return; // without a navigation controller neither the list nor the scopes show
    m_recentList = std::make_shared<CRDocumentRecentSearchTableView>(m_recentSearches, m_services.themeManager);
    m_recentList->setDelegate(std::static_pointer_cast<CRDocumentRecentSearchTableViewDelegate>(shared_from_this()));
    // Parent and child controllers are joined in the order child, view, didMoveToParent;
    // hideRecentSearchTableView undoes it with its own three calls.
    navigation->addChild(m_recentList);
    navigation->view()->addSubview(m_recentList->view());
    m_recentList->didMoveToParent(navigation);
    m_recentList->viewWillAppear(false);
    if (!m_scopeControl->superview()) navigation->view()->addSubview(m_scopeControl);
    m_minimized = false;
    layoutRecentSearchTableView();
}

void CRDocumentGridSearch::showRecentSearchTableViewBelowSearchField(CRDocumentGridViewController* grid) {
    auto bar = m_searchController ? m_searchController->searchBarView() : nullptr;
    auto* host = bar ? bar->superview() : nullptr;
    if (!grid || !host) return; // the field is not placed yet: no list
    const auto& siblings = host->subviews();
    const auto at = std::find(siblings.begin(), siblings.end(), bar);
    // Worked out before the insertion, which changes the very list that `siblings` refers to. A
    // bar at index 2 puts the list at 3; a bar that is not found puts it at the end.
    const std::size_t below = at == siblings.end() ? siblings.size() : std::size_t(at - siblings.begin()) + 1;
    m_recentList = std::make_shared<CRDocumentRecentSearchTableView>(m_recentSearches, m_services.themeManager);
    m_recentList->setDelegate(std::static_pointer_cast<CRDocumentRecentSearchTableViewDelegate>(shared_from_this()));
    grid->addChild(m_recentList);
    host->insertSubviewAtIndex(m_recentList->view(), below);
    m_recentList->didMoveToParent(grid);
    m_recentList->viewWillAppear(false);
    m_minimized = false;
    layoutRecentSearchTableView();
}

// Runs after anything that changes the list's content or its collapsed state. Without a superview
// the width falls back to 320.
void CRDocumentGridSearch::layoutRecentSearchTableView() {
    if (!m_recentList || !m_recentList->isViewLoaded()) return;
    auto* parent = m_recentList->view()->superview();
    const double width = parent ? parent->bounds().size.width : 320;
    const double height = m_minimized ? 0 : m_recentList->preferredHeight();
    double top = kRecentListGap;
    // Here the list is a sibling of the bar, so the bar's frame is in the same coordinates: a bar
    // at y 100 that is 50 high puts the list at 150.
    if (m_services.listBelowSearchField && m_searchController && m_searchController->searchBarView())
        top = m_searchController->searchBarView()->frame().maxY();
    m_recentList->view()->setFrame(ui::Rect(0, top, width, height));
    // Covers both a collapsed list and one whose preferred height is 0.
    m_recentList->view()->setHidden(height == 0);
}

// May be called with no list, in which case only the flag is cleared. The list is dropped, not
// kept, so the next presentation builds a new one.
void CRDocumentGridSearch::hideRecentSearchTableView() {
    m_recentListActive = false;
    if (m_recentList) {
        m_recentList->willMoveToParent(nullptr);
        m_recentList->view()->removeFromSuperview();
        m_recentList->removeFromParent();
        m_recentList.reset();
    }
}

// Can be called while no search is presented, and then the scope control is hidden too. The
// collapsed state lasts until the next filtering or a new list clears it.
void CRDocumentGridSearch::minimizeRecentSearchTableView() {
    if (!m_recentListActive) m_scopeControl->setHidden(true);
    // The list collapses but stays until the search is dismissed.
    m_minimized = true;
    layoutRecentSearchTableView();
}

void CRDocumentGridSearch::didStartFullTextSearch() {
    // Each refresh restarts the search, so a start may be reported while the indicator is still
    // turning.
    if (m_activity->isAnimating()) return;
    m_activity->startAnimating();
}

void CRDocumentGridSearch::didFinishFullTextSearch() {
    if (m_activity->isAnimating()) m_activity->stopAnimating();
    // The marks are in the store now: the "All" scope shows them.
    if (auto grid = m_grid.lock()) grid->reloadDocuments();
}

} // namespace corvane

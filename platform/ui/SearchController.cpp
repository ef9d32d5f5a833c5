/*
 * Passes changes of the search bar and of the active state on to the results updater.
 */
#include "ui/SearchController.h"

#include "ui/TextField.h"

namespace ui {

SearchController::SearchController(std::shared_ptr<ViewController> resultsController)
    : m_searchBar(std::make_shared<SearchBar>()), m_results(std::move(resultsController)) {
    m_searchBar->setTextChangeListener([this](SearchBar&) {
        // Set directly, not through setActive, so the first change calls the updater once and not
        // twice.
        m_active = true;
        if (auto u = searchResultsUpdater()) u->updateSearchResultsForSearchController(*this);
    });
}

void SearchController::setActive(bool active) {
    if (active == m_active) return;
    m_active = active;
    if (!active) m_searchBar->searchTextField().resignFirstResponder();
    if (auto u = searchResultsUpdater()) u->updateSearchResultsForSearchController(*this);
}

} // namespace ui

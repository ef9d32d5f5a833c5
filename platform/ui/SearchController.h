/*
 * Pairs a search bar with an optional results screen and tells an updater when to refresh. The
 * controller shares ownership of the bar and the results screen but holds the updater weakly, so
 * an updater may own the controller without a cycle.
 */
#pragma once

#include <memory>

#include "ui/SearchBar.h"
#include "ui/ViewController.h"

namespace ui {

class SearchController;

class SearchResultsUpdating {
public:
    virtual ~SearchResultsUpdating() = default;
    // Runs on a change of text or scope and when the active state flips; the controller already
    // holds the new state by then.
    virtual void updateSearchResultsForSearchController(SearchController&) = 0;
};

// A search bar (for a navigation item) whose changes reach a results updater.
class SearchController : public ViewController {
public:
    explicit SearchController(std::shared_ptr<ViewController> resultsController = nullptr);
    const char* typeName() const override { return "SearchController"; }

    SearchBar& searchBar() { return *m_searchBar; }
    const std::shared_ptr<SearchBar>& searchBarView() const { return m_searchBar; }
    const std::shared_ptr<ViewController>& searchResultsController() const { return m_results; }
    // Null when no updater was set or when it has been destroyed.
    std::shared_ptr<SearchResultsUpdating> searchResultsUpdater() const { return m_updater.lock(); }
    void setSearchResultsUpdater(const std::shared_ptr<SearchResultsUpdating>& u) { m_updater = u; }
    bool isActive() const { return m_active; }
    void setActive(bool active);
    bool obscuresBackgroundDuringPresentation() const { return m_obscures; }
    void setObscuresBackgroundDuringPresentation(bool obscures) { m_obscures = obscures; }

private:
    std::shared_ptr<SearchBar> m_searchBar;
    std::shared_ptr<ViewController> m_results;
    std::weak_ptr<SearchResultsUpdating> m_updater;
    bool m_active = false;
    bool m_obscures = true;
};

} // namespace ui

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "browser/grid/CRDocumentRecentSearchTableView.h"
#include "documents/index/CRDocumentationFullTextSearchDelegate.h"
#include "ui/SearchBarDelegate.h"

namespace ui {
class ActivityIndicatorView;
class SearchBar;
class SearchController;
class SegmentedControl;
} // namespace ui

namespace corvane {

class CRThemeManager;

class CRDocumentGridViewController;
class CRDocumentationFullTextSearch;
class CRPreferences;
class CRRecentSearches;

// The search of the document grid: the search field in the grid's
// navigation item, the scopes "Titles" and "All" under it, the recent
// searches that drop down while the search is presented, and the
// documentation's full-text search that runs beside the typing when the
// setting `documentLastSearchResultsEnabled` is on. Typing narrows the grid
// half a second after the last keystroke; the search button stores the
// term. Deep links and the split view reach it through
// activateSearchWithSearchText and minimizeRecentSearchTableView. Main
// thread only; the grid owns it.
class CRDocumentGridSearch : public ui::SearchBarDelegate,
                             public CRDocumentRecentSearchTableViewDelegate,
                             public CRDocumentationFullTextSearchDelegate,
                             public std::enable_shared_from_this<CRDocumentGridSearch> {
public:
    static constexpr const char* kRecentSearchesKey = "RecentSearchesKey";
    static constexpr double kFilterDelaySeconds = 0.5;
    static constexpr double kRecentListGap = 42;

    struct Services {
        // The documentation's full-text search (none: titles only).
        std::shared_ptr<CRDocumentationFullTextSearch> fullTextSearch;
        // Runs a block after a delay on the main queue (default: the main queue's timer).
        std::function<void(double seconds, std::function<void()>)> after;
        // The screen heads its own view with the search field and the
        // field draws its own scope buttons: the recent searches drop down
        // right below the field in that view, so they leave with the grid
        // when a document is pushed over it, and the scope control is not
        // shown a second time. Otherwise both lie over the grid's
        // navigation controller.
        bool listBelowSearchField = false;
        // The app's themes, which the field and the recent searches draw in
        // (none: the platform's colours).
        std::shared_ptr<CRThemeManager> themeManager;
    };

    CRDocumentGridSearch(CRPreferences& preferences, Services services);
    ~CRDocumentGridSearch() override;

    // Once, while the grid's view loads.
    void setUpSearch(const std::shared_ptr<CRDocumentGridViewController>& grid);

    void activateSearchWithSearchText(const std::string& text);
    void minimizeRecentSearchTableView();
    void filterContentWithDelayWithSearchText(const std::string& text);
    void scopeChanged();
    // Closes the search: the list goes and the grid shows everything again.
    void dismissSearch();

    bool searchBarShouldBeginEditing(ui::SearchBar& bar) override;
    void searchBarTextDidChange(ui::SearchBar& bar, const std::string& text) override;
    void searchBarSearchButtonClicked(ui::SearchBar& bar) override;
    void searchBarCancelButtonClicked(ui::SearchBar& bar) override;
    // The field's own scope buttons, where the screen draws them.
    void searchBarSelectedScopeButtonIndexDidChange(ui::SearchBar& bar, int index) override;

    void didSelectRecentSearch(const std::string& term) override;
    void recentSearchTableViewWillAppear() override;
    void didStartFullTextSearch() override;
    void didFinishFullTextSearch() override;

    const std::shared_ptr<ui::SearchController>& searchController() const { return m_searchController; }
    ui::SearchBar& searchBar();
    const std::shared_ptr<ui::SegmentedControl>& scopeSegmentedControl() const { return m_scopeControl; }
    const std::shared_ptr<CRRecentSearches>& recentSearches() const { return m_recentSearches; }
    const std::shared_ptr<CRDocumentRecentSearchTableView>& recentSearchTableView() const { return m_recentList; }
    bool recentSearchTableViewIsActive() const { return m_recentListActive; }
    const std::shared_ptr<ui::ActivityIndicatorView>& searchActivityIndicator() const { return m_activity; }

private:
    void presentRecentSearches();
    void showRecentSearchTableView();
    void showRecentSearchTableViewBelowSearchField(CRDocumentGridViewController* grid);
    void hideRecentSearchTableView();
    void layoutRecentSearchTableView();
    void commitSearchText();
    void repeatSearch();
    void searchRefresh(const std::string& text);
    void requestFilter(const std::string& text);
    std::int64_t scope() const;

    CRPreferences& m_preferences;
    Services m_services;
    std::weak_ptr<CRDocumentGridViewController> m_grid;
    std::shared_ptr<ui::SearchController> m_searchController;
    std::shared_ptr<ui::SegmentedControl> m_scopeControl;
    std::shared_ptr<CRRecentSearches> m_recentSearches;
    std::shared_ptr<CRDocumentRecentSearchTableView> m_recentList;
    std::shared_ptr<ui::ActivityIndicatorView> m_activity;
    bool m_recentListActive = false;
    bool m_minimized = false;
    std::uint64_t m_filterGeneration = 0;
};

} // namespace corvane

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "pdf/Types.h"
#include "ui/SearchBarDelegate.h"
#include "ui/ViewController.h"

namespace base {
class UserDefaults;
}
namespace ui {
class SearchBar;
}

namespace corvane {

class CRPDFViewController;
class CRRecentSearchesController;
class CRViewerListController;

// Search in the shown PDF document: a search bar, the recent searches while
// nothing is typed, the hits (page and the text around them) once searched;
// choosing a hit shows its page with the term marked.
class CRPDFSearchViewController : public ui::ViewController, public ui::SearchBarDelegate {
public:
    static constexpr const char* kRecentSearchesKey = "RecentPDFSearchesKey";
    static constexpr std::int64_t kMaxRecentSearches = 4;
    static constexpr std::size_t kMaxHits = 500;

    // `defaults`: where the recent searches are kept; none keeps none.
    CRPDFSearchViewController(std::weak_ptr<CRPDFViewController> viewer, base::UserDefaults* defaults);
    ~CRPDFSearchViewController() override;
    const char* typeName() const override { return "CRPDFSearchViewController"; }

    // Searches the viewer's document and lists the hits; the term joins the
    // recent searches.
    base::Result<std::size_t> searchFor(const std::string& term);
    const std::vector<pdf::SearchHit>& hits() const { return m_hits; }
    std::vector<std::string> recentSearches() const;
    // Shows the hit's page in the viewer and goes back to it.
    void showHit(std::size_t index);

    const std::shared_ptr<CRViewerListController>& resultList() const { return m_list; }
    const std::shared_ptr<ui::SearchBar>& searchBar() const { return m_searchBar; }

    void viewDidLoad() override;
    void viewDidDisappear(bool animated) override;
    void searchBarSearchButtonClicked(ui::SearchBar& searchBar) override;
    void searchBarTextDidChange(ui::SearchBar& searchBar, const std::string& text) override;

private:
    void showRecentSearches();
    void showHits();

    std::weak_ptr<CRPDFViewController> m_viewer;
    std::unique_ptr<CRRecentSearchesController> m_recent;
    std::shared_ptr<ui::SearchBar> m_searchBar;
    std::shared_ptr<CRViewerListController> m_list;
    std::vector<pdf::SearchHit> m_hits;
    std::string m_term;
    bool m_choseHit = false;
};

} // namespace corvane

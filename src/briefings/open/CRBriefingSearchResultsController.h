#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/SequenceChecker.h"
#include "core/services/CRContainerPaths.h"
#include "documents/index/CRBriefingFullTextSearch.h"
#include "store/FetchedResultsController.h"
#include "store/ObjectID.h"
#include "ui/SearchController.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/ViewController.h"

namespace store {
class ManagedObjectContext;
}
namespace ui {
class TableView;
}

namespace corvane {

class CRThemeManager;

class BriefingSection;

// The sections of the open briefing whose documents hold a search term,
// under their mapping groups like the contents, each opening as a tap on the
// contents would, with the term marked in its page.
//
// A search reads every document file of the briefing (four at a time, off
// the main thread) and marks each section a file of which matched: its
// `searchResult` becomes the term. The list is a fetch of the sections whose
// `searchResult` equals the current term regardless of case, so searching
// again for a term lists what the last run found at once. Each new term
// cancels the running search; an empty term starts none and leaves the list
// as it was. Hits reach the main context on the main queue (posted, never
// waited for). Main thread only otherwise.
class CRBriefingSearchResultsController : public ui::ViewController,
                                          public ui::SearchResultsUpdating,
                                          public ui::TableViewDataSource,
                                          public ui::TableViewDelegate,
                                          public store::FetchedResultsControllerDelegate,
                                          public CRBriefingFullTextSearchDelegate {
public:
    // Opens a hit: the section and the term it was found by.
    using OpenSection = std::function<void(BriefingSection& section, const std::string& term)>;

    // The briefing's files are those of its package folder under `paths`.
    CRBriefingSearchResultsController(std::shared_ptr<store::ManagedObjectContext> mainContext, CRContainerPaths paths,
                                      store::ObjectID briefing, OpenSection openSection,
                                      std::shared_ptr<CRThemeManager> themeManager);
    ~CRBriefingSearchResultsController() override;
    const char* typeName() const override { return "CRBriefingSearchResultsController"; }

    const std::string& searchTerm() const { return m_searchTerm; }
    // Another briefing: the running search stops and the list empties.
    void setBriefing(store::ObjectID briefing);
    void searchForTerm(const std::string& term);
    void resetFetchedResultsController();
    // Ends when the running search has reported its end (tests).
    bool isSearching() const { return m_searching; }
    // The listed sections' object ids, group by group.
    std::vector<store::ObjectID> listedSections();

    void updateSearchResultsForSearchController(ui::SearchController& controller) override;
    void didFindTextInBriefingDocument(const std::string& term, const store::ObjectID& briefingDocument,
                                       const CRFullTextSearchResult& result) override;
    void didFinishSearchForTerm(const std::string& term) override;
    void didCancelSearch();

    void loadView() override;
    void viewDidLoad() override;

    int numberOfSectionsInTableView(ui::TableView&) override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    std::shared_ptr<ui::View> tableViewViewForHeaderInSection(ui::TableView&, int section) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return false; }
    void controllerDidChangeContent(store::FetchedResultsController&) override;

private:
    store::FetchedResultsController* fetchedResultsController();
    BriefingSection* sectionAt(ui::IndexPath ip);
    void recordHit(const std::string& term, const store::ObjectID& briefingDocument);

    std::shared_ptr<store::ManagedObjectContext> m_mainContext;
    CRContainerPaths m_paths;
    store::ObjectID m_briefing;
    OpenSection m_openSection;
    std::string m_searchTerm;
    std::shared_ptr<CRBriefingFullTextSearch> m_fullTextSearch;
    std::weak_ptr<ui::SearchController> m_searchController;
    std::unique_ptr<store::FetchedResultsController> m_fetched;
    std::shared_ptr<ui::TableView> m_table;
    bool m_searching = false;
    base::SequenceChecker m_sequence{"CRBriefingSearchResultsController"};
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane

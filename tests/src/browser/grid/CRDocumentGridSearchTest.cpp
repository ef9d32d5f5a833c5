#include <gtest/gtest.h>

#include <algorithm>

#include "base/DispatchQueue.h"
#include "browser/grid/CRDocumentGridSearch.h"
#include "browser/grid/CRDocumentGridViewController.h"
#include "documents/index/CRDocumentationFullTextSearch.h"
#include "documents/index/CRIndexDatabase.h"
#include "documents/index/CRRecentSearches.h"
#include "src/browser/grid/BrowserTestSupport.h"
#include "ui/Application.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/SearchBar.h"
#include "ui/SearchController.h"
#include "ui/SegmentedControl.h"
#include "ui/Window.h"

using namespace corvane;

namespace {

// A grid of four documents in a window, its search with a clock of its own
// (the delayed filterings wait until the test lets them run) and a
// full-text index in which only the "Minimum equipment list" holds
// "engine fire".
class GridSearch : public browsertest::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        preferences->setBoolForKey(true, "ftsEnabled");
        preferences->setBoolForKey(true, "fullTextSearchEnabled");
        preferences->setBoolForKey(true, "documentLastSearchResultsEnabled");
        preferences->setDocumentationLastViewMode(1);
        makeDocument(nullptr, "Operations manual", "om.pdf");
        makeDocument(nullptr, "Flight crew manual", "fcom.pdf");
        auto* mel = makeDocument(nullptr, "Minimum equipment list", "mel.pdf");
        makeDocument(nullptr, "Cabin manual", "cabin.pdf");
        ASSERT_TRUE(context->save().ok());
        database = CRIndexDatabase::open((dir.path() / "CRIndex.sqlite").string());
        ASSERT_TRUE(database->replaceEntry(
            {mel->lastVersion()->crUIID().value_or(""), "Version", "MEL", "Engine fire: land at the nearest airport"}));

        ui::Application::shared().resetForTests();
        scene = ui::Application::shared().connectScene();
        window = ui::Window::create(scene.get());
        window->setFrame(ui::Rect(0, 0, 1024, 768));
        grid = std::make_shared<CRDocumentGridViewController>(*preferences, context,
                                                              CRDocumentModuleKind::documentation, nullptr);
        CRDocumentGridSearch::Services services;
        auto db = database;
        services.fullTextSearch = CRDocumentationFullTextSearch::make(
            context, [db] { return db; }, base::DispatchQueue::main());
        services.after = [this](double, std::function<void()> block) { pending.push_back(std::move(block)); };
        services.listBelowSearchField = listBelowSearchField;
        search = std::make_shared<CRDocumentGridSearch>(*preferences, services);
        fullText = services.fullTextSearch;
        navigation = std::make_shared<ui::NavigationController>(grid);
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        search->setUpSearch(grid);
        if (listBelowSearchField) {
            // As the library tabs do: the field heads the grid's own view.
            auto bar = search->searchController()->searchBarView();
            bar->setFrame(ui::Rect(0, 0, 1024, 56));
            grid->view()->insertSubviewAtIndex(bar, 0);
        }
        settle();
    }
    void TearDown() override {
        fullText->waitUntilFinished();
        settle();
        ui::Application::shared().resetForTests();
        LibraryFixture::TearDown();
    }

    void settle() {
        if (fullText) fullText->waitUntilFinished();
        ui::runMainLoopUntilIdle();
    }
    // Lets the delayed filterings run, as the clock would.
    void elapse() {
        for (auto& block : std::exchange(pending, {})) block();
        settle();
        settle();
    }
    std::vector<std::string> listed() {
        std::vector<std::string> names;
        for (auto* object : grid->fetchedResultsController()->fetchedObjects()) {
            names.push_back(dynamic_cast<Document*>(object)->displayName().value_or(""));
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::shared_ptr<CRIndexDatabase> database;
    std::shared_ptr<ui::WindowScene> scene;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<CRDocumentGridViewController> grid;
    std::shared_ptr<CRDocumentationFullTextSearch> fullText;
    std::shared_ptr<CRDocumentGridSearch> search;
    std::shared_ptr<ui::NavigationController> navigation;
    std::vector<std::function<void()>> pending;
    bool listBelowSearchField = false;
};

class GridSearchBelowField : public GridSearch {
protected:
    void SetUp() override {
        listBelowSearchField = true;
        GridSearch::SetUp();
    }
};

using Names = std::vector<std::string>;

} // namespace

// Typing narrows the titles once, with the last text, after the pause.
TEST_F(GridSearch, TypingFiltersTheTitlesOnceAfterThePause) {
    EXPECT_EQ(listed().size(), 4u);
    search->searchBar().typeText("man");
    EXPECT_EQ(listed().size(), 4u); // nothing yet: the pause has not passed
    EXPECT_TRUE(search->recentSearchTableViewIsActive());
    elapse();
    EXPECT_EQ(listed(), (Names{"Cabin manual", "Flight crew manual", "Operations manual"}));
}

// Scope "All" shows what the full-text search marked with the same text.
TEST_F(GridSearch, TheAllScopeShowsDocumentsHoldingThePhrase) {
    search->searchBar().typeText("engine fire");
    elapse();
    EXPECT_EQ(listed(), Names{});
    search->scopeSegmentedControl()->setSelectedSegmentIndex(1);
    search->scopeChanged();
    settle();
    settle();
    EXPECT_EQ(listed(), Names{"Minimum equipment list"});
    // Changing the scope with the last results on keeps the term.
    EXPECT_EQ(search->recentSearches()->originalLastSearches(), std::vector<std::string>{"engine fire"});
}

TEST_F(GridSearch, TheSearchButtonStoresTheTermAndARecentTermRunsAgain) {
    search->searchBar().typeText("Cabin");
    search->searchBar().clickSearchButton();
    settle();
    EXPECT_EQ(listed(), Names{"Cabin manual"});
    EXPECT_EQ(search->recentSearches()->originalLastSearches(), std::vector<std::string>{"cabin"});

    search->searchBar().clickCancelButton();
    elapse();
    EXPECT_FALSE(search->recentSearchTableViewIsActive());
    EXPECT_EQ(listed().size(), 4u);
    EXPECT_EQ(search->searchBar().text(), "") << "a cancelled search leaves an empty field";
    // Back in the field, the whole grid stays and every stored term is offered.
    search->searchBar().beginEditing();
    elapse();
    EXPECT_EQ(listed().size(), 4u);
    EXPECT_EQ(search->recentSearches()->currentLastSearches(), std::vector<std::string>{"cabin"});
    search->searchBar().clickCancelButton();
    elapse();

    // Picking the stored term puts it into the field, runs it and collapses the list.
    search->searchBar().beginEditing();
    ASSERT_TRUE(search->recentSearchTableView());
    search->didSelectRecentSearch("cabin");
    settle();
    EXPECT_EQ(search->searchBar().text(), "cabin");
    EXPECT_EQ(listed(), Names{"Cabin manual"});
    EXPECT_TRUE(search->recentSearchTableView()->view()->isHidden());
}

TEST_F(GridSearch, ALinksSearchOpensTheSearchWithItsText) {
    search->activateSearchWithSearchText("Flight");
    settle();
    EXPECT_TRUE(search->searchController()->isActive());
    EXPECT_EQ(search->searchBar().text(), "Flight");
    EXPECT_EQ(listed(), Names{"Flight crew manual"});
}

// Where the field heads the grid's own view, the recent searches drop down
// right below it in that view, the field's own scope buttons stand alone,
// and a document pushed over the grid takes the list out of sight with it.
TEST_F(GridSearchBelowField, TheRecentSearchesDropDownBelowTheFieldInTheGridsView) {
    search->searchBar().typeText("engine fire");
    search->searchBar().clickSearchButton();
    settle();
    ASSERT_TRUE(search->recentSearchTableView());
    auto list = search->recentSearchTableView();
    const auto& inGrid = grid->view()->subviews();
    ASSERT_GE(inGrid.size(), 2u);
    EXPECT_EQ(inGrid[0], search->searchController()->searchBarView());
    EXPECT_EQ(inGrid[1], list->view());
    EXPECT_EQ(list->parent(), grid.get());
    EXPECT_EQ(list->view()->frame().origin.y, 56);
    EXPECT_EQ(search->scopeSegmentedControl()->superview(), nullptr) << "no second scope control";
    for (const auto& view : navigation->view()->subviews()) EXPECT_NE(view, list->view());

    // The field's scope buttons reach the full-text search as the control would.
    EXPECT_EQ(listed(), Names{});
    search->searchBarSelectedScopeButtonIndexDidChange(search->searchBar(), 1);
    settle();
    settle();
    EXPECT_EQ(listed(), Names{"Minimum equipment list"});

    search->searchBar().clickCancelButton();
    settle();
    EXPECT_FALSE(search->recentSearchTableView());
    EXPECT_EQ(list->view()->superview(), nullptr);
    EXPECT_EQ(list->parent(), nullptr);
}

/*
 * Checks the list of recent searches against a real store and a real theme manager: the terms it
 * shows, the height it asks for, the term it hands to its delegate and its colours after a theme
 * change. The fixture fills a store with three terms; show() puts a list over that store into a
 * window and runs the main loop, and shownTerms() reads the titles back from the cells. The rows
 * change only on a reload, while preferredHeight() follows the store at once, so the two can
 * differ for a while.
 */
#include <gtest/gtest.h>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRThemeNotifications.h"
#include "base/NotificationCenter.h"
#include "base/UserDefaults.h"
#include "browser/grid/CRDocumentRecentSearchTableView.h"
#include "core/services/CRPreferences.h"
#include "documents/index/CRRecentSearches.h"
#include "support/TempDir.h"
#include "ui/Application.h"
#include "ui/CollectionView.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/Window.h"

using namespace corvane;

namespace {

// Keeps the picked terms in order and counts the appearances, so a test notices a call made twice
// as well as one left out.
struct RecordingGrid : CRDocumentRecentSearchTableViewDelegate {
    void didSelectRecentSearch(const std::string& term) override { picked.push_back(term); }
    void recentSearchTableViewWillAppear() override { ++appearances; }
    std::vector<std::string> picked;
    int appearances = 0;
};

class RecentSearchList : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = std::make_unique<base::UserDefaults>((dir.path() / "defaults.plist").string());
        const CRContainerPaths paths((dir.path() / "container").string(), CORVANE_RESOURCES_DIR);
        prefs = std::make_unique<CRPreferences>(defaults.get(), paths, paths.openKeychain());
        themes = std::make_shared<CRThemeManager>(*prefs, CORVANE_RESOURCES_DIR);
        themes->configureThemes();
        // The application object is shared by the whole process, so it is reset before and after a
        // test to keep one test's scene and window out of the next.
        ui::Application::shared().resetForTests();
        scene = ui::Application::shared().connectScene();
        window = ui::Window::create(scene.get());
        window->setFrame(ui::Rect(0, 0, 400, 400));
        store = std::make_shared<CRRecentSearches>(*defaults, "RecentSearchesKey");
        store->loadRecentSearchesForKey("RecentSearchesKey");
        // The order matters: the list shows the newest term first and in lower case, so "Fuel",
        // added first, comes last as "fuel".
        for (const char* term : {"Fuel", "De-Icing", "engine fire"}) {
            store->addToRecentSearch(term);
        }
    }
    void TearDown() override {
        ui::runMainLoopUntilIdle();
        ui::Application::shared().resetForTests();
    }

    std::shared_ptr<CRDocumentRecentSearchTableView> show() {
        auto list = std::make_shared<CRDocumentRecentSearchTableView>(store, themes);
        list->setDelegate(grid);
        window->setRootViewController(list);
        window->makeKeyAndVisible();
        // The list's appearance is only checked after the main loop has run dry.
        ui::runMainLoopUntilIdle();
        return list;
    }

    std::vector<std::string> shownTerms(CRDocumentRecentSearchTableView& list) {
        std::vector<std::string> terms;
        auto& collection = *list.collectionView();
        for (std::int64_t row = 0; row < collection.numberOfItemsInSection(0); ++row) {
            auto cell = std::dynamic_pointer_cast<CRDocumentRecentSearchTableViewCell>(
                collection.cellForItemAtIndexPath(ui::IndexPath{0, static_cast<int>(row)}));
            // A missing cell, or one of another class, becomes "?", so the comparison of terms
            // fails with a readable difference instead of a null access.
            terms.push_back(cell ? cell->titleLabel()->text() : "?");
        }
        return terms;
    }

    testsupport::TempDir dir;
    // The preferences get a plain pointer to the defaults. Members are destroyed in reverse order,
    // so the defaults must stay declared before them.
    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<CRPreferences> prefs;
    std::shared_ptr<CRThemeManager> themes;
    std::shared_ptr<ui::WindowScene> scene;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<CRRecentSearches> store;
    std::shared_ptr<RecordingGrid> grid = std::make_shared<RecordingGrid>();
};

} // namespace

TEST_F(RecentSearchList, ShowsTheStoresTermsAndSendsTheOneTapped) {
    auto list = show();
    EXPECT_EQ(grid->appearances, 1);
    EXPECT_EQ(shownTerms(*list), (std::vector<std::string>{"engine fire", "de-icing", "fuel"}));
    // The expected heights fit 44 points a row less one: 3 * 44 - 1 = 131, 43 for one row, 175 for
    // four, and 0 for none.
    EXPECT_DOUBLE_EQ(list->preferredHeight(), 131);

    list->collectionView()->selectItemAtIndexPath(ui::IndexPath{0, 1});
    // The selection callback is called by hand; together with the selection above it must report
    // the term just once.
    list->collectionViewDidSelectItemAtIndexPath(*list->collectionView(), ui::IndexPath{0, 1});
    EXPECT_EQ(grid->picked, std::vector<std::string>{"de-icing"});

    // Narrowed by what is typed; the list follows only when reloaded.
    store->filterSearchHistoryFor("ICI");
    // The filter ignores case and matches inside a word, so "ICI" leaves only "de-icing" in the
    // store, yet the list still has its three old rows.
    EXPECT_EQ(shownTerms(*list).size(), 3u);
    list->reloadRecentSearches(*store);
    EXPECT_EQ(shownTerms(*list), std::vector<std::string>{"de-icing"});
    EXPECT_DOUBLE_EQ(list->preferredHeight(), 43);
    store->filterSearchHistoryFor("nothing like it");
    EXPECT_DOUBLE_EQ(list->preferredHeight(), 0);
    // Lifting the filter brings the three terms back, and "oxygen" makes four. The height counts
    // them without a reload.
    store->restoreCurrentSearches();
    store->addToRecentSearch("oxygen");
    EXPECT_DOUBLE_EQ(list->preferredHeight(), 175);
}

TEST_F(RecentSearchList, RepaintsWithTheTheme) {
    auto list = show();
    for (int i = 0; i < 2; ++i) {
        themes->nextTheme();
        // The theme pointer posted here is null, so the colours checked below have to come from
        // the theme manager.
        base::NotificationCenter::defaultCenter().post(kColorSchemaChangedNotification, nullptr, std::shared_ptr<CRUITheme>());
        // The expected colour is chosen from the theme now current, so the test does not depend on
        // which theme the preferences start with.
        const bool day = themes->currentTheme() == themes->dayTheme();
        const auto expected = day ? ui::Color::rgb(0xD4 / 255.0, 0xD9 / 255.0, 0xDC / 255.0)
                                  : ui::Color::rgb(0x30 / 255.0, 0x35 / 255.0, 0x42 / 255.0);
        EXPECT_EQ(list->view()->backgroundColor(), expected);
        EXPECT_EQ(list->collectionView()->backgroundColor(), expected);
        auto cell = list->collectionView()->cellForItemAtIndexPath(ui::IndexPath{0, 0});
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->contentView().backgroundColor(), expected);
    }
}

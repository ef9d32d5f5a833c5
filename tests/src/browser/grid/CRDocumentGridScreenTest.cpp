/*
 * Drives the document grid, its tiles and its filter sheet in a real window and checks what they
 * show. The fixture writes the settings, builds the grid over four saved documents and makes it
 * the window's root; the tests then change settings, folder, search or window size and let the
 * main loop run until the screen has followed. Changes reach the screen through that loop, so a
 * check made without waiting may see the old state. Some tests fill tiles directly, without the
 * grid, to count change notices or to step the clock through their delayed update. The last test
 * checks that grid and sheet are freed after use.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "base/RunLoop.h"
#include "browser/grid/CRDocumentContentListView.h"
#include "browser/grid/CRDocumentGridFilterViewController.h"
#include "browser/grid/CRDocumentGridSortController.h"
#include "browser/grid/CRDocumentGridViewCell.h"
#include "browser/grid/CRDocumentGridViewController.h"
#include "browser/grid/CRDocumentListConfiguration.h"
#include "browser/grid/CRDocumentViewListCell.h"
#include "platform/ui/ScreenLifetime.h"
#include "src/browser/grid/BrowserTestSupport.h"
#include "ui/Application.h"
#include "ui/CollectionView.h"
#include "ui/CollectionViewGridLayout.h"
#include "ui/DiffableDataSource.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/SearchBar.h"
#include "ui/SearchController.h"
#include "ui/SegmentedControl.h"
#include "ui/TableView.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

using namespace corvane;

namespace {

// Each test starts with a list of four documents sorted by display name, in view mode 1. The
// settings are written before the grid is made, so it starts from them.
class GridScreen : public browsertest::LibraryFixture {
protected:
    void SetUp() override {
        browsertest::LibraryFixture::SetUp();
        // The application object is shared by the whole process, so anything an earlier test left
        // in it is cleared before a scene is connected, and again in TearDown.
        ui::Application::shared().resetForTests();
        scene = ui::Application::shared().connectScene();
        window = ui::Window::create(scene.get());
        window->setFrame(ui::Rect(0, 0, 1024, 768));

        auto* folder = makeFolder("F");
        m_folder = folder;
        const auto now = base::Date::now();
        // Given out of order and in mixed case, so that "Alpha, Bravo, charlie, delta" can come
        // only from a sort that ignores case. In that order, index 2 is "charlie", the one
        // document not downloaded, and Alpha and Bravo are the favourites; later tests rely on
        // these positions.
        const struct {
            const char* name;
            bool favorite;
            bool downloaded;
        } documents[] = {
            {"delta", false, true}, {"Alpha", true, true}, {"charlie", false, false}, {"Bravo", true, true}};
        for (const auto& d : documents) {
            auto* document = makeDocument(folder, d.name, std::string(d.name) + ".pdf");
            document->setValidityDate(now.addingTimeInterval(-86400));
            document->lastVersion()->setIsDownloaded(d.downloaded);
            if (d.favorite) makeFavorite(document);
        }
        ASSERT_TRUE(context->save().ok());
        preferences->setDocumentationLastViewMode(1);
        preferences->setDocumentationSortColumn(std::string("displayName"));
        preferences->setDocumentationSortOrder(1);
        // Modes 1 and 9 are the ones offered as filters, which gives the filter sheet two rows in
        // its second section.
        preferences->setObjectForKey(
            base::Value(base::ValueArray{base::Value(std::int64_t(1)), base::Value(std::int64_t(9))}),
            "documentationViewFilter");
        grid = std::make_shared<CRDocumentGridViewController>(*preferences, context,
                                                              CRDocumentModuleKind::documentation, nullptr);
        window->setRootViewController(std::make_shared<ui::NavigationController>(grid));
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        // Work still queued runs while the grid and the window exist; after that they are
        // released, before the library beneath them goes.
        ui::runMainLoopUntilIdle();
        grid.reset();
        window.reset();
        ui::Application::shared().resetForTests();
        browsertest::LibraryFixture::TearDown();
    }

    // The names the grid shows, once the list has settled on `count` items.
    std::vector<std::string> shown(size_t count) {
        // Waits at most five seconds and ignores a timeout: the names are returned as they stand
        // and the caller's comparison fails. The wait looks at the count alone, so after a change
        // that keeps the count, such as a new sort order, it may return the old order at once.
        base::RunLoop::main().runUntil(
            [&] { return grid->dataSource() && grid->dataSource()->snapshot().numberOfItems() == int(count); },
            base::Duration(5));
        std::vector<std::string> names;
        // Cells are read from what is visible, so the window has to be tall enough to show the
        // whole list.
        for (auto& cell : grid->collectionView()->visibleCells()) names.push_back(cell->accessibilityLabel());
        return names;
    }

    std::shared_ptr<ui::WindowScene> scene;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<CRDocumentGridViewController> grid;
    Folder* m_folder = nullptr;
};

TEST_F(GridScreen, FollowsTheSettingsItWatches) {
    EXPECT_EQ(shown(4), (std::vector<std::string>{"Alpha", "Bravo", "charlie", "delta"}));
    EXPECT_EQ(grid->collectionView()->visibleCells()[0]->typeName(), std::string("CRDocumentViewListCell"));

    // Tiles: the layout and the cells change with the setting.
    preferences->setDocumentationViewColumn(std::string("Grid"));
    // The setting is watched, not applied within the setter, so the new layout is awaited before
    // the cells are looked at.
    base::RunLoop::main().runUntil(
        [&] {
            return dynamic_cast<ui::CollectionViewGridLayout*>(grid->collectionView()->collectionViewLayout().get()) !=
                   nullptr;
        },
        base::Duration(5));
    ASSERT_TRUE(dynamic_cast<ui::CollectionViewGridLayout*>(grid->collectionView()->collectionViewLayout().get()));
    EXPECT_EQ(shown(4).size(), 4u);
    EXPECT_EQ(grid->collectionView()->visibleCells()[0]->typeName(), std::string("CRDocumentGridViewCell"));

    // The sort order and the view mode rebuild the list.
    preferences->setDocumentationSortOrder(2);
    // The count stays at four when the order turns, so shown(4) alone would not wait; the
    // condition is on the first name instead.
    base::RunLoop::main().runUntil([&] { return shown(4).front() == "delta"; }, base::Duration(5));
    EXPECT_EQ(shown(4), (std::vector<std::string>{"delta", "charlie", "Bravo", "Alpha"}));
    preferences->setDocumentationLastViewMode(9);
    // The descending order set above still holds in the favourites view, hence Bravo before Alpha.
    EXPECT_EQ(shown(2), (std::vector<std::string>{"Bravo", "Alpha"}));
    EXPECT_TRUE(grid->segmentedHeaderView()->isHidden());
    preferences->setDocumentationLastViewMode(11);
    // The header with the time ranges belongs to mode 11 and was hidden in mode 9, so its
    // appearing shows that the new mode has been taken up.
    base::RunLoop::main().runUntil([&] { return !grid->segmentedHeaderView()->isHidden(); }, base::Duration(5));
    EXPECT_FALSE(grid->segmentedHeaderView()->isHidden());
}

// A tile's least width follows the window at each change of its size: 140
// points on a phone held upright, 180 elsewhere, and the columns come from
// the collection's own width (a tablet narrowed to a phone's and back).
TEST_F(GridScreen, TheTilesLeastWidthFollowsTheWindowsSizeClasses) {
    preferences->setDocumentationViewColumn(std::string("Grid"));
    // Looks the layout up afresh at each call, since a change of the view setting replaces it; the
    // result is null while another kind of layout is in place.
    const auto tiles = [&] {
        return dynamic_cast<ui::CollectionViewGridLayout*>(grid->collectionView()->collectionViewLayout().get());
    };
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return tiles() != nullptr; }, base::Duration(5)));
    // The size class is set by hand along with the width, as one does not follow from the other:
    // 700 points wide and still regular keeps the least width of 180.
    const auto resize = [&](ui::SizeClass horizontal, double width) {
        ui::TraitCollection traits = window->traitCollection();
        traits.horizontalSizeClass = horizontal;
        window->setTraitCollection(traits);
        window->setFrame(ui::Rect(0, 0, width, 768));
        ui::runMainLoopUntilIdle();
    };
    struct Case {
        ui::SizeClass horizontal;
        double width, leastTile;
        int columns;
    };
    // The columns are as many least widths as fit. At 1024, five tiles need 900 points and six
    // would need 1080; at 320, two need 280 and three 420; at 700, three need 540 and four 720.
    // The first size comes again after the narrow one to show that the change is undone.
    for (const auto& c : std::vector<Case>{{ui::SizeClass::Regular, 1024, 180, 5},
                                           {ui::SizeClass::Compact, 320, 140, 2},
                                           {ui::SizeClass::Regular, 1024, 180, 5},
                                           {ui::SizeClass::Regular, 700, 180, 3}}) {
        resize(c.horizontal, c.width);
        ASSERT_TRUE(tiles()) << c.width;
        EXPECT_EQ(tiles()->minimumItemWidth(), c.leastTile) << c.width;
        EXPECT_EQ(grid->collectionView()->frame().width(), c.width);
        const auto shape = tiles()->shape(grid->collectionView()->frame().width());
        EXPECT_EQ(shape.columns, c.columns) << c.width;
        // What the columns leave over goes to the tiles, so an item may be wider than the least
        // width but not narrower.
        EXPECT_GE(shape.item.width, c.leastTile) << c.width;
    }
}

// An empty list says why, and the search field what it searches: the
// folder chosen, the whole library when none is, or the view's list.
TEST_F(GridScreen, AnEmptyListSaysWhyAndTheSearchFieldWhatItCovers) {
    auto* empty = makeFolder("Empty");
    ASSERT_TRUE(context->save().ok());
    // The grid writes its placeholder into the search bar of its navigation item, so the item
    // needs a search controller before the cases run.
    auto search = std::make_shared<ui::SearchController>();
    grid->navigationItem().setSearchController(search);
    EXPECT_EQ(shown(4).size(), 4u);
    auto* folder = m_folder;
    // The rows run in sequence on one grid. The last one returns from a search without results to
    // the full list, so it also checks that the text is hidden again.
    const struct {
        std::int64_t mode;
        Folder* folder;
        const char* text;
        const char* emptyText; // none: documents listed, the text hidden
        const char* placeholder;
    } cases[] = {
        {0, nullptr, "", "Choose a folder to see its documents.", "Search the library"},
        {0, folder, "", nullptr, "Search in “F”"},
        {0, folder, "zzzz", "No documents found for “zzzz” in “F”.", "Search in “F”"},
        {0, empty, "", "No documents", "Search in “Empty”"},
        {1, nullptr, "zzzz", "No documents found for “zzzz”.", "Search"},
        {1, nullptr, "", nullptr, "Search"},
    };
    for (const auto& c : cases) {
        // The null check is needed here too: a std::string must not be built from a null pointer.
        SCOPED_TRACE(std::string(c.emptyText ? c.emptyText : "listed") + " / " + c.placeholder);
        // A change of view mode ends a search: the mode first.
        preferences->setDocumentationLastViewMode(c.mode);
        // The loop runs so that the grid takes up the new mode before the search is set; taken up
        // later, the mode change would end the search just started.
        ui::runMainLoopUntilIdle();
        grid->setFolder(c.folder);
        // An empty text means no search, so a row with "" passes false and shows the plain folder
        // or list.
        grid->setSearch(*c.text != 0, c.text);
        ui::runMainLoopUntilIdle();
        auto& label = *grid->emptyLabel();
        EXPECT_EQ(label.isHidden(), c.emptyText == nullptr);
        if (c.emptyText) {
            EXPECT_EQ(label.text(), c.emptyText);
        }
        EXPECT_EQ(search->searchBar().placeholder(), c.placeholder);
    }
}

TEST_F(GridScreen, TimeRangeSegmentsStoreTheirHours) {
    // Never set: stored as one hour, first segment.
    EXPECT_EQ(preferences->documentationRecentDownloadsInterval(), 1);
    EXPECT_EQ(grid->segmentedControl()->selectedSegmentIndex(), 0);
    // Segment 7 does not exist and falls back to one hour. It follows the 336 of segment 4, so the
    // fallback shows as a real change of the stored value.
    const std::pair<int, std::int64_t> table[] = {{0, 1}, {1, 4}, {2, 24}, {3, 72}, {4, 336}, {7, 1}};
    for (auto [segment, hours] : table) {
        grid->recentDownloadsDateChanged(segment);
        EXPECT_EQ(preferences->documentationRecentDownloadsInterval(), hours) << segment;
    }
}

// Keeps each sort handed back as "column/order/view", so that one comparison checks the number,
// the order and the content of the calls.
class RecordingSortObserver : public CRSortObserver {
public:
    void sortDidChangeSortOrderViewColumn(const std::string& column, std::uint64_t order,
                                          const std::string& view) override {
        calls.push_back(column + "/" + std::to_string(order) + "/" + view);
    }
    std::vector<std::string> calls;
};

TEST_F(GridScreen, FilterSheetHandsBackSortsAndStoresFilters) {
    auto sort = std::make_shared<CRDocumentGridSortController>(*preferences);
    auto sheet = std::make_shared<CRDocumentGridFilterViewController>(sort, CRDocumentModuleKind::documentation,
                                                                      *preferences, nullptr);
    auto observer = std::make_shared<RecordingSortObserver>();
    sheet->setSortObserver(observer);
    // The sections, the selection and the table are read right after this, without the sheet ever
    // being put on screen.
    sheet->loadViewIfNeeded();
    ASSERT_EQ(sheet->sections().size(), 2u);
    EXPECT_EQ(sheet->sections()[1].items, (std::vector<std::string>{"all documents", "favorites view"}));
    // The stored sort column and view mode are the chosen rows.
    const int titleRow = int(sort->indexForSortColumn("displayName"));
    EXPECT_EQ(sheet->selection()[0], titleRow);
    // The selection holds one row per section: the sort in section 0, the filter in section 1. Row
    // 0 of the filters is view mode 1, the one the fixture stored.
    EXPECT_EQ(sheet->selection()[1], 0);

    auto& table = *sheet->tableView();
    // Tapping the chosen option twice reverses the order and then restores it.
    sheet->tableViewDidSelectRowAtIndexPath(table, {0, titleRow});
    sheet->tableViewDidSelectRowAtIndexPath(table, {0, titleRow});
    // Another option keeps the direction its row shows.
    sheet->tableViewDidSelectRowAtIndexPath(table, {0, 0});
    EXPECT_EQ(observer->calls,
              (std::vector<std::string>{"displayName/2/List", "displayName/1/List", "fileName/1/List"}));

    // Row 1 of the filters is the favourites view. The choice goes straight into the settings as
    // mode 9 and does not reach the sort observer, whose three calls stay three.
    sheet->tableViewDidSelectRowAtIndexPath(table, {1, 1});
    EXPECT_EQ(preferences->documentationLastViewMode(), 9);
    EXPECT_EQ(observer->calls.size(), 3u) << "a filter is not a sort";
    sheet->viewModeChanged(1);
    EXPECT_EQ(preferences->documentationViewColumn(), std::optional<std::string>("Grid"));
    sheet->viewModeChanged(0);
    EXPECT_EQ(preferences->documentationViewColumn(), std::optional<std::string>("List"));
}

TEST_F(GridScreen, ViewModeTitlesAndUnknownModes) {
    EXPECT_EQ(CRDocumentGridFilterViewController::titleForViewMode(9, *preferences), "favorites view");
    // A number without a title, past the known modes or negative, gets a fixed text.
    EXPECT_EQ(CRDocumentGridFilterViewController::titleForViewMode(12, *preferences), "Unknown");
    EXPECT_EQ(CRDocumentGridFilterViewController::titleForViewMode(-1, *preferences), "Unknown");
}

TEST_F(GridScreen, ListConfigurationsCompareByDocumentOnly) {
    // Called for its wait alone: the fetched objects are read once the list has settled.
    shown(4);
    auto objects = grid->fetchedResultsController()->fetchedObjects();
    ASSERT_GE(objects.size(), 2u);
    CRDocumentListConfiguration a, b, other, empty;
    a.document = b.document = objects[0]->objectID();
    // Index path and icon differ on purpose between two configurations of one document; they must
    // still be equal, and equal values must have equal hashes.
    a.indexPath = ui::IndexPath::forItem(0, 0);
    b.indexPath = ui::IndexPath::forItem(3, 0);
    b.icon = ui::Image::named("docTypePDF");
    other.document = objects[1]->objectID();
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_FALSE(a == other);
    // Equality is not reflexive here: an empty configuration differs even from itself, so code
    // that looks one up by comparison will not find it.
    EXPECT_FALSE(empty == empty) << "without a document a configuration equals nothing";
    EXPECT_FALSE(empty == a);
}

TEST_F(GridScreen, ATileRefreshedWithNothingNewLeavesItsViewsAlone) {
    shown(4);
    auto objects = grid->fetchedResultsController()->fetchedObjects();
    auto* document = dynamic_cast<Document*>(objects[2]); // "charlie", not downloaded
    ASSERT_NE(document, nullptr);
    auto tile = std::make_shared<CRDocumentGridViewCell>();
    tile->setFrame(ui::Rect(0, 0, 180, 180));
    // The tile has to be in the window for the observer below to hear of its changes.
    window->addSubview(tile);
    int notices = 0;
    std::vector<const ui::View*> noticed;
    const auto observer = window->addChangeObserver([&](ui::View& view, bool) {
        ++notices;
        noticed.push_back(&view);
    });
    // The sixth value is null, so there is no shared update pass and the test calls
    // updateContent() itself.
    CRDocumentCellEnvironment environment{preferences.get(), context, true, {}, nullptr, nullptr, paths, nullptr};
    tile->configure(*document, ui::IndexPath::forItem(2, 0), {}, environment);
    tile->updateContent();
    // Proves that the observer hears this tile at all; without that, the count of 0 further down
    // would say nothing.
    EXPECT_GT(notices, 0);
    EXPECT_DOUBLE_EQ(tile->titleLabel().alpha(), 0.5);

    // Refreshed, or filled again with its document: nothing new to draw.
    notices = 0;
    // Both ways of refreshing are tried, and configuring again must not first reset the views and
    // then set them back, as that would give notices too.
    tile->updateContent();
    tile->configure(*document, ui::IndexPath::forItem(2, 0), {}, environment);
    tile->updateContent();
    EXPECT_EQ(notices, 0) << "filled again with its document, the tile shows what it showed";

    // Filled with another document, the views that show the same as before
    // (the favourite mark's picture) tell of nothing: a moved window of
    // tiles writes out only what the new documents change.
    auto* other = dynamic_cast<Document*>(objects[3]);
    ASSERT_NE(other, nullptr);
    noticed.clear();
    // "charlie" and "delta" have different titles, and neither is a favourite: the title has to
    // give a notice and the favourite mark must not.
    tile->configure(*other, ui::IndexPath::forItem(3, 0), {}, environment);
    EXPECT_NE(std::find(noticed.begin(), noticed.end(), &tile->titleLabel()), noticed.end());
    EXPECT_EQ(std::find(noticed.begin(), noticed.end(), &tile->favoriteImageView()), noticed.end());
    tile->configure(*document, ui::IndexPath::forItem(2, 0), {}, environment);
    tile->updateContent();
    // Taken after the tile is back on its first document and updated, so a higher count later can
    // come only from the new download state.
    const int byConfiguring = notices;

    // A new state shows.
    document->lastVersion()->setIsDownloaded(true);
    tile->updateContent();
    EXPECT_GT(notices, byConfiguring);
    EXPECT_DOUBLE_EQ(tile->titleLabel().alpha(), 1.0);
    // The observer's closure refers to locals of this test, while the window lives on until
    // TearDown, so it is removed before the tile goes.
    window->removeChangeObserver(observer);
    tile->removeFromSuperview();
}

TEST_F(GridScreen, TilesFilledInOneTurnUpdateInOnePassAfterTheirDelay) {
    shown(4);
    auto objects = grid->fetchedResultsController()->fetchedObjects();
    ASSERT_EQ(objects.size(), 4u);
    // Shared by the four tiles through the environment, in place of the direct updateContent()
    // calls of the test above.
    auto updates = std::make_shared<CRDocumentTileUpdates>();
    CRDocumentCellEnvironment environment{preferences.get(), context, true, {}, nullptr, updates, paths, nullptr};
    std::vector<std::shared_ptr<CRDocumentGridViewCell>> tiles;
    for (auto* object : objects) {
        auto tile = std::make_shared<CRDocumentGridViewCell>();
        tile->setFrame(ui::Rect(0, 0, 180, 180));
        window->addSubview(tile);
        tile->configure(*dynamic_cast<Document*>(object), ui::IndexPath::forItem(int(tiles.size()), 0), {}, environment);
        tiles.push_back(tile);
    }
    // "charlie" is not downloaded: its tile dims once it has read its state,
    // 0.1 s after the filling and never sooner.
    auto& charlie = *tiles[2];
    // Running the loop without moving the clock must not bring the update on; the tile still has
    // its full alpha.
    ui::runMainLoopUntilIdle();
    EXPECT_DOUBLE_EQ(charlie.titleLabel().alpha(), 1.0);
    clock.clock().advance(base::Duration(0.09));
    ui::runMainLoopUntilIdle();
    EXPECT_DOUBLE_EQ(charlie.titleLabel().alpha(), 1.0);
    // A tile that goes before its pass is left out of it.
    tiles[1]->removeFromSuperview();
    // Both holders let go, the window and the vector, so the tile is gone before the pass it was
    // waiting for. The pass has to cope with that and still update the others.
    tiles[1].reset();
    // Together with the 0.09 s above this makes up the 0.1 s delay.
    clock.clock().advance(base::Duration(0.01));
    ui::runMainLoopUntilIdle();
    EXPECT_DOUBLE_EQ(charlie.titleLabel().alpha(), 0.5);
    EXPECT_DOUBLE_EQ(tiles[0]->titleLabel().alpha(), 1.0);
    EXPECT_FALSE(tiles[0]->favoriteImageView().isHidden()) << "Alpha is a favourite";

    // A tile filled in a later turn gets a pass of its own, which sees what changed since.
    dynamic_cast<Document*>(objects[2])->lastVersion()->setIsDownloaded(true);
    // Configuring starts a new delay. The document now counts as downloaded, but the tile stays
    // dimmed at 0.5 until another 0.1 s has passed.
    charlie.configure(*dynamic_cast<Document*>(objects[2]), ui::IndexPath::forItem(2, 0), {}, environment);
    ui::runMainLoopUntilIdle();
    EXPECT_DOUBLE_EQ(charlie.titleLabel().alpha(), 0.5);
    clock.clock().advance(base::Duration(0.1));
    ui::runMainLoopUntilIdle();
    EXPECT_DOUBLE_EQ(charlie.titleLabel().alpha(), 1.0);
    // The entry of the tile dropped earlier is null and is skipped.
    for (auto& tile : tiles)
        if (tile) tile->removeFromSuperview();
}

} // namespace

// The grid and its filter sheet are freed with their owner, also after the
// settings they watch changed and a sort and a filter were chosen: the
// settings' observers and the sort controller hold them only weakly.
TEST_F(GridScreen, TheGridAndItsFilterSheetAreFreedWithTheirOwnerAlsoAfterAChoice) {
    // The fixture's own pointer goes first, so that it does not keep the grid from set-up alive.
    grid.reset();
    // The sort controller and the observer are made here and outlive the sheets, so a strong hold
    // on a sheet by either would show as a sheet that is not freed.
    auto sort = std::make_shared<CRDocumentGridSortController>(*preferences);
    auto observer = std::make_shared<RecordingSortObserver>();
    // Each entry gives a name, a function that makes the controller and one that uses it while
    // shown. The first returns its pointer without keeping a copy, which would hold the controller
    // alive.
    uitest::expectEachFreedByItsOwner(
        *window,
        {{"grid",
          [&] {
              return std::make_shared<CRDocumentGridViewController>(*preferences, context,
                                                                    CRDocumentModuleKind::documentation, nullptr);
          },
          [&](ui::ViewController& shown) {
              auto& screen = static_cast<CRDocumentGridViewController&>(shown);
              // The parameter hides the fixture's shown(), which reads the fixture's grid, now
              // null; the wait is therefore written out for this screen.
              base::RunLoop::main().runUntil(
                  [&] { return screen.dataSource() && screen.dataSource()->snapshot().numberOfItems() == 4; },
                  base::Duration(5));
              preferences->setDocumentationViewColumn(std::string("Grid"));
              preferences->setDocumentationSortOrder(2);
              preferences->setDocumentationLastViewMode(9);
              // Lets the settings' observers act on the changes before the next ones follow, so
              // the grid really rebuilds its layout and its list.
              uitest::settleMainQueue();
              preferences->setDocumentationViewColumn(std::string("List"));
              // Mode 1 is put back because the wait above needs four documents, and the favourites
              // view has just two.
              preferences->setDocumentationLastViewMode(1);
          }},
         {"filter sheet",
          [&] {
              auto sheet = std::make_shared<CRDocumentGridFilterViewController>(
                  sort, CRDocumentModuleKind::documentation, *preferences, nullptr);
              sheet->setSortObserver(observer);
              return sheet;
          },
          [&](ui::ViewController& shown) {
              auto& sheet = static_cast<CRDocumentGridFilterViewController&>(shown);
              sheet.tableViewDidSelectRowAtIndexPath(*sheet.tableView(), {0, 0});
              sheet.tableViewDidSelectRowAtIndexPath(*sheet.tableView(), {1, 1});
              sheet.viewModeChanged(1);
          }}});
    // Shows that the sort choice did reach the observer, so the sheet was let go after a real
    // choice.
    EXPECT_FALSE(observer->calls.empty());
}

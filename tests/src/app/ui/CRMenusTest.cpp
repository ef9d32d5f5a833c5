/*
 * Exercises two kinds of menu: a table in a pop-over whose chosen row carries a checkmark, and an
 * action sheet opened by a long press on a list cell. For the sheet, the press goes from the cell
 * to its delegate, the list screen, which makes a handler and a menu and shows it; a choice goes
 * back through the handler to the item. The tests compare the entries on the sheet, the item's
 * mark and save count, and the order in which the screen hears of closing. The last test checks
 * that none of these links keeps the screen alive.
 */
#include <gtest/gtest.h>

#include "AppUiTest.h"
#include "app/ui/CRContextMenuController.h"
#include "app/ui/CRContextMenuDefaultHandler.h"
#include "app/ui/CRPopoverMenuViewController.h"
#include "app/ui/CRTableViewCell.h"
#include "base/Clock.h"
#include "platform/ui/ScreenLifetime.h"
#include "ui/AlertAction.h"
#include "ui/AlertController.h"
#include "ui/PopoverPresentationController.h"
#include "ui/ScreenDriver.h"
#include "ui/TableView.h"

namespace corvane {
namespace {

using apptest::FakeItem;

// Records ids in the order of the choices, repeats included, so a second tap on the same row can
// be told from one that was swallowed.
class RecordingMenuDelegate : public CRPopoverMenuViewControllerDelegate {
public:
    void menuViewControllerDidSelectMenuItem(CRPopoverMenuViewController&, CRMenuItem& item) override {
        chosen.push_back(item.itemId());
    }
    std::vector<std::string> chosen;
};

// Entries are numbered from 0, so row 2 carries the id "id2" and the title "Entry 2".
std::shared_ptr<CRPopoverMenuViewController> menuOf(int entries) {
    auto menu = std::make_shared<CRPopoverMenuViewController>(nullptr);
    menu->initMenuItems();
    for (int i = 0; i < entries; ++i)
        menu->menuItems().push_back(CRMenuItem::menuItemWithItemIdTitleItemObjectImage(
            "id" + std::to_string(i), "Entry " + std::to_string(i), {}, ui::Image::systemNamed("star")));
    return menu;
}

// Looks at every row instead of asking the menu for its index, so a checkmark left behind on an
// earlier row shows up as an extra entry.
std::vector<int> checkedRows(ui::TableView& table) {
    std::vector<int> rows;
    for (int r = 0; r < table.numberOfRowsInSection(0); ++r)
        if (table.cellForRowAtIndexPath({0, r})->accessoryType() == ui::TableViewCellAccessoryType::Checkmark)
            rows.push_back(r);
    return rows;
}

using CRPopoverMenuTest = apptest::AppUiTest;

// Both sizes fit a fixed 100 points plus 44 for each entry: 100 + 3 × 44 = 232. An empty menu
// still asks for the fixed part.
TEST_F(CRPopoverMenuTest, AsksForAHeightOfItsEntries) {
    EXPECT_EQ(menuOf(3)->contentSizeForPopover(), (ui::Size{310, 232}));
    EXPECT_EQ(menuOf(0)->contentSizeForPopover(), (ui::Size{310, 100}));
}

TEST_F(CRPopoverMenuTest, TemplateImagesAndTheCheckmarkFollowTheChoice) {
    auto menu = menuOf(3);
    EXPECT_TRUE(menu->menuItems()[0]->image()->isTemplate());
    auto delegate = std::make_shared<RecordingMenuDelegate>();
    menu->setDelegate(delegate);
    menu->setTitleText("Sort");
    // The index is set before the view loads, so the first display of the rows is what gets
    // checked.
    menu->setMenuItemIndex(-1);
    menu->loadViewIfNeeded();
    auto& table = menu->menuTable();
    EXPECT_TRUE(checkedRows(table).empty()) << "an index that matches no row checks nothing";

    ASSERT_TRUE(table.tapRow({0, 2}));
    EXPECT_EQ(checkedRows(table), std::vector<int>{2});
    EXPECT_EQ(menu->menuItemIndex(), 2);
    // The marked row again: it stays marked and the delegate hears it again.
    ASSERT_TRUE(table.tapRow({0, 2}));
    ASSERT_TRUE(table.tapRow({0, 0}));
    // Only the new row is marked: moving the choice from row 2 to row 0 has to clear the old
    // checkmark.
    EXPECT_EQ(checkedRows(table), std::vector<int>{0});
    EXPECT_EQ(delegate->chosen, (std::vector<std::string>{"id2", "id2", "id0"}));
    EXPECT_TRUE(table.indexPathsForSelectedRows().empty()) << "rows are deselected after a choice";
}

// A screen with a list: it keeps the menu and the handler, and records when
// the menu closes.
class ListScreen : public ui::ViewController, public CRTableViewCellDelegate, public CRContextMenuDefaultHandlerDelegate {
public:
    // The handler gets its delegate before the menu is shown, so that closing can be reported
    // back. The menu is stored first because the callbacks below compare against it. Both
    // shared_from_this() calls need the screen and the cell to be owned by shared pointers.
    void executeLongPressForCell(CRTableViewCell& cell) override {
        handler = makeHandler();
        handler->setMenuHandlerDelegate(std::static_pointer_cast<ListScreen>(shared_from_this()));
        menu = CRContextMenuController::contextMenuWithMenuHandlerForCell(
            handler, std::static_pointer_cast<CRTableViewCell>(cell.shared_from_this()));
        menu->showContextMenuWithPresenter(*this);
    }
    // A report about any menu other than the stored one is recorded as "?", which makes the
    // comparison in the test fail.
    void willCloseContextMenu(CRContextMenu& m) override { closes.push_back(&m == menu.get() ? "will" : "?"); }
    void didCloseContextMenu(CRContextMenu& m) override { closes.push_back(&m == menu.get() ? "did" : "?"); }

    // Called anew for each long press; a test replaces it to supply its own clock or a recording
    // handler.
    std::function<std::shared_ptr<CRContextMenuDefaultHandler>()> makeHandler = [] {
        return std::make_shared<CRContextMenuDefaultHandler>();
    };
    std::shared_ptr<CRContextMenuDefaultHandler> handler;
    std::shared_ptr<CRContextMenuController> menu;
    std::vector<std::string> closes;
};

class SelectionRecorder : public CRContextMenuDefaultHandler {
public:
    // The choice is recorded and then passed on, so the default handling still takes place.
    void didSelectContextMenuItem(CRContextMenuItem& item) override {
        selected.push_back(item.itemId());
        CRContextMenuDefaultHandler::didSelectContextMenuItem(item);
    }
    std::vector<std::string> selected;
};

class CRContextMenuTest : public apptest::AppUiTest {
protected:
    // The screen is shown with a cell whose item starts as a favourite. The handlers get a manual
    // clock, which lets a test compare the time of a change exactly.
    void SetUp() override {
        AppUiTest::SetUp();
        screen = std::make_shared<ListScreen>();
        screen->makeHandler = [clock = clock] { return std::make_shared<CRContextMenuDefaultHandler>(clock); };
        show(screen);
        cell = CRTableViewCell::make(nullptr);
        cell->setCellEntityObject(item);
        cell->setDelegate(screen);
        screen->view()->addSubview(cell);
    }
    // Null when nothing is presented or when it is no alert. titles() uses the result without a
    // check, so the tests assert sheet() first.
    ui::AlertController* sheet() { return dynamic_cast<ui::AlertController*>(screen->presentedViewController()); }
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (auto& a : sheet()->actions()) out.push_back(a->title());
        return out;
    }

    std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
    std::shared_ptr<FakeItem> item = std::make_shared<FakeItem>(true);
    std::shared_ptr<ListScreen> screen;
    std::shared_ptr<CRTableViewCell> cell;
};

TEST_F(CRContextMenuTest, ALongPressOnAFavouriteOffersRemovingItAndTheChoiceClearsTheMark) {
    ui::ScreenDriver driver(window);
    ASSERT_TRUE(driver.longPress(*cell));
    ASSERT_TRUE(sheet());
    EXPECT_EQ(sheet()->preferredStyle(), ui::AlertControllerStyle::ActionSheet);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Remove from favorites", "Cancel"}));
    EXPECT_EQ(sheet()->actions().back()->style(), ui::AlertActionStyle::Cancel);
    // Anchored in the middle of the cell's content, 10 × 10 points.
    auto* popover = sheet()->popoverPresentationController();
    ASSERT_TRUE(popover);
    EXPECT_EQ(popover->sourceView().get(), &cell->contentView());

    ASSERT_TRUE(driver.pickAlertAction("Remove from favorites"));
    ui::runMainLoopUntilIdle();
    EXPECT_FALSE(item->favorite);
    EXPECT_EQ(item->saves, 1);
    // The change is stamped with the handler's clock, which stands still unless a test moves it.
    EXPECT_EQ(item->lastChange, clock->now());
    // A choice from the sheet reports only "will"; closing through the menu, tested further down,
    // reports "will" and then "did".
    EXPECT_EQ(screen->closes, std::vector<std::string>{"will"});
    EXPECT_FALSE(screen->presentedViewController());
}

TEST_F(CRContextMenuTest, AnItemThatIsNoFavouriteOffersAddingIt) {
    // The mark is cleared before the press, since the sheet's entry follows the item's state when
    // the menu is made.
    item->favorite = false;
    ui::ScreenDriver driver(window);
    ASSERT_TRUE(driver.longPress(*cell));
    ASSERT_TRUE(driver.pickAlertAction("Add to favorites"));
    EXPECT_TRUE(item->favorite);
}

// Cancel reaches the handler like any other entry, under the id "Cancel". The default handling has
// to let it pass: the mark stays and nothing is saved.
TEST_F(CRContextMenuTest, CancelIsReportedToTheHandlerWhichChangesNothing) {
    auto recorder = std::make_shared<SelectionRecorder>();
    screen->makeHandler = [recorder] { return recorder; };
    ui::ScreenDriver driver(window);
    ASSERT_TRUE(driver.longPress(*cell));
    ASSERT_TRUE(driver.pickAlertAction("Cancel"));
    EXPECT_EQ(recorder->selected, std::vector<std::string>{"Cancel"});
    EXPECT_TRUE(item->favorite);
    EXPECT_EQ(item->saves, 0);
}

TEST_F(CRContextMenuTest, CloseDismissesTheSheetAndReportsWillThenDid) {
    ui::ScreenDriver driver(window);
    ASSERT_TRUE(driver.longPress(*cell));
    // The sheet is allowed to finish appearing before it is asked to close.
    ui::runMainLoopUntilIdle();
    screen->menu->handleAction("Close");
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(screen->closes, (std::vector<std::string>{"will", "did"}));
    EXPECT_FALSE(screen->presentedViewController());
    // Closing again, with nothing shown, neither dismisses the screen nor reports.
    screen->menu->closeContextMenu();
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(screen->closes.size(), 2u);
    EXPECT_EQ(window->rootViewController(), screen);
}

// Making the menu already links the handler to it, before anything is shown. Closing it then must
// leave the root screen alone.
TEST_F(CRContextMenuTest, AMenuThatWasNeverShownClosesNothing) {
    auto handler = std::make_shared<CRContextMenuDefaultHandler>();
    auto menu = CRContextMenuController::contextMenuWithMenuHandlerForCell(handler, cell);
    EXPECT_EQ(handler->contextMenu(), menu);
    menu->closeContextMenu();
    ui::runMainLoopUntilIdle();
    EXPECT_TRUE(window->rootViewController()->isVisible());
}

// The plain handler supplies no entries, so Cancel must come from the menu itself. This menu is
// also made from an item and a view directly, without asking a cell for its item.
TEST_F(CRContextMenuTest, AHandlerWithoutEntriesGivesTheCancelEntryAlone) {
    auto bare = std::make_shared<CRContextMenuDelegate>();
    auto menu = CRContextMenuController::contextMenuWithMenuHandlerForBaseItemAndContentView(bare, item, cell);
    menu->showContextMenuWithPresenter(*screen);
    ASSERT_TRUE(sheet());
    EXPECT_EQ(titles(), std::vector<std::string>{"Cancel"});
}

// A cell without an item counts as no favourite and hides the marker. updateCell() is called after
// the item is taken away, before the marker is read.
TEST_F(CRContextMenuTest, TheCellsMarkerShowsExactlyForFavourites) {
    cell->updateCell();
    EXPECT_FALSE(cell->imageViewFavorite().isHidden());
    cell->setCellEntityObject(nullptr);
    cell->updateCell();
    EXPECT_TRUE(cell->imageViewFavorite().isHidden());
}

// A list screen keeps its context menu and the menu's handler; the menu's
// sheet, its actions and the cell refer back weakly. The screen is freed with
// its owner after a favourite mark was changed from the sheet, and while the
// sheet still shows.
TEST_F(CRContextMenuTest, TheScreenIsFreedWithItsOwnerAlsoAfterUsingTheFavouritesSheet) {
    // The cells outlive their lists here on purpose: if a cell held its delegate strongly, the
    // list could not be freed. The newest cell belongs to the list being shown, which is why the
    // press below uses back().
    std::vector<std::shared_ptr<CRTableViewCell>> cells;
    const auto makeList = [&] {
        auto list = std::make_shared<ListScreen>();
        auto listCell = CRTableViewCell::make(nullptr);
        listCell->setCellEntityObject(item);
        listCell->setDelegate(list);
        list->view()->addSubview(listCell);
        cells.push_back(listCell);
        return list;
    };
    const auto longPress = [&](ui::ViewController& shown) {
        ASSERT_TRUE(ui::ScreenDriver(window).longPress(*cells.back()));
        ui::runMainLoopUntilIdle();
        EXPECT_TRUE(dynamic_cast<ui::AlertController*>(shown.presentedViewController()));
    };
    // Shown as the window's root, as the fixture's screen is.
    uitest::expectEachFreedByItsOwner(*window, {{"list with the sheet chosen from", makeList,
                                                 [&](ui::ViewController& shown) {
                                                     longPress(shown);
                                                     // The entry's title depends on the item's current
                                                     // mark, so it is looked up at the moment of the
                                                     // choice.
                                                     ASSERT_TRUE(ui::ScreenDriver(window).pickAlertAction(
                                                         item->favorite ? "Remove from favorites" : "Add to favorites"));
                                                     ui::runMainLoopUntilIdle();
                                                     // Both cases share the fixture's item, but only this
                                                     // one changes it; the other leaves its sheet open
                                                     // and chooses nothing.
                                                     EXPECT_EQ(item->saves, 1);
                                                 },
                                                 false},
                                                {"list with the sheet showing", makeList, longPress, false}});
}

} // namespace
} // namespace corvane

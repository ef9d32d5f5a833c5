/*
 * Covers a bar button that opens a popover and a sheet that lists sort options. The button asks a
 * factory for its content once and wraps that same content in a new navigation controller at each
 * opening. The sheet fills its table from a sort controller and draws a row from the cell's
 * selected and ascending flags. Presenting, dismissing and recolouring are checked after the main
 * loop has run, since their results are expected only then.
 */
#include <gtest/gtest.h>

#include "HomeScreenTestSupport.h"
#include "TabBar/CRBrightnessPopUpButton.h"
#include "app/ui/CRFilterViewController.h"
#include "app/theme/CRUITheme.h"
#include "app/ui/CRSortPopUpViewController.h"
#include "ui/BarButtonItem.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/PopoverPresentationController.h"
#include "ui/TableView.h"
#include "ui/ScreenDriver.h"

namespace corvane {
namespace {

class CRBrightnessPopUpButtonTest : public hometest::HomeScreenTest {};

TEST_F(CRBrightnessPopUpButtonTest, EveryOpeningShowsTheSameContentInANewBarlessNavigationController) {
    auto screen = std::make_shared<ui::ViewController>();
    show(screen);
    int made = 0;
    auto button = CRBrightnessPopUpButton::make(
        screen,
        [&] {
            // Counts the factory's calls: 0 before the first opening, and still 1 after the
            // second.
            ++made;
            return std::make_shared<ui::ViewController>();
        },
        nullptr);
    EXPECT_EQ(made, 0) << "the content is made on first use";
    button->brightnessPopoverAction();
    ui::runMainLoopUntilIdle();
    // Holding this reference keeps the first navigation controller alive past its dismissal, so
    // the second cannot reuse its address and the pointer comparison below means what it says.
    auto first = button->lastPresented();
    ASSERT_TRUE(first);
    EXPECT_EQ(screen->presentedViewController(), first.get());
    EXPECT_TRUE(first->isNavigationBarHidden());
    ASSERT_TRUE(first->popoverPresentationController());
    EXPECT_EQ(first->popoverPresentationController()->barButtonItem().get(), button.get()) << "points at the button";
    auto content = button->brightnessPopUpViewController();

    // The first popover has to be gone before the button opens again, so that the second opening
    // starts from a screen presenting nothing.
    screen->dismissViewController(false);
    ui::runMainLoopUntilIdle();
    button->brightnessPopoverAction();
    ui::runMainLoopUntilIdle();
    auto second = button->lastPresented();
    ASSERT_TRUE(second);
    EXPECT_NE(second.get(), first.get());
    // The content has moved from the first navigation controller to the second: same object, new
    // wrapper.
    EXPECT_EQ(second->topViewController(), content.get());
    EXPECT_EQ(made, 1);
}

TEST_F(CRBrightnessPopUpButtonTest, WithoutItsScreenTheButtonDoesNothing) {
    auto screen = std::make_shared<ui::ViewController>();
    auto button = CRBrightnessPopUpButton::make(
        screen, [] { return std::make_shared<ui::ViewController>(); }, nullptr);
    // Drops the test's own reference. The screen was never shown, so no window keeps it either,
    // and the button must cope with its absence. The factory could still supply content, so a
    // missing popover is not due to that.
    screen.reset();
    button->brightnessPopoverAction();
    EXPECT_FALSE(button->lastPresented());
}

// A list's sort controller with fixed columns.
class SortController : public CRSortControllerProtocol, public CRSortStateProtocol {
public:
    std::string title() const override { return "Sort"; }
    std::vector<std::shared_ptr<CRMenuItem>> viewColumsAsMenuItems() const override { return {}; }
    std::vector<std::shared_ptr<CRMenuItem>> sortColumnsAsMenuItems() const override { return {}; }
    std::vector<std::string> viewColums() const override { return {}; }
    // These two names become the sheet's two rows, in this order.
    std::vector<std::string> sortColums() const override { return {"Name", "Date"}; }
    std::int64_t indexForSortColumn(const std::string&) const override { return 0; }
    // One object plays both roles, so the controller is its own state and no second stub is
    // needed.
    CRSortStateProtocol& sortState() override { return *this; }
    std::string sortColumn() const override { return "Name"; }
    // Writes are ignored here and in the other setters: the state stays at column "Name" and order
    // 1 whatever the sheet sends.
    void setSortColumn(std::string) override {}
    std::string viewColumn() const override { return ""; }
    void setViewColumn(std::string) override {}
    std::uint64_t sortOrder() const override { return 1; }
    void setSortOrder(std::uint64_t) override {}
};

// Counts notifications without looking at their arguments, which is enough to prove that none
// arrived.
class Observer : public CRSortObserver {
public:
    void sortDidChangeSortOrderViewColumn(const std::string&, std::uint64_t, const std::string&) override { ++changes; }
    int changes = 0;
};

// A sheet as the list screens build theirs: the sort columns as options, the
// table filling the view.
class SortSheet : public CRFilterViewController {
public:
    using CRFilterViewController::CRFilterViewController;
    // sortArray() hands out a reference, so the assignment replaces the sheet's own list of
    // options.
    void loadSortOptions() override { sortArray() = sortController()->sortColums(); }
    void layoutTableView() override { view()->addSubview(tableView()); }
};

class CRFilterViewControllerTest : public hometest::HomeScreenTest {
protected:
    // Wraps the sheet in a navigation controller, shows it and hands the same sheet back, so a
    // test can build and show it in one statement.
    std::shared_ptr<SortSheet> present(std::shared_ptr<SortSheet> sheet) {
        show(std::make_shared<ui::NavigationController>(sheet));
        return sheet;
    }
};

TEST_F(CRFilterViewControllerTest, ABaseSheetWithoutOptionsShowsAnEmptyTableTitleAndCloseButton) {
    // Uses the base class directly, not SortSheet: without the loadSortOptions() override the
    // table stays at 0 rows although the controller offers two columns.
    auto sheet = std::make_shared<CRFilterViewController>(std::make_shared<SortController>(), themes);
    show(std::make_shared<ui::NavigationController>(sheet));
    EXPECT_EQ(sheet->title(), "Filters");
    ASSERT_TRUE(sheet->tableView());
    EXPECT_EQ(sheet->tableView()->numberOfRowsInSection(0), 0);
    ASSERT_EQ(sheet->navigationItem().rightBarButtonItems().size(), 1u);
    EXPECT_EQ(sheet->navigationItem().rightBarButtonItems()[0], sheet->closeButton());
}

TEST_F(CRFilterViewControllerTest, ASelectedRowShowsTheCheckMarkAndItsDirectionAnUnselectedOneNeither) {
    auto sheet = present(std::make_shared<SortSheet>(std::make_shared<SortController>(), themes));
    ASSERT_EQ(sheet->tableView()->numberOfRowsInSection(0), 2);
    auto first = std::dynamic_pointer_cast<CRFilterCellView>(sheet->tableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->titleLabel().text(), "Name");

    // The direction is expected only with selection: {false, true} is ascending yet gets no arrow,
    // while both selected cases get one.
    struct Case {
        bool selected, ascending;
        std::string check;
        bool direction;
    };
    for (auto c : {Case{false, true, "circlebadge", false}, Case{true, true, "checkmark.circle.fill", true},
                   Case{true, false, "checkmark.circle.fill", true}}) {
        // A new cell for each case, so an image set by an earlier case cannot pass for this one's.
        // The flags are set before configureSortRow, which draws from them.
        CRFilterCellView cell;
        cell.setSelected(c.selected);
        cell.setAscending(c.ascending);
        sheet->configureSortRow(cell, "Date");
        EXPECT_EQ(cell.checkmarkImageView().image()->name(), c.check);
        EXPECT_EQ(bool(cell.sortDirectionImageView().image()), c.direction);
        EXPECT_EQ(cell.titleLabel().textColor(), themes->currentTheme()->colorForName("textColor"));
    }
    // The first cell keeps its default direction, so the check also relies on that default being
    // ascending. Only the direction differs between the two, and so must the image.
    CRFilterCellView up, down;
    up.setSelected(true);
    down.setSelected(true);
    down.setAscending(false);
    sheet->configureSortRow(up, "Date");
    sheet->configureSortRow(down, "Date");
    EXPECT_NE(up.sortDirectionImageView().image(), down.sortDirectionImageView().image());
}

TEST_F(CRFilterViewControllerTest, ClosingNotifiesNoObserverAndAThemeSwitchRecolours) {
    auto list = std::make_shared<ui::ViewController>();
    show(list);
    auto sheet = std::make_shared<SortSheet>(std::make_shared<SortController>(), themes);
    auto observer = std::make_shared<Observer>();
    sheet->setSortObserver(observer);
    auto navigation = std::make_shared<ui::NavigationController>(sheet);
    list->presentViewController(navigation, false);
    ui::runMainLoopUntilIdle();
    auto dayBar = navigation->navigationBar().titleTextColor();
    ASSERT_TRUE(dayBar);

    // The colours are read from the current theme after the switch, so a sheet that kept its old
    // ones would fail wherever the two themes differ.
    themes->nextTheme();
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(navigation->navigationBar().titleTextColor(), themes->currentTheme()->colorForName("textColor"));
    EXPECT_EQ(sheet->view()->backgroundColor(), themes->currentTheme()->colorForName("navigationbarColor"));

    ui::ScreenDriver driver(window);
    sheet->closeAction();
    ui::runMainLoopUntilIdle();
    EXPECT_FALSE(list->presentedViewController());
    // The observer is still held by the test here, so a count of 0 means it was not called, not
    // that it had gone.
    EXPECT_EQ(observer->changes, 0);
}

} // namespace
} // namespace corvane

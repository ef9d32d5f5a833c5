/*
 * Tests the widget tables, their cells and the pager that shows several widgets side by side. Rows
 * are calculated in the background, so a held widget keeps the completion until the test hands
 * over rows, which lets a test act while a calculation is open. A manual clock drives the delays.
 * A typical test shows the widget, waits until rows are asked for, finishes with rows of its
 * choice and waits until the reloading flag clears before it looks at the table. The last test
 * checks that a widget and a pager are freed with their owner.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "AppUiTest.h"
#include "app/ui/CRWidgetCell.h"
#include "app/ui/CRWidgetManagerViewController.h"
#include "app/ui/CRWidgetTableViewController.h"
#include "base/Clock.h"
#include "base/DispatchQueue.h"
#include "base/RunLoop.h"
#include "platform/ui/ScreenLifetime.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/Label.h"
#include "ui/PageControl.h"
#include "ui/ScrollView.h"
#include "ui/TableView.h"
#include "ui/TextField.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// A widget whose calculation is held until the test lets it finish.
class HeldWidget : public CRWidgetTableViewController {
public:
    explicit HeldWidget(std::int64_t sort = 0) : CRWidgetTableViewController(nullptr) { setSortID(sort); }
    using CRWidgetTableViewController::configureCellWithRow;
    // Counts the request and stores the completion instead of calling it, so the widget stays in
    // its reloading state until finish runs.
    void calculateWidgetRowsWithCompletion(Completion completion) override {
        ++calculations;
        {
            std::lock_guard lock(mutex);
            pending = std::move(completion);
        }
        base::DispatchQueue::main().async([] {}); // wakes the test's waiting main loop
    }
    // Hands the rows over from the calculating thread's side.
    bool finish(std::vector<CRWidgetRow> rows) {
        Completion c;
        {
            std::lock_guard lock(mutex);
            // Taken out under the lock but called after the lock is released, so a completion that
            // leads to a new calculation can't block on the same mutex. The explicit null matters
            // because a moved-from function need not be empty; with it a second finish returns
            // false.
            c = std::move(pending);
            pending = nullptr;
        }
        if (!c) return false;
        c(std::move(rows));
        return true;
    }
    // Written on the calculating thread and read by the test while it waits, hence atomic.
    std::atomic<int> calculations = 0;
    std::mutex mutex;
    Completion pending;
};

class CRWidgetTest : public apptest::AppUiTest {
protected:
    // Runs the main loop until the background calculation has asked for rows.
    void waitForCalculation(HeldWidget& widget, int count) {
        // The time limit keeps a calculation that never comes from hanging the test. The wait
        // itself reports no failure, so the expectations after it have to notice.
        base::RunLoop::main().runUntil([&] { return widget.calculations.load() >= count; }, base::Duration(5));
    }
    void advance(base::Duration by) {
        clock.advance(by);
        ui::runMainLoopUntilIdle();
    }
    base::ScopedManualClock clock;
};

TEST_F(CRWidgetTest, RequestsDuringACalculationEndInOneMoreASecondAfterTheLast) {
    auto widget = std::make_shared<HeldWidget>();
    show(widget); // appearing requests the first calculation
    waitForCalculation(*widget, 1);
    ASSERT_TRUE(widget->isReloadingTable());
    // Requests come at 0, 400 and 800 ms while the first calculation is open. They merge into one
    // that is due a second after the last, at 1800 ms: 900 ms further on the clock stands at 1700
    // and nothing has started, and the next 100 ms start it.
    widget->reloadTableData();
    advance(400ms);
    widget->reloadTableData();
    advance(400ms);
    widget->reloadTableData();
    ASSERT_TRUE(widget->finish({CRWidgetRow("12", "Documents in Library")}));
    base::RunLoop::main().runUntil([&] { return !widget->isReloadingTable(); }, base::Duration(5));
    EXPECT_EQ(widget->widgetRows().size(), 1u);
    advance(900ms);
    EXPECT_EQ(widget->calculations.load(), 1) << "still waiting for a second after the last request";
    advance(100ms);
    waitForCalculation(*widget, 2);
    // Far past another second: the three requests must not leave more than one calculation behind.
    advance(5s);
    EXPECT_EQ(widget->calculations.load(), 2);
    // Until the new rows arrive the old ones stay.
    EXPECT_EQ(widget->widgetRows().size(), 1u);
    ASSERT_TRUE(widget->finish({}));
    base::RunLoop::main().runUntil([&] { return !widget->isReloadingTable(); }, base::Duration(5));
    EXPECT_TRUE(widget->widgetRows().empty());
}

TEST_F(CRWidgetTest, AHiddenWidgetComputesNothingAndStaysIdle) {
    auto widget = std::make_shared<HeldWidget>();
    // The view is loaded but never shown, so the request must start nothing and leave the
    // reloading flag clear.
    widget->loadViewIfNeeded();
    widget->reloadTableData();
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(widget->calculations.load(), 0);
    EXPECT_FALSE(widget->isReloadingTable());
}

TEST_F(CRWidgetTest, TheBaseWidgetFinishesWithNoRows) {
    // Nothing overrides the calculation here, so the base class itself has to complete it; if it
    // didn't, the reloading flag would stay set.
    auto widget = std::make_shared<CRWidgetTableViewController>(nullptr);
    show(widget);
    base::RunLoop::main().runUntil([&] { return !widget->isReloadingTable(); }, base::Duration(5));
    EXPECT_FALSE(widget->isReloadingTable());
    EXPECT_TRUE(widget->widgetRows().empty());
}

TEST_F(CRWidgetTest, RowsFillTheCellsWithSpinnerAndColour) {
    auto widget = std::make_shared<HeldWidget>();
    show(widget);
    waitForCalculation(*widget, 1);
    // Just the first row asks for a spinner. Its width is 20 with a gap of 8, while the row
    // without one gets width 0, so an unused spinner takes no room.
    CRWidgetRow busy("3", "Briefings");
    busy.activityIndicatorVisible = true;
    busy.textColor = ui::Color::rgb(1, 0, 0);
    ASSERT_TRUE(widget->finish({busy, CRWidgetRow("7", "Forms")}));
    base::RunLoop::main().runUntil([&] { return !widget->isReloadingTable(); }, base::Duration(5));
    auto first = std::static_pointer_cast<CRWidgetCell>(widget->tableView().cellForRowAtIndexPath({0, 0}));
    auto second = std::static_pointer_cast<CRWidgetCell>(widget->tableView().cellForRowAtIndexPath({0, 1}));
    EXPECT_EQ(first->numberTextField().text(), "3");
    EXPECT_EQ(first->promtpLabel().text(), "Briefings");
    EXPECT_TRUE(first->activityIndicatorView().isAnimating());
    EXPECT_EQ(first->activityIndicatorWidth(), 20);
    EXPECT_EQ(first->spaceToActivityIndicator(), 8);
    EXPECT_EQ(first->promtpLabel().textColor(), ui::Color::rgb(1, 0, 0));
    EXPECT_EQ(first->numberTextField().textColor(), ui::Color::rgb(1, 0, 0));
    EXPECT_FALSE(second->activityIndicatorView().isAnimating());
    EXPECT_EQ(second->activityIndicatorWidth(), 0);
    // A theme change reconfigures the cells and keeps the row's own colour.
    widget->updateColorScheme();
    first = std::static_pointer_cast<CRWidgetCell>(widget->tableView().cellForRowAtIndexPath({0, 0}));
    EXPECT_EQ(first->promtpLabel().textColor(), ui::Color::rgb(1, 0, 0));
}

// A row that is only a text is drawn by the label, which wraps where a field
// would cut the sentence off; a cell used again for a count row shows that
// row's prompt in the prompt's own font, its number in the field.
TEST_F(CRWidgetTest, ASentenceRowIsDrawnByTheLabelAndACountRowAfterItByItsOwnParts) {
    HeldWidget widget;
    CRWidgetCell cell(nullptr);
    // Taken before the first use, as the sentence row changes the label's font to that of the
    // field.
    const ui::Font promptFont = cell.promtpLabel().font();
    CRWidgetRow sentence("No new content available", "");
    sentence.numberTextFieldNotBold = true;
    widget.configureCellWithRow(cell, sentence);
    EXPECT_EQ(cell.promtpLabel().text(), "No new content available");
    EXPECT_EQ(cell.promtpLabel().numberOfLines(), 0);
    EXPECT_EQ(cell.promtpLabel().font(), cell.numberTextField().font());
    EXPECT_TRUE(cell.numberTextField().isHidden());
    EXPECT_EQ(cell.numberTextField().text(), "No new content available");

    const struct {
        const char* what;
        CRWidgetRow row;
        const char* prompt;
        bool fieldShown;
    } after[] = {
        {"a count beside its prompt", CRWidgetRow("3", "Briefings"), "Briefings", true},
        {"a count said in its prompt", CRWidgetRow("", "Documentation: 3"), "Documentation: 3", false},
    };
    for (const auto& c : after) {
        // The sentence goes in first each time, so both rows start from a cell left in the
        // sentence layout and have to restore the label's font.
        widget.configureCellWithRow(cell, sentence);
        widget.configureCellWithRow(cell, c.row);
        EXPECT_EQ(cell.promtpLabel().text(), c.prompt) << c.what;
        EXPECT_EQ(cell.promtpLabel().font(), promptFont) << c.what;
        EXPECT_EQ(!cell.numberTextField().isHidden(), c.fieldShown) << c.what;
    }
}

TEST_F(CRWidgetTest, ThePagerShowsEnabledModulesWidgetsBySortIdAndPagesWithTheDrag) {
    // The sort ids are 3, 0, 1 and 2, given out of order. The disabled module and the null widget
    // are left out, which puts 0, 1 and 3 on pages 0, 1 and 2; a page follows the sorted position,
    // not the id.
    auto three = std::make_shared<HeldWidget>(3), zero = std::make_shared<HeldWidget>(0),
         one = std::make_shared<HeldWidget>(1), off = std::make_shared<HeldWidget>(2);
    auto pager = std::make_shared<CRWidgetManagerViewController>(
        [&] {
            return std::vector<CRWidgetManagerViewController::ModuleWidget>{
                {true, three}, {true, zero}, {false, off}, {true, nullptr}, {true, one}};
        },
        nullptr);
    show(pager);
    ASSERT_EQ(pager->widgetControllers().size(), 3u);
    EXPECT_EQ(pager->widgetControllers()[0], zero);
    EXPECT_EQ(pager->widgetControllers()[1], one);
    EXPECT_EQ(pager->widgetControllers()[2], three);
    EXPECT_EQ(pager->pageControl().numberOfPages(), 3);

    double w = pager->scrollView().frame().width();
    ASSERT_GT(w, 0);
    EXPECT_EQ(three->view()->frame().x(), 2 * w);
    // Past the middle of the first page the dot moves on before the scrolling settles.
    pager->scrollViewWillBeginDragging(pager->scrollView());
    pager->scrollView().setContentOffset({w * 0.6, 0});
    EXPECT_EQ(pager->pageControl().currentPage(), 1);
    // Ends the drag; from here on, offset changes count as set by the program.
    pager->scrollViewDidEndDecelerating(pager->scrollView());
    // A module asks for its widget to be shown.
    three->delegate()->bringToFront(*three);
    EXPECT_EQ(pager->pageControl().currentPage(), 2);
    EXPECT_EQ(pager->scrollView().contentOffset().x, 2 * w);
    // Offsets set by the program do not move the dot.
    pager->scrollView().setContentOffset({0, 0});
    EXPECT_EQ(pager->pageControl().currentPage(), 2);
}

// A widget and the pager are freed with their owner, also after the
// widget's rows were calculated and after the pager was dragged and a widget
// asked to be brought to the front.
TEST_F(CRWidgetTest, TheWidgetAndThePagerAreFreedWithTheirOwnerAlsoAfterUse) {
    std::weak_ptr<CRWidgetTableViewController> pagedWidget;
    uitest::expectEachFreedByItsOwner(
        *window,
        {{"widget", [] { return std::make_shared<CRWidgetTableViewController>(nullptr); },
          [](ui::ViewController& shown) {
              auto& widget = static_cast<CRWidgetTableViewController&>(shown);
              widget.reloadTableData();
              base::RunLoop::main().runUntil([&] { return !widget.isReloadingTable(); }, base::Duration(5));
          }},
         {"pager",
          [&pagedWidget] {
              // The builder keeps no widget after it returns. The module callback holds both by
              // value, so they live at least as long as that callback.
              auto first = std::make_shared<CRWidgetTableViewController>(nullptr);
              auto second = std::make_shared<CRWidgetTableViewController>(nullptr);
              second->setSortID(1);
              pagedWidget = second;
              return std::make_shared<CRWidgetManagerViewController>(
                  [first, second] {
                      return std::vector<CRWidgetManagerViewController::ModuleWidget>{{true, first}, {true, second}};
                  },
                  nullptr);
          },
          [&pagedWidget](ui::ViewController& shown) {
              auto& pager = static_cast<CRWidgetManagerViewController&>(shown);
              pager.scrollViewWillBeginDragging(pager.scrollView());
              pager.scrollView().setContentOffset({pager.scrollView().frame().width() * 0.6, 0});
              pager.scrollViewDidEndDecelerating(pager.scrollView());
              // Does nothing if the widget is gone or has no delegate, so the test doesn't depend
              // on either being there.
              if (auto widget = pagedWidget.lock(); widget && widget->delegate()) widget->delegate()->bringToFront(*widget);
          },
          false}});
}

} // namespace
} // namespace corvane

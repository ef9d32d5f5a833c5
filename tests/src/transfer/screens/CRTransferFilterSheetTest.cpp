/*
 * Checks the sort sheet of the transfer list, first by itself and then opened from the list's own
 * button. The sort controller is the shared state: the sheet reads its column and order and
 * changes them on a tap, and it stores them in the user defaults. An observer attached to the
 * sheet records the changes it hears, while marks() turns the rows into text for comparison. Most
 * steps call the table methods directly with a section and row.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/NotificationCenter.h"
#include "base/UserDefaults.h"
#include "support/TempDir.h"
#include "transfer/model/CRFolderManager.h"
#include "transfer/screens/CRTransferFilterViewController.h"
#include "transfer/screens/CRTransferSortController.h"
#include "transfer/screens/TransferViewController.h"
#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/ImageView.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/TableView.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

// The transfer list's "Filters" sheet as the crew use it: a row per column,
// a tap chooses the column and keeps the direction, a second tap on the
// chosen row reverses it, and the list hears of each change.

namespace corvane {
namespace {

struct Heard : CRSortObserver {
    // Writes a change as column and order, such as "size:2", where 1 is ascending and 2
    // descending. The third argument is not recorded.
    void sortDidChangeSortOrderViewColumn(const std::string& column, std::uint64_t order,
                                          const std::string&) override {
        changes.push_back(column + ":" + std::to_string(order));
    }
    std::vector<std::string> changes;
};

class TransferFilterSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Application::shared().resetForTests();
        m_scene = ui::Application::shared().connectScene();
        m_window = ui::Window::create(m_scene.get());
        m_root = std::make_shared<ui::ViewController>();
        m_window->setRootViewController(m_root);
        m_window->makeKeyAndVisible();
    }
    void TearDown() override {
        ui::runMainLoopUntilIdle();
        m_window.reset();
        ui::Application::shared().resetForTests();
    }
    // Uses whatever m_sort holds at the time, so a test can put another controller there first.
    // The observer is attached before the sheet is presented, so it would also hear a change made
    // while opening.
    std::shared_ptr<CRTransferFilterViewController> open() {
        auto sheet = std::make_shared<CRTransferFilterViewController>(m_sort, nullptr);
        sheet->setSortObserver(m_heard);
        m_root->presentViewController(std::make_shared<ui::NavigationController>(sheet), false);
        ui::runMainLoopUntilIdle();
        return sheet;
    }
    // Per row: the check mark's symbol and the direction icon, "" without one.
    std::vector<std::string> marks(CRTransferFilterViewController& sheet) {
        std::vector<std::string> out;
        auto& table = *sheet.tableView();
        for (int row = 0; row < sheet.tableViewNumberOfRowsInSection(table, 0); ++row) {
            auto cell = std::dynamic_pointer_cast<CRFilterCellView>(sheet.tableViewCellForRowAtIndexPath(table, {0, row}));
            if (!cell) {
                // A missing cell or one of another type still takes a place, so the positions in
                // the result stay equal to the row numbers.
                out.push_back("?");
                continue;
            }
            const auto& check = cell->checkmarkImageView().image();
            const auto& direction = cell->sortDirectionImageView().image();
            out.push_back((check ? check->name() : "") + "|" + (direction ? direction->name() : ""));
        }
        return out;
    }

    testsupport::TempDir m_dir;
    // Declared before the sort controller, which is given its address, and so destroyed after it.
    base::UserDefaults m_defaults{m_dir / "defaults.plist"};
    std::shared_ptr<CRTransferSortController> m_sort = std::make_shared<CRTransferSortController>(&m_defaults);
    std::shared_ptr<Heard> m_heard = std::make_shared<Heard>();
    std::shared_ptr<ui::WindowScene> m_scene;
    std::shared_ptr<ui::Window> m_window;
    std::shared_ptr<ui::ViewController> m_root;
};

TEST_F(TransferFilterSheetTest, OpensWithTheChosenColumnMarkedAndItsDirection) {
    auto sheet = open();
    EXPECT_EQ(sheet->title(), "Filters");
    EXPECT_EQ(sheet->sortArray(),
              (std::vector<std::string>{"Name", "Size", "Type", "Creation Date", "Modification Date"}));
    const auto shown = marks(*sheet);
    ASSERT_EQ(shown.size(), 5u);
    // Nothing has been stored in the new defaults file, so this is the starting state: by name,
    // ascending.
    EXPECT_EQ(shown[0], "checkmark.circle.fill|ascendingIcon");
    for (std::size_t row = 1; row < shown.size(); ++row) EXPECT_EQ(shown[row], "circlebadge|") << row;
}

TEST_F(TransferFilterSheetTest, ATapChoosesTheColumnAndASecondTapReversesIt) {
    auto sheet = open();
    auto& table = *sheet->tableView();
    // Row 1 is Size, while Name in row 0 is the column chosen so far.
    sheet->tableViewDidSelectRowAtIndexPath(table, {0, 1});
    EXPECT_EQ(m_sort->column(), "size");
    EXPECT_EQ(m_sort->order(), 1) << "another row keeps the direction";
    EXPECT_EQ(marks(*sheet)[1], "checkmark.circle.fill|ascendingIcon");
    EXPECT_EQ(marks(*sheet)[0], "circlebadge|");
    // The row is now the chosen one, so the same call reverses the order from 1 to 2.
    sheet->tableViewDidSelectRowAtIndexPath(table, {0, 1});
    EXPECT_EQ(m_sort->order(), 2);
    EXPECT_EQ(marks(*sheet)[1], "checkmark.circle.fill|descendingIcon");
    // Row 4 is Modification Date. It takes over the descending order left by Size, which is why
    // the last change reads "modificationDate:2".
    sheet->tableViewDidSelectRowAtIndexPath(table, {0, 4});
    EXPECT_EQ(m_heard->changes, (std::vector<std::string>{"size:1", "size:2", "modificationDate:2"}));
    EXPECT_TRUE(m_root->presentedViewController()) << "the sheet stays open after a tap";
    // A row past the list changes nothing.
    sheet->tableViewDidSelectRowAtIndexPath(table, {0, 9});
    EXPECT_EQ(m_heard->changes.size(), 3u);
    // The choice is kept for the next launch.
    CRTransferSortController again(&m_defaults);
    EXPECT_EQ(again.column(), "modificationDate");
    EXPECT_EQ(again.order(), 2);
}

TEST_F(TransferFilterSheetTest, AStoredColumnTheListLacksOpensOnTheFirstRowAndClosingChangesNothing) {
    // The stored form is the column, a colon and the order. "owner" is not among the five columns
    // of the sheet, so no row matches it.
    m_defaults.setStringForKey("owner:2", CRTransferSortController::kPersistingKey);
    // The fixture's controller was made before the value was stored, so a new one is built to
    // start from it.
    m_sort = std::make_shared<CRTransferSortController>(&m_defaults);
    auto sheet = open();
    EXPECT_EQ(sheet->selection(), 0);
    // Changes the sort behind the open sheet, whose selection was row 0. If closing wrote that row
    // back, the column would no longer be "type".
    m_sort->setSortState("type", 2);
    ui::runMainLoopUntilIdle();
    sheet->closeAction();
    ui::runMainLoopUntilIdle();
    EXPECT_FALSE(m_root->presentedViewController());
    EXPECT_EQ(m_sort->column(), "type");
    EXPECT_EQ(m_sort->order(), 2);
    // The observer listens to the sheet, and neither the direct change nor the closing counts as a
    // choice made there.
    EXPECT_TRUE(m_heard->changes.empty());
}

TEST_F(TransferFilterSheetTest, TheListsFiltersButtonOpensTheSheetAndResortsOnEachTap) {
    // The sizes run against the names: a.pdf has 1 byte and b.txt 300. Sorting by name or by
    // ascending size puts a.pdf first, so b.txt can lead only once the size order is descending.
    testsupport::writeFile(m_dir / "area" / "b.txt", std::string(300, 'x'));
    testsupport::writeFile(m_dir / "area" / "a.pdf", "x");
    base::NotificationCenter center;
    auto manager = CRFolderManager::make((m_dir / "area").string(), center);
    auto list = std::make_shared<TransferViewController>(manager, m_sort, nullptr);
    // Takes the place of the fixture's plain root, so the sheet is presented from the list and not
    // from m_root.
    m_window->setRootViewController(std::make_shared<ui::NavigationController>(list));
    ui::runMainLoopUntilIdle();
    ASSERT_EQ(list->documentFileItems().size(), 2u);
    EXPECT_EQ(list->documentFileItems()[0]->name(), "a.pdf");
    auto filters = list->navigationItem().rightBarButtonItems();
    std::shared_ptr<ui::BarButtonItem> button;
    // Found by its identifier, so the test does not depend on the order of the bar's buttons.
    for (const auto& item : filters)
        if (item->accessibilityIdentifier() == "transfer.sort") button = item;
    ASSERT_TRUE(button);
    EXPECT_FALSE(button->menu()) << "the button opens the sheet, not a menu";
    ASSERT_TRUE(button->performAction());
    ui::runMainLoopUntilIdle();
    auto* navigation = dynamic_cast<ui::NavigationController*>(list->presentedViewController());
    ASSERT_TRUE(navigation);
    auto sheet = std::dynamic_pointer_cast<CRTransferFilterViewController>(navigation->viewControllers().front());
    ASSERT_TRUE(sheet);
    // The first tap chooses Size ascending and the second reverses it. The list is read right
    // after them without draining the main loop, so it has to sort again within the tap itself.
    sheet->tableViewDidSelectRowAtIndexPath(*sheet->tableView(), {0, 1});
    sheet->tableViewDidSelectRowAtIndexPath(*sheet->tableView(), {0, 1});
    EXPECT_EQ(list->documentFileItems()[0]->name(), "b.txt") << "largest first";
    EXPECT_EQ(list->headerTitle(), "2 Documents (Sorted by Size descending)");
}

} // namespace
} // namespace corvane

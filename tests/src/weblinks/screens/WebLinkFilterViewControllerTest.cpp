/*
 * Tests the sheet that picks the sort column and the view mode for web links. A tap on a column is
 * reported to an observer, which writes it into the sort controller's state; a tap on a view mode
 * goes to the preferences instead. Each openSheet() builds a new controller and sheet over the
 * same preferences, so what a second sheet shows is what was really stored. The preferences live
 * in a temporary directory made for each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/UserDefaults.h"
#include "core/services/CRPreferences.h"
#include "ui/ImageView.h"
#include "ui/TableView.h"
#include "weblinks/screens/WebLinkFilterViewController.h"
#include "weblinks/screens/WebLinksSortController.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Applies each reported sort to the sort controller, as the list does.
class ApplyingSortObserver : public CRSortObserver {
public:
    explicit ApplyingSortObserver(std::shared_ptr<WebLinksSortController> sort) : m_sort(std::move(sort)) {}
    // Notes the call as "column/order/view" and then applies it. Without the two setters the sheet
    // would keep seeing the old order, and repeated taps could not alternate between 1 and 2.
    void sortDidChangeSortOrderViewColumn(const std::string& column, std::uint64_t order,
                                          const std::string& view) override {
        calls.push_back(column + "/" + std::to_string(order) + "/" + view);
        m_sort->sortState().setSortColumn(column);
        m_sort->sortState().setSortOrder(order);
    }
    std::vector<std::string> calls;

private:
    std::shared_ptr<WebLinksSortController> m_sort;
};

class WebLinkFilterTest : public ::testing::Test {
protected:
    // The directory name joins the process ID and the test name, so tests running side by side do
    // not share a defaults file. Anything left under that name is removed first, because the tests
    // expect to start with nothing stored.
    void SetUp() override {
        dir = fs::temp_directory_path() / ("weblink-filter-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        defaults = std::make_unique<base::UserDefaults>((dir / "defaults.plist").string());
        const CRContainerPaths paths((dir / "container").string());
        preferences = std::make_unique<CRPreferences>(defaults.get(), paths, paths.openKeychain());
    }
    // The sheet was built on the preferences, and the preferences on a raw pointer to the
    // defaults, so they are released in that order. The directory goes last, after the object that
    // uses the file in it.
    void TearDown() override {
        sheet.reset();
        preferences.reset();
        defaults.reset();
        fs::remove_all(dir);
    }
    // Replaces the sort controller, the sheet and the observer together. The new observer starts
    // with no calls, and only values held in the preferences carry over from the sheet before. The
    // observer is set before the view loads.
    std::shared_ptr<WebLinkFilterViewController> openSheet() {
        sort = std::make_shared<WebLinksSortController>(*preferences);
        sheet = std::make_shared<WebLinkFilterViewController>(sort, *preferences, nullptr);
        observer = std::make_shared<ApplyingSortObserver>(sort);
        sheet->setSortObserver(observer);
        sheet->loadViewIfNeeded();
        return sheet;
    }
    // Asks the sheet for a fresh cell, so it reflects the current state. A cell of another type,
    // or none, comes back as null.
    std::shared_ptr<CRFilterCellView> cell(ui::IndexPath ip) {
        return std::dynamic_pointer_cast<CRFilterCellView>(sheet->tableViewCellForRowAtIndexPath(*sheet->tableView(), ip));
    }

    fs::path dir;
    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<CRPreferences> preferences;
    std::shared_ptr<WebLinksSortController> sort;
    std::shared_ptr<WebLinkFilterViewController> sheet;
    std::shared_ptr<ApplyingSortObserver> observer;
};

TEST_F(WebLinkFilterTest, OpensWithTheNameAscendingAndAllLinksWhenNothingIsStored) {
    openSheet();
    EXPECT_EQ(sort->title(), "Sort Weblinks by");
    ASSERT_EQ(sheet->sections().size(), 2u);
    EXPECT_EQ(sheet->sections()[0].name, "Sort weblinks by");
    EXPECT_EQ(sheet->sections()[0].items, std::vector<std::string>{"Name"});
    EXPECT_EQ(sheet->sections()[1].name, "Filter weblinks by");
    EXPECT_EQ(sheet->sections()[1].items, (std::vector<std::string>{"All Weblinks", "Grouped Weblinks"}));
    // One chosen row per section: the first number belongs to the sort column, the second to the
    // view mode.
    EXPECT_EQ(sheet->selection(), (std::array<int, 2>{0, 0}));
    auto name = cell({0, 0});
    ASSERT_TRUE(name);
    EXPECT_TRUE(name->isSelected());
    EXPECT_TRUE(name->ascending());
    EXPECT_FALSE(cell({1, 1})->isSelected());
    EXPECT_FALSE(cell({1, 0})->sortDirectionImageView().image()) << "a view mode shows no direction";
}

TEST_F(WebLinkFilterTest, TappingTheChosenColumnFlipsTheOrderAndTheChoiceIsKept) {
    openSheet();
    auto& table = *sheet->tableView();
    // Order 1 is ascending and 2 is descending. The sheet opens at 1, so three taps on the same
    // row report 2, 1 and 2, which leaves the list descending.
    sheet->tableViewDidSelectRowAtIndexPath(table, {0, 0});
    EXPECT_FALSE(cell({0, 0})->ascending());
    sheet->tableViewDidSelectRowAtIndexPath(table, {0, 0});
    sheet->tableViewDidSelectRowAtIndexPath(table, {0, 0});
    EXPECT_EQ(observer->calls, (std::vector<std::string>{"displayName/2/", "displayName/1/", "displayName/2/"}));
    // Rows past the table are ignored.
    sheet->tableViewDidSelectRowAtIndexPath(table, {0, 5});
    // There are two sections, so section 2 does not exist, just as row 5 is beyond the single sort
    // row. The count of calls stays at three.
    sheet->tableViewDidSelectRowAtIndexPath(table, {2, 0});
    EXPECT_EQ(observer->calls.size(), 3u);

    // The next sheet, and the next start of the app, open descending.
    openSheet();
    // This controller was newly made, so the 2 can only have come from the preferences, where the
    // last tap left it.
    EXPECT_EQ(sort->sortState().sortOrder(), 2u);
    EXPECT_FALSE(cell({0, 0})->ascending());
}

TEST_F(WebLinkFilterTest, AViewModeIsStoredAndNotReportedAsASort) {
    openSheet();
    auto& table = *sheet->tableView();
    sheet->tableViewDidSelectRowAtIndexPath(table, {1, 1});
    EXPECT_EQ(preferences->weblinksCurrentView(), std::optional<std::string>("Grouped Weblinks"));
    EXPECT_TRUE(observer->calls.empty()) << "a view mode is not a sort";
    openSheet();
    // The grouped mode is the second row of its section, and the new sheet finds it by the name
    // stored in the preferences.
    EXPECT_EQ(sheet->selection()[1], 1);
    // The table is fetched again here, because the earlier reference belongs to the sheet that
    // openSheet() has just replaced.
    sheet->tableViewDidSelectRowAtIndexPath(*sheet->tableView(), {1, 0});
    EXPECT_EQ(preferences->weblinksCurrentView(), std::optional<std::string>("All Weblinks"));
}

TEST_F(WebLinkFilterTest, AStoredStateOfAnotherColumnOrFormFallsBackToTheNameRow) {
    // Pairs a stored value with the sort order expected from it. The selected row is 0 in each
    // case, since the name is the only column offered.
    struct Case {
        const char* what;
        base::Value stored;
        std::uint64_t order;
    };
    base::ValueDictionary otherColumn{{"sortColumn", base::Value(std::string("linkEntry"))},
                                      {"sortOrder", base::Value(std::int64_t(2))}};
    base::ValueDictionary wrongType{{"sortColumn", base::Value(std::int64_t(3))},
                                    {"sortOrder", base::Value(std::int64_t(2))}};
    // A well-formed state for an unlisted column keeps its order of 2. If the column is not text,
    // the whole state is dropped, so its order of 2 is lost as well and the default of 1 applies.
    // A bare string is treated the same way.
    const Case cases[] = {
        {"another column", base::Value(otherColumn), 2},
        {"a column that is no text", base::Value(wrongType), 1},
        {"not a dictionary", base::Value(std::string("displayName")), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Stored before the sheet opens, so that the newly built sort controller meets this value.
        // Each case overwrites the one before it under the same key.
        preferences->setObjectForKey(c.stored, WebLinksSortController::kStateKey);
        openSheet();
        EXPECT_EQ(sheet->selection()[0], 0);
        EXPECT_EQ(sort->sortState().sortOrder(), c.order);
    }
}

} // namespace
} // namespace corvane

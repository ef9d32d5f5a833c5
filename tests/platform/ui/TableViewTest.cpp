/*
 * Runs a TableView against a data source made of plain string vectors and compares what the table
 * reports with what those vectors hold. The fixture loads the same two sections before each test,
 * so {0, 2} starts as "c" and {1, 1} as "y". Tests edit the vectors and report the edit in a
 * batch, or tap, swipe and reload, then look at counts, cell texts, selection and recorded
 * delegate events. The order matters: the table checks reported changes against the counts it last
 * loaded, so the vectors and the reports must agree by the end of a batch.
 */
#include "UiTestSupport.h"

#include <nlohmann/json.hpp>

#include "ui/Label.h"
#include "ui/TreeSerializer.h"
#include "ui/ViewTexts.h"

#include "ui/ScreenDriver.h"
#include "ui/SwipeActionsConfiguration.h"
#include "ui/TableView.h"

using namespace ui;

namespace {

// Rows are strings per section; the test changes them and tells the table.
class Rows : public TableViewDataSource, public TableViewDelegate {
public:
    // The outer index is the section and the inner one the row. Counts and texts are read from
    // here at each call, so an edit shows as soon as the table asks, even if it was never told.
    std::vector<std::vector<std::string>> sections;
    std::vector<std::string> events;

    int numberOfSectionsInTableView(TableView&) override { return int(sections.size()); }
    int tableViewNumberOfRowsInSection(TableView&, int s) override { return int(sections[size_t(s)].size()); }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& table, IndexPath ip) override {
        // The cell may have served another row before, so its text is set on every call; otherwise
        // an earlier row's text could remain.
        auto cell = table.dequeueReusableCell("row", ip);
        cell->textLabel().setText(sections[size_t(ip.section)][size_t(ip.row)]);
        return cell;
    }
    std::optional<std::string> tableViewTitleForHeaderInSection(TableView&, int s) override {
        return "Section " + std::to_string(s);
    }
    // The string is erased before the table is told, because the table checks its old count less
    // the deletion against the data source: 3 - 1 must equal the 2 rows left. The editing style is
    // ignored, so any commit deletes the row.
    void tableViewCommitEditingStyle(TableView& table, TableViewCellEditingStyle, IndexPath ip) override {
        sections[size_t(ip.section)].erase(sections[size_t(ip.section)].begin() + ip.row);
        (void)table.deleteRowsAtIndexPaths({ip});
    }
    void tableViewDidSelectRowAtIndexPath(TableView&, IndexPath ip) override { events.push_back("select " + ip.description()); }
    void tableViewDidDeselectRowAtIndexPath(TableView&, IndexPath ip) override {
        events.push_back("deselect " + ip.description());
    }
};

class TableViewTest : public uitest::UiTest {
protected:
    // The base SetUp goes first since it resets the application and makes the window. The closing
    // reload gives the table its starting counts of 3 and 2, against which later updates are
    // checked.
    void SetUp() override {
        UiTest::SetUp();
        rows->sections = {{"a", "b", "c"}, {"x", "y"}};
        table->setDataSource(rows);
        table->setDelegate(rows);
        table->reloadData();
    }
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
    std::shared_ptr<TableView> table = std::make_shared<TableView>();
};

// One batch to try: "change" edits the vectors and "tell" reports it to the table, rightly or
// wrongly. "code" is compared only when the batch fails, so the 0 in consistent cases is never
// read.
struct UpdateCase {
    const char* name;
    std::function<void(std::vector<std::vector<std::string>>&)> change;
    std::function<void(TableView&)> tell;
    bool consistent;
    long code;
};

TEST_F(TableViewTest, BatchUpdatesAreCheckedAgainstTheDataSource) {
    // Deletions use positions from before the batch and insertions positions from after it. In the
    // combined case section 0 goes from 3 to 2 rows, and "z" lands at {1, 2}, which exists only in
    // the new section 1. In the case told twice, {0, 3} is the new fourth row but {0, 4} lies past
    // it, so the index error is reported and not the row count error.
    const std::vector<UpdateCase> cases = {
        {"insert row", [](auto& s) { s[0].insert(s[0].begin() + 1, "new"); },
         [](TableView& t) { (void)t.insertRowsAtIndexPaths({{0, 1}}); }, true, 0},
        {"delete and insert in one batch",
         [](auto& s) { s[0].erase(s[0].begin()); s[1].push_back("z"); },
         [](TableView& t) { (void)t.deleteRowsAtIndexPaths({{0, 0}}); (void)t.insertRowsAtIndexPaths({{1, 2}}); }, true, 0},
        {"move between sections",
         [](auto& s) { s[1].insert(s[1].begin(), s[0].back()); s[0].pop_back(); },
         [](TableView& t) { (void)t.moveRowAtIndexPath({0, 2}, {1, 0}); }, true, 0},
        {"delete section", [](auto& s) { s.erase(s.begin()); },
         [](TableView& t) { (void)t.deleteSections({0}); }, true, 0},
        {"reload section with new count", [](auto& s) { s[1] = {"only"}; },
         [](TableView& t) { (void)t.reloadSections({1}); }, true, 0},
        {"row added but not told", [](auto& s) { s[0].push_back("d"); }, [](TableView&) {}, false,
         BatchUpdates::InvalidRowCount},
        {"insert told twice the rows", [](auto& s) { s[0].push_back("d"); },
         [](TableView& t) { (void)t.insertRowsAtIndexPaths({{0, 3}, {0, 4}}); }, false, BatchUpdates::IndexOutOfRange},
        {"section deleted but not removed", [](auto&) {}, [](TableView& t) { (void)t.deleteSections({1}); }, false,
         BatchUpdates::InvalidSectionCount},
        {"delete of a row that never was", [](auto&) {}, [](TableView& t) { (void)t.deleteRowsAtIndexPaths({{1, 9}}); },
         false, BatchUpdates::IndexOutOfRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same rows, and the reload drops whatever the previous batch
        // left in the table, a failed one included.
        rows->sections = {{"a", "b", "c"}, {"x", "y"}};
        table->reloadData();
        // The vectors change inside the block, so the table still has the counts of the reload to
        // compare with.
        auto result = table->performBatchUpdates([&] {
            c.change(rows->sections);
            c.tell(*table);
        });
        EXPECT_EQ(result.ok(), c.consistent);
        if (!result.ok()) {
            EXPECT_EQ(result.error().domain(), BatchUpdates::kErrorDomain);
            EXPECT_EQ(result.error().code(), c.code);
        }
        // Either way the table shows what the data source holds now.
        ASSERT_EQ(table->numberOfSections(), int(rows->sections.size()));
        // The counts are asserted fatally before any text is compared, since a table with more
        // rows than the vector would make the inner loop index past its end.
        for (int s = 0; s < table->numberOfSections(); ++s) {
            ASSERT_EQ(table->numberOfRowsInSection(s), int(rows->sections[size_t(s)].size()));
            for (int r = 0; r < table->numberOfRowsInSection(s); ++r)
                EXPECT_EQ(table->cellForRowAtIndexPath({s, r})->textLabel().text(), rows->sections[size_t(s)][size_t(r)]);
        }
    }
}

TEST_F(TableViewTest, SelectionFollowsRowsThroughUpdates) {
    table->selectRowAtIndexPath(IndexPath{0, 2});
    // Here the rows change before the batch opens. That works too, because the table keeps its
    // loaded count of 3, and 3 - 1 + 2 matches the four rows "n1", "n2", "b", "c".
    rows->sections[0].erase(rows->sections[0].begin());
    rows->sections[0].insert(rows->sections[0].begin(), {"n1", "n2"});
    // Removing row 0 takes "c" from row 2 to row 1, and the two rows inserted at 0 and 1 push it
    // on to row 3.
    auto result = table->performBatchUpdates([&] {
        (void)table->deleteRowsAtIndexPaths({{0, 0}});
        (void)table->insertRowsAtIndexPaths({{0, 0}, {0, 1}});
    });
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 3})) << "\"c\" moved from row 2 to row 3";
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 3})->isSelected(), true);
}

TEST_F(TableViewTest, EditModeMultiSelectionTogglesAndClearsOnLeaving) {
    table->setAllowsMultipleSelectionDuringEditing(true);
    table->setEditing(true);
    EXPECT_TRUE(table->tapRow({0, 0}));
    EXPECT_TRUE(table->tapRow({1, 1}));
    EXPECT_TRUE(table->tapRow({0, 2}));
    // The selected paths come back sorted by section and then row, although {1, 1} was tapped
    // before {0, 2}. The events further down keep the order of the taps.
    EXPECT_EQ(table->indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 0}, {0, 2}, {1, 1}}));
    EXPECT_TRUE(table->tapRow({0, 0})) << "a second tap deselects";
    EXPECT_EQ(table->indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 2}, {1, 1}}));
    EXPECT_EQ(rows->events, (std::vector<std::string>{"select [0, 0]", "select [1, 1]", "select [0, 2]", "deselect [0, 0]"}));
    table->setEditing(false);
    EXPECT_TRUE(table->indexPathsForSelectedRows().empty());
}

TEST_F(TableViewTest, SingleSelectionReplacesThePreviousRow) {
    EXPECT_TRUE(table->tapRow({0, 1}));
    EXPECT_TRUE(table->tapRow({1, 0}));
    EXPECT_EQ(table->indexPathsForSelectedRows(), (std::vector<IndexPath>{{1, 0}}));
    // The old row is deselected before the new one is selected, so a delegate never sees two rows
    // selected at once in this mode.
    EXPECT_EQ(rows->events, (std::vector<std::string>{"select [0, 1]", "deselect [0, 1]", "select [1, 0]"}));
    // Multiple selection during editing was not switched on here, so a tap in edit mode is turned
    // down.
    table->setEditing(true);
    EXPECT_FALSE(table->tapRow({0, 0})) << "editing without selection during editing";
}

TEST_F(TableViewTest, DefaultDeleteSwipeCommitsToDataSource) {
    // The driver acts on what is on screen, so the table is put into a visible window first.
    window->setRootViewController(std::make_shared<ViewController>());
    window->rootViewController()->view()->addSubview(table);
    window->makeKeyAndVisible();
    ScreenDriver driver;
    // Rows supplies no swipe actions, so "Delete" is the table's own. It ends in
    // tableViewCommitEditingStyle, which erases "b" and reports the row as deleted.
    ASSERT_TRUE(driver.swipeRowAction(*table, {0, 1}, "Delete").ok());
    EXPECT_EQ(rows->sections[0], (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(table->numberOfRowsInSection(0), 2);
    EXPECT_FALSE(driver.swipeRowAction(*table, {0, 1}, "Archive").ok());
}

TEST_F(TableViewTest, CellsAreReusedAfterReload) {
    // Holding the shared pointer keeps this cell alive over the reload, so its address cannot turn
    // up again as that of a newly allocated cell.
    auto first = table->cellForRowAtIndexPath({0, 0});
    table->reloadData();
    std::set<TableViewCell*> after;
    for (auto& c : table->visibleCells()) after.insert(c.get());
    EXPECT_TRUE(after.count(first.get())) << "a recycled cell is handed out again";
    // The set merges equal pointers, so five entries for 3 + 2 rows mean that no cell serves two
    // rows.
    EXPECT_EQ(after.size(), 5u);
}

// The page draws each cell as a node of its own and names it in the events
// it sends back: a reload that changed no row must not hand the first row's
// cell to the last (a right click on a row the page has not drawn anew would
// open another file's menu).
TEST_F(TableViewTest, AReloadGivesEveryRowItsOwnCellBack) {
    const std::vector<IndexPath> places{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}};
    std::vector<TableViewCell*> before;
    for (auto ip : places) before.push_back(table->cellForRowAtIndexPath(ip).get());
    // The second round shows that the pairing of rows and cells lasts over repeated reloads and
    // not just the first.
    for (int round = 0; round < 2; ++round) {
        table->reloadData();
        for (size_t i = 0; i < places.size(); ++i)
            EXPECT_EQ(table->cellForRowAtIndexPath(places[i]).get(), before[i])
                << places[i].description() << ", round " << round;
    }
    // Built in the other order, too.
    table->reloadData();
    // Asking for the last row first would expose a table that hands out cells by order of request:
    // {1, 1} would get the cell of {0, 0}. The condition tests i before lowering it, so the body
    // sees 4 down to 0 and the unsigned index does not wrap there.
    for (size_t i = places.size(); i-- > 0;)
        EXPECT_EQ(table->cellForRowAtIndexPath(places[i]).get(), before[i]) << places[i].description();
}

} // namespace

// An empty list's message is the table's background view, set while the data
// source answers for its sections: the page draws it and the screen's texts
// hold it, and it goes once there are rows again.
TEST_F(TableViewTest, AnEmptyTablesBackgroundMessageIsDrawnAndGoesWithRows) {
    struct EmptySays : Rows {
        std::shared_ptr<Label> message = std::make_shared<Label>();
        // This calls back into the table while the table is asking for its count, so
        // setBackgroundView must work in the middle of a reload. A null pointer takes the message
        // away once there is a section.
        int numberOfSectionsInTableView(TableView& table) override {
            table.setBackgroundView(sections.empty() ? message : nullptr);
            return Rows::numberOfSectionsInTableView(table);
        }
    };
    auto empty = std::make_shared<EmptySays>();
    empty->message->setText("Nothing here");
    table->setDataSource(empty);
    table->reloadData();
    auto json = TreeSerializer::subtreeJson(*table);
    ASSERT_TRUE(json.contains("backgroundView"));
    EXPECT_EQ(json["backgroundView"].dump().find("Nothing here") != std::string::npos, true) << json.dump();
    std::vector<std::string> texts;
    appendVisibleTexts(*table, texts);
    // The whole list is compared, so the message must appear exactly once and with no header or
    // row text beside it.
    EXPECT_EQ(texts, std::vector<std::string>{"Nothing here"});

    empty->sections = {{"a"}};
    table->reloadData();
    EXPECT_FALSE(TreeSerializer::subtreeJson(*table).contains("backgroundView"));
}

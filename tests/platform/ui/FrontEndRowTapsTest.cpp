/*
 * Checks that a tap sent by a page still finds its row after a reload, when the view id it carries
 * may be gone or belong to another row. Beside the id, a tap brings a description of the row as
 * drawn: its holder, place and title, the path of positions down to the view, and a key for each
 * view on the way. The fixture's rowOf reads that description off the live views, so a test takes
 * it before reloading, then sends it and looks at what was selected or pressed. The last tests
 * change the rows or spoil the description and expect a refusal.
 */
#include "UiTestSupport.h"

#include <nlohmann/json.hpp>

#include "ui/Button.h"
#include "ui/CollectionView.h"
#include "ui/CollectionViewCell.h"
#include "ui/CollectionViewDataSource.h"
#include "ui/CollectionViewDelegate.h"
#include "ui/CollectionViewListLayout.h"
#include "ui/Label.h"
#include "ui/StackView.h"
#include "ui/TableView.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/TreeSerializer.h"
#include "ui/frontend/PageSession.h"

using namespace ui;
using json = nlohmann::json;

namespace rowtaps {

// Rows built anew on every reload, as a screen that makes its cells does:
// the page's nodes of the rows it drew go stale with each reload. Each row
// holds a label and a button whose title the test sets.
class Rows : public TableViewDataSource, public TableViewDelegate {
public:
    std::vector<std::string> titles{"Alpha", "Bravo", "Charlie"};
    std::string buttonTitle = "Download";
    std::string identifier = "document";
    std::vector<IndexPath> selected;
    std::vector<std::string> pressed;

    int tableViewNumberOfRowsInSection(TableView&, int) override { return int(titles.size()); }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, IndexPath ip) override {
        auto cell = std::make_shared<TableViewCell>();
        cell->setAccessibilityIdentifier(identifier);
        cell->textLabel().setText(titles[size_t(ip.row)]);
        auto button = std::make_shared<Button>();
        button->setTitleForState(buttonTitle);
        // The row's title is copied into the action when the cell is built, while the button's
        // title is read at the press. A press in the third row is thus recorded as "Download
        // Charlie".
        button->addAction(ControlEvent::TouchUpInside,
                          [this, title = titles[size_t(ip.row)]](Control& c) {
                              pressed.push_back(static_cast<Button&>(c).currentTitle() + " " + title);
                          });
        cell->contentView().addSubview(button);
        return cell;
    }
    void tableViewDidSelectRowAtIndexPath(TableView&, IndexPath ip) override { selected.push_back(ip); }
};

// Rows whose cells come back from the table's pool, each to whatever place asks next.
class ReusedRows : public TableViewDataSource {
public:
    std::vector<std::string> titles{"Alpha", "Bravo", "Charlie", "Delta"};
    int tableViewNumberOfRowsInSection(TableView&, int) override { return int(titles.size()); }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& table, IndexPath ip) override {
        // Asked without the place: the table hands out whichever cell waits.
        auto cell = table.dequeueReusableCell("row");
        // With nothing waiting in the pool a cell is made under the same "row" identifier that the
        // request above uses, so that it can come back for reuse.
        if (!cell) cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "row");
        cell->textLabel().setText(titles[size_t(ip.row)]);
        return cell;
    }
};

class Items : public CollectionViewDataSource, public CollectionViewDelegate {
public:
    std::vector<std::string> titles{"One", "Two", "Three"};
    std::vector<IndexPath> selected;
    int collectionViewNumberOfItemsInSection(CollectionView&, int) override { return int(titles.size()); }
    std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(CollectionView&, IndexPath ip) override {
        auto cell = std::make_shared<CollectionViewCell>();
        cell->contentView().addSubview(std::make_shared<Label>(titles[size_t(ip.item())]));
        return cell;
    }
    void collectionViewDidSelectItemAtIndexPath(CollectionView&, IndexPath ip) override { selected.push_back(ip); }
};

// A screen with a table and a collection, drawn once for the page.
class FrontEndRowTapsTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        auto screen = std::make_shared<ViewController>();
        table->setDataSource(rows);
        table->setDelegate(rows);
        screen->view()->addSubview(table);
        collection->setDataSource(items);
        collection->setDelegate(items);
        screen->view()->addSubview(collection);
        show(screen);
        page.sendFullTree();
    }

    // What the page sends with an event on `view`, read off the views as the
    // page drew them: where the view lies in its row and what it showed.
    json rowOf(View& view) {
        // Both lists are filled from the front while climbing, so they end up running from the row
        // down to the view. The climb stops at the enclosing cell, so the view must lie in a row
        // or be one; otherwise it ends in a null pointer that is used after the loop.
        json path = json::array(), keys = json::array();
        View* v = &view;
        for (; v && !dynamic_cast<TableViewCell*>(v) && !dynamic_cast<CollectionViewCell*>(v); v = v->superview()) {
            const auto siblings = TreeSerializer::drawnSubviews(*v->superview());
            // Positions are counted among the drawn subviews and not in the order of adding,
            // because the two differ in a stack.
            path.insert(path.begin(), std::find(siblings.begin(), siblings.end(), v->shared_from_this()) - siblings.begin());
            keys.insert(keys.begin(), keyOf(*v));
        }
        // The cell's own key goes in front, so there is one key more than there are steps: for the
        // cell itself the path is empty and the keys have one entry.
        keys.insert(keys.begin(), keyOf(*v));
        std::string title;
        std::optional<IndexPath> ip;
        std::uint64_t in = 0;
        if (auto* cell = dynamic_cast<TableViewCell*>(v)) {
            title = cell->textLabel().text();
            ip = table->indexPathForCell(*cell);
            in = page.viewId(*table);
        } else {
            title = static_cast<Label&>(*static_cast<CollectionViewCell*>(v)->contentView().subviews().back()).text();
            ip = collection->indexPathForCell(*static_cast<CollectionViewCell*>(v));
            in = page.viewId(*collection);
        }
        // The optional place is read unchecked, so call this only while the cell is still in its
        // table or collection.
        return json{{"in", in}, {"section", ip->section}, {"item", ip->row}, {"path", path}, {"keys", keys}, {"title", title}};
    }
    // Four strings tell one view from another, the last empty for what is no button. A button
    // renamed from Download to Delete gets another key even at the same position.
    static json keyOf(View& v) {
        auto* button = dynamic_cast<Button*>(&v);
        return json::array({v.typeName(), v.accessibilityIdentifier(), v.accessibilityLabel(),
                            button ? button->currentTitle() : std::string()});
    }
    std::shared_ptr<TableViewCell> row(int r) { return table->cellForRowAtIndexPath({0, r}); }
    Button& buttonOf(TableViewCell& cell) { return static_cast<Button&>(*cell.contentView().subviews().back()); }
    // A null row leaves the field out, giving a tap known by its view id only.
    std::string event(const char* type, View& view, const json& row) {
        json e{{"type", type}, {"vid", page.viewId(view)}};
        if (!row.is_null()) e["row"] = row;
        return e.dump();
    }

    frontend::PageSession page{[](std::string) {}};
    std::shared_ptr<TableView> table = std::make_shared<TableView>();
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
    std::shared_ptr<CollectionView> collection =
        std::make_shared<CollectionView>(Rect(0, 0, 390, 400), std::make_shared<CollectionViewListLayout>());
    std::shared_ptr<Items> items = std::make_shared<Items>();
};

TEST_F(FrontEndRowTapsTest, ATapOnARowThatAReloadBuiltAgainReachesTheRowNowAtItsPlace) {
    // Holding the old cell keeps its address from being reused, so the later comparison with the
    // new cell at this place is a true one.
    auto drawn = row(1);
    const json seen = rowOf(*drawn);
    const std::string tap = event("tap", *drawn, seen);
    const std::string bare = event("tap", *drawn, nullptr);

    // A synchronisation run reloads the table while the tap is on its way.
    table->reloadData();
    auto refused = page.handleMessage(bare);
    ASSERT_FALSE(refused) << "the row's own id names a view that is gone";
    EXPECT_EQ(refused.error().code(), frontend::PageSession::UnknownView);
    // Same id as the refused message: the row description alone lets this one through.
    ASSERT_TRUE(page.handleMessage(tap));
    EXPECT_EQ(rows->selected, (std::vector<IndexPath>{{0, 1}}));
    EXPECT_NE(row(1), drawn) << "a row of its own";

    // The same once the page was sent the rebuilt rows but had not drawn them.
    table->reloadData();
    page.flush();
    ASSERT_TRUE(page.handleMessage(tap));
    EXPECT_EQ(rows->selected.size(), 2u);
    EXPECT_EQ(rows->selected.back(), (IndexPath{0, 1}));

    // A button in the row: found by its path, the rebuilt row's button is pressed.
    auto button = rowOf(buttonOf(*row(2)));
    const std::string press = event("tap", buttonOf(*row(2)), button);
    table->reloadData();
    ASSERT_TRUE(page.handleMessage(press));
    EXPECT_EQ(rows->pressed, std::vector<std::string>{"Download Charlie"});

    // An item of a collection alike.
    auto item = collection->cellForItemAtIndexPath(IndexPath::forItem(2, 0));
    const std::string pick = event("tap", *item, rowOf(*item));
    collection->reloadData();
    ASSERT_TRUE(page.handleMessage(pick));
    EXPECT_EQ(items->selected, (std::vector<IndexPath>{IndexPath::forItem(2, 0)}));
}

// Rows whose two buttons stand in a stack that arranged them in the other
// order than they were added: the page draws, and counts its path by, the
// arranged order.
class StackedRows : public TableViewDataSource {
public:
    std::vector<std::string> pressed;
    int tableViewNumberOfRowsInSection(TableView&, int) override { return 1; }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, IndexPath) override {
        auto cell = std::make_shared<TableViewCell>();
        cell->textLabel().setText("Alpha");
        auto stack = std::make_shared<StackView>();
        for (const char* title : {"Open", "Share"}) {
            auto button = std::make_shared<Button>();
            button->setTitleForState(title);
            button->addAction(ControlEvent::TouchUpInside, [this, title](Control&) { pressed.push_back(title); });
            stack->addArrangedSubview(button);
        }
        // Share, the last button added, moves to the front of the arrangement. The arranged order
        // is now Share, Open while the order of adding was Open, Share, so a path counted the
        // wrong way would press Open.
        stack->insertArrangedSubview(stack->subviews().back(), 0);
        cell->contentView().addSubview(stack);
        return cell;
    }
};

TEST_F(FrontEndRowTapsTest, AViewInAStackOfARowIsFoundAtThePlaceThePageDrewIt) {
    auto stacked = std::make_shared<StackedRows>();
    table->setDataSource(stacked);
    table->reloadData();
    page.flush(true);
    auto& stack = static_cast<StackView&>(*row(0)->contentView().subviews().back());
    auto& first = *TreeSerializer::drawnSubviews(stack).front();
    ASSERT_EQ(static_cast<Button&>(first).currentTitle(), "Share") << "drawn first: arranged first";
    const std::string tap = event("tap", first, rowOf(first));
    table->reloadData();
    ASSERT_TRUE(page.handleMessage(tap));
    EXPECT_EQ(stacked->pressed, std::vector<std::string>{"Share"});
}

// The id is worse than stale here: it names a live view that now shows another row, so the place
// and title in the description must win over it.
TEST_F(FrontEndRowTapsTest, ARowWhoseCellAReloadGaveToAnotherPlaceIsStillFoundByItsPlace) {
    auto reused = std::make_shared<ReusedRows>();
    table->setDataSource(reused);
    table->reloadData();
    page.flush(true);
    auto drawn = row(1);
    ASSERT_NE(drawn, nullptr);
    // Made while the cell still shows Bravo, since rowOf reads the live views.
    const std::string tap = event("tap", *drawn, rowOf(*drawn));
    // The page has heard of the reload, not yet drawn it: the cell it drew
    // as "Bravo" stands in the window as another row.
    table->reloadData();
    page.flush(true);
    // These three checks make sure the case really arises: place 1 has another cell, while the old
    // one is still in the window under another title. Without them the test could pass on a cell
    // that was simply gone.
    ASSERT_NE(row(1), drawn);
    ASSERT_NE(drawn->window(), nullptr);
    ASSERT_NE(drawn->textLabel().text(), "Bravo");
    ASSERT_TRUE(page.handleMessage(tap));
    // Only the data source was swapped; the table's delegate is still the fixture's own rows
    // object, so the selection is recorded there.
    EXPECT_EQ(rows->selected, (std::vector<IndexPath>{{0, 1}}));
}

TEST_F(FrontEndRowTapsTest, ATapIsRefusedWhenTheRowAtItsPlaceIsAnotherOrGone) {
    struct Case {
        const char* what;
        std::function<void()> change;
        int target; // -1: the row itself, else the row's button
    };
    // When the rows shift to Zulu, Alpha, Bravo, Charlie, place 1 holds Alpha although the tap
    // meant Bravo. The tap is refused; it is not sent after Bravo to place 2.
    const std::vector<Case> cases{
        {"another row took the place", [&] { rows->titles = {"Alpha", "Delta", "Charlie"}; }, -1},
        {"the rows shifted under the tap", [&] { rows->titles = {"Zulu", "Alpha", "Bravo", "Charlie"}; }, -1},
        {"the place is past the last row", [&] { rows->titles = {"Alpha"}; }, -1},
        {"a row of another kind", [&] { rows->identifier = "folder"; }, -1},
        {"the button at the place does something else", [&] { rows->buttonTitle = "Delete"; }, 0},
        {"the table is gone", [&] { table->removeFromSuperview(); }, -1}, // last: it stays gone
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        rows->titles = {"Alpha", "Bravo", "Charlie"};
        rows->identifier = "document";
        rows->buttonTitle = "Download";
        table->reloadData();
        page.flush(true);
        auto drawn = row(1);
        View& target = c.target < 0 ? static_cast<View&>(*drawn) : buttonOf(*drawn);
        const std::string tap = event("tap", target, rowOf(target));
        // The change comes after the tap's text is made and shows with the reload, so the message
        // describes what was drawn before it.
        c.change();
        table->reloadData();
        auto result = page.handleMessage(tap);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code(), frontend::PageSession::UnknownView);
    }
    // Checked once for all cases, as neither list is cleared between them: a row selected or a
    // button pressed in any round would still show here.
    EXPECT_TRUE(rows->selected.empty());
    EXPECT_TRUE(rows->pressed.empty());
}

TEST_F(FrontEndRowTapsTest, ARowThatIsNotWellFormedIsRefusedUnread) {
    // A valid description to spoil one field at a time. The view id sent with it names a row that
    // is shown, so the refusals below are due to the description alone.
    const json good = rowOf(*row(0));
    auto with = [&](const char* key, json value) {
        // A null value removes the key instead of setting it to null, which is how the missing
        // fields are made.
        json r = good;
        if (value.is_null()) r.erase(key);
        else r[key] = std::move(value);
        return r;
    };
    // The valid description is of the row itself, with an empty path and one key, so an empty list
    // of keys is one short. The place 5,000,000,000 does not fit a 32-bit int; cut down to 32 bits
    // it would become 705,032,704, a different row number.
    const std::vector<std::pair<const char*, json>> cases{
        {"not an object", json::array({1, 2})},
        {"no table", with("in", nullptr)},
        {"a negative place", with("section", -1)},
        {"a place past any table", with("item", 5'000'000'000LL)},
        {"a path that is no list", with("path", "0.1")},
        {"a step that is no index", with("path", json::array({"0"}))},
        {"a path longer than any row", with("path", json(std::vector<int>(40, 0)))},
        {"views not one more than the steps", with("keys", json::array())},
        {"a view told by a number", with("keys", json::array({json::array({1, "", "", ""})}))},
        {"no title", with("title", nullptr)},
        {"a title longer than any", with("title", std::string(20000, 'x'))},
    };
    for (auto& [what, r] : cases) {
        SCOPED_TRACE(what);
        auto result = page.handleMessage(event("tap", *row(0), r));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code(), frontend::PageSession::Malformed);
    }
    // A table named in place of a row's holder: the label is no table.
    json label = with("in", page.viewId(row(0)->textLabel()));
    auto result = page.handleMessage(event("tap", *row(0), label));
    ASSERT_FALSE(result);
    // The description is well formed this time, and what fails is its holder. The test asks only
    // that the code differ from Malformed and leaves open which one it is.
    EXPECT_NE(result.error().code(), frontend::PageSession::Malformed);
    EXPECT_TRUE(rows->selected.empty());
}

} // namespace rowtaps

#include "UiTestSupport.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/CollectionViewCell.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/StackView.h"
#include "ui/TapGestureRecognizer.h"
#include "ui/TableView.h"
#include "ui/TableViewDataSource.h"
#include "ui/frontend/PageSession.h"

using namespace ui;
using json = nlohmann::json;

namespace updates {

class LongRows : public TableViewDataSource {
public:
    std::vector<int> counts{1000};
    int numberOfSectionsInTableView(TableView&) override { return int(counts.size()); }
    int tableViewNumberOfRowsInSection(TableView&, int s) override { return counts[size_t(s)]; }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& t, IndexPath ip) override {
        ++built;
        auto cell = t.dequeueReusableCell("row", ip);
        cell->textLabel().setText("Row " + std::to_string(ip.section) + "." + std::to_string(ip.row));
        return cell;
    }
    int built = 0;
};

// A screen with a label and a long table, and a page that records what it is
// sent and how often the window's change notices asked for a flush.
class FrontEndUpdatesTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        screen = std::make_shared<ViewController>();
        screen->view()->addSubview(label);
        table->setDataSource(rows);
        screen->view()->addSubview(table);
        nav = std::make_shared<NavigationController>(screen);
        show(nav);
        page.sendFullTree();
        asked = 0;
    }
    json last() const { return json::parse(sent.back()); }
    std::map<std::uint64_t, json> nodesOf(const json& message) const {
        std::map<std::uint64_t, json> out;
        for (auto& n : message["nodes"]) out[n["vid"].get<std::uint64_t>()] = n;
        return out;
    }
    json tableNode(const json& message) {
        auto nodes = nodesOf(message);
        auto it = nodes.find(page.viewId(*table));
        return it == nodes.end() ? json() : it->second;
    }
    std::string sectionsEvent(json firstSection, json sections) {
        json event{{"type", "rows"}, {"vid", page.viewId(*table)}, {"first", 0}, {"count", 10}, {"firstSection", firstSection}};
        if (!sections.is_null()) event["sections"] = sections;
        return event.dump();
    }
    std::string rowsEvent(json first, json count) {
        return json{{"type", "rows"}, {"vid", page.viewId(*table)}, {"first", first}, {"count", count}}.dump();
    }

    // A whole compare of the page right after sends no node and removes none:
    // what the updates sent is what the page holds.
    void expectAWholeFlushSendsNothing() {
        const size_t before = sent.size();
        page.flush(true);
        for (size_t i = before; i < sent.size(); ++i) {
            auto message = json::parse(sent[i]);
            EXPECT_TRUE(message["nodes"].empty()) << message.dump();
            EXPECT_TRUE(message["removed"].empty()) << message.dump();
        }
    }

    std::vector<std::string> sent;
    int asked = 0;
    frontend::PageSession page{[this](std::string m) { sent.push_back(std::move(m)); }, {}, [this] { ++asked; }};
    std::shared_ptr<ViewController> screen;
    std::shared_ptr<NavigationController> nav;
    std::shared_ptr<Label> label = std::make_shared<Label>("Before");
    std::shared_ptr<TableView> table = std::make_shared<TableView>();
    std::shared_ptr<LongRows> rows = std::make_shared<LongRows>();
};

TEST_F(FrontEndUpdatesTest, ChangeNoticesSayWhatIsSentAgain) {
    page.flush();
    EXPECT_EQ(sent.size(), 1u) << "no notice, nothing sent";
    EXPECT_EQ(asked, 0) << "the session's own serialising is no news";

    // A view's own change: that view alone is serialised and sent.
    label->setText("After");
    EXPECT_GT(asked, 0) << "the notice asks for a flush";
    page.flush();
    json update = last();
    ASSERT_EQ(update["nodes"].size(), 1u);
    EXPECT_EQ(update["nodes"][0]["text"], "After");
    EXPECT_TRUE(update["removed"].empty());

    // Changing it there and back again sends nothing.
    label->setText("Other");
    label->setText("After");
    page.flush();
    EXPECT_EQ(sent.size(), 2u);

    // A change of shape is compared over the whole window.
    auto added = std::make_shared<Label>("New");
    screen->view()->addSubview(added);
    page.flush();
    auto nodes = nodesOf(last());
    EXPECT_TRUE(nodes.count(page.viewId(*added)));
    EXPECT_TRUE(nodes.count(page.viewId(*screen->view()))) << "the parent's child list changed";

    // A view that left the window tells this window nothing any more.
    asked = 0;
    added->removeFromSuperview();
    page.flush();
    EXPECT_EQ(last()["removed"], json::array({page.viewId(*added)}));
    asked = 0;
    added->setText("Elsewhere");
    EXPECT_EQ(asked, 0);

    // What changes without a notice waits for the look over the whole window.
    screen->navigationItem().setPrompt(std::string("Prompt"));
    size_t before = sent.size();
    page.flush();
    EXPECT_EQ(sent.size(), before);
    page.flush(true);
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_NE(sent.back().find("Prompt"), std::string::npos);
}

// Views changed in one turn, some inside others that changed: each change
// reaches the page once, a view inside a changed one with that one's nodes,
// and a change beside them (under no changed view) on its own.
TEST_F(FrontEndUpdatesTest, ChangesInsideAChangedViewComeWithItAndThoseBesideItAlone) {
    auto box = std::make_shared<View>();
    auto inner = std::make_shared<View>();
    auto first = std::make_shared<Label>("first");
    auto second = std::make_shared<Label>("second");
    auto third = std::make_shared<Label>("third");
    box->addSubview(first);
    box->addSubview(inner);
    inner->addSubview(second);
    inner->addSubview(third);
    screen->view()->addSubview(box);
    page.flush();

    // Told of from the inside out and interleaved with a change beside them.
    second->setText("second, changed");
    label->setText("beside, changed");
    first->setText("first, changed");
    box->setBackgroundColor(Color::systemBlue());
    third->setText("third, changed");
    page.flush();
    const json update = last();
    std::multiset<std::uint64_t> ids;
    for (auto& n : update["nodes"]) ids.insert(n["vid"].get<std::uint64_t>());
    for (View* v : std::initializer_list<View*>{box.get(), first.get(), second.get(), third.get(), label.get()})
        EXPECT_EQ(ids.count(page.viewId(*v)), 1u) << update.dump();
    EXPECT_EQ(ids.count(page.viewId(*inner)), 0u) << "its node is as the page has it";
    auto nodes = nodesOf(update);
    EXPECT_EQ(nodes[page.viewId(*third)]["text"], "third, changed");
    EXPECT_EQ(nodes[page.viewId(*label)]["text"], "beside, changed");
    expectAWholeFlushSendsNothing();
}

// What a stack lays out by (its alignment, its distribution, the order of
// its arranged views) reaches the page when it changes after the first
// drawing, in the order the stack arranges its views.
TEST_F(FrontEndUpdatesTest, AStacksLayoutAndArrangedOrderReachThePageAsTheyChange) {
    auto a = std::make_shared<Label>("A"), b = std::make_shared<Label>("B"), c = std::make_shared<Label>("C");
    auto stack = std::make_shared<StackView>(std::vector<std::shared_ptr<View>>{a, b, c});
    screen->view()->addSubview(stack);
    page.flush();
    const auto ids = [&](std::initializer_list<View*> views) {
        json out = json::array();
        for (auto* v : views) out.push_back(page.viewId(*v));
        return out;
    };
    const auto stackNode = [&] {
        auto nodes = nodesOf(last());
        auto it = nodes.find(page.viewId(*stack));
        return it == nodes.end() ? json() : it->second;
    };
    ASSERT_EQ(stackNode()["children"], ids({a.get(), b.get(), c.get()}));

    const struct {
        const char* what;
        std::function<void()> change;
        const char* key;
        json value;
    } changes[] = {
        {"centred across its axis", [&] { stack->setAlignment(StackAlignment::Center); }, "alignment", "center"},
        {"spaced out along it", [&] { stack->setDistribution(StackDistribution::EqualSpacing); }, "distribution",
         "equalSpacing"},
        {"its last view inserted first", [&] { stack->insertArrangedSubview(c, 0); }, "children",
         ids({c.get(), a.get(), b.get()})},
        {"a view no longer arranged, then arranged again at the end",
         [&] {
             stack->removeArrangedSubview(*a);
             page.flush();
             stack->addArrangedSubview(a);
         },
         "children", ids({c.get(), b.get(), a.get()})},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        const size_t before = sent.size();
        change.change();
        page.flush();
        ASSERT_GT(sent.size(), before) << "the change was sent";
        EXPECT_EQ(stackNode()[change.key], change.value);
    }
    // Arranged no more, a view the stack still holds is drawn after the arranged ones.
    stack->removeArrangedSubview(*c);
    page.flush();
    EXPECT_EQ(stackNode()["children"], ids({b.get(), a.get(), c.get()}));
}

// A setter given the value a view shows already tells the window nothing (a
// reload sets every row's values again); a new value is a change, and the
// page gets it.
TEST_F(FrontEndUpdatesTest, SettingWhatAViewShowsAlreadyIsNoChange) {
    auto stack = std::make_shared<StackView>();
    screen->view()->addSubview(stack);
    page.flush();
    const struct {
        const char* what;
        std::function<void()> set;
    } setters[] = {
        {"frame", [&] { label->setFrame(Rect(10, 20, 100, 30)); }},
        {"centre",
         [&] {
             label->setCenter(Point{70, 40});
         }},
        {"alpha", [&] { label->setAlpha(0.5); }},
        {"alpha past its range", [&] { label->setAlpha(2); }},
        {"background", [&] { label->setBackgroundColor(Color::systemBlue()); }},
        {"no background", [&] { label->setBackgroundColor(std::nullopt); }},
        {"tint", [&] { label->setTintColor(Color::whiteColor()); }},
        {"corners", [&] { label->setCornerRadius(6); }},
        {"border", [&] { label->setBorderWidth(1); }},
        {"border colour", [&] { label->setBorderColor(Color::whiteColor()); }},
        {"covers the window", [&] { label->setCoversWindow(true); }},
        {"tag", [&] { label->setTag(7); }},
        {"identifier", [&] { label->setAccessibilityIdentifier("status"); }},
        {"accessibility label", [&] { label->setAccessibilityLabel("Status"); }},
        {"interaction", [&] { label->setUserInteractionEnabled(false); }},
        {"stack axis", [&] { stack->setAxis(LayoutAxis::Vertical); }},
        {"stack spacing", [&] { stack->setSpacing(8); }},
        {"stack alignment", [&] { stack->setAlignment(StackAlignment::Trailing); }},
        {"stack distribution", [&] { stack->setDistribution(StackDistribution::FillEqually); }},
        {"hidden", [&] { label->setHidden(true); }},
    };
    for (const auto& setter : setters) {
        SCOPED_TRACE(setter.what);
        const auto changes = window->changeCount();
        const size_t messages = sent.size();
        setter.set();
        EXPECT_GT(window->changeCount(), changes) << "a new value is a change";
        page.flush();
        EXPECT_EQ(sent.size(), messages + 1) << "and reaches the page";
        asked = 0;
        const auto after = window->changeCount();
        setter.set();
        EXPECT_EQ(window->changeCount(), after) << "the same value again is none";
        EXPECT_EQ(asked, 0);
    }
}

// A bar item that is a view of the app's own (a clock) is drawn in the bar as
// that view, and what it shows reaches the page as it changes, not at the
// next look over the whole window. It belongs to the top screen's bar alone.
TEST_F(FrontEndUpdatesTest, ABarItemsOwnViewIsDrawnInTheBarAndSendsItsChanges) {
    auto clock = std::make_shared<Label>("12:00 UTC");
    auto item = BarButtonItem::withCustomView(clock);
    item->setAccessibilityIdentifier("clock");
    screen->navigationItem().setLeftBarButtonItems({item});
    page.flush();
    auto nodes = nodesOf(last());
    const auto barId = page.viewId(nav->navigationBar());
    ASSERT_TRUE(nodes.count(barId));
    ASSERT_EQ(nodes[barId]["left"].size(), 1u);
    EXPECT_EQ(nodes[barId]["left"][0]["identifier"], "clock");
    EXPECT_EQ(nodes[barId]["left"][0]["view"], page.viewId(*clock));
    ASSERT_TRUE(nodes.count(page.viewId(*clock)));
    EXPECT_EQ(nodes[page.viewId(*clock)]["text"], "12:00 UTC");
    EXPECT_FALSE(nodes[barId].contains("children")) << "drawn once, as the item";

    clock->setText("12:01 UTC");
    page.flush();
    ASSERT_EQ(last()["nodes"].size(), 1u);
    EXPECT_EQ(last()["nodes"][0]["text"], "12:01 UTC");

    // A screen pushed over has the bar: the clock leaves it, and comes back with its screen.
    nav->pushViewController(std::make_shared<ViewController>(), false);
    EXPECT_EQ(clock->superview(), nullptr);
    page.flush();
    const auto removed = last()["removed"];
    EXPECT_NE(std::find(removed.begin(), removed.end(), json(page.viewId(*clock))), removed.end());
    nav->popViewController(false);
    EXPECT_EQ(clock->superview(), &nav->navigationBar());

    // A view the app shows elsewhere stays there and is not drawn twice.
    auto placed = std::make_shared<Label>("placed");
    screen->view()->addSubview(placed);
    screen->navigationItem().setRightBarButtonItems({BarButtonItem::withCustomView(placed)});
    EXPECT_EQ(placed->superview(), screen->view().get());
    page.sendFullTree();
    nodes = nodesOf(last());
    ASSERT_EQ(nodes[barId]["right"].size(), 1u);
    EXPECT_FALSE(nodes[barId]["right"][0].contains("view"));
}

TEST_F(FrontEndUpdatesTest, ALongTableSendsTheWindowOfRowsThePageAsksFor) {
    json full = json::parse(sent.front());
    json node = tableNode(full);
    ASSERT_TRUE(node.is_object());
    EXPECT_EQ(node["sections"][0]["rowCount"], 1000);
    EXPECT_EQ(node["sections"][0]["rows"].size(), size_t(TableView::kMaxVisibleRows)) << "before the page asks";
    EXPECT_EQ(node["truncated"], true);

    ASSERT_TRUE(page.handleMessage(rowsEvent(600, 40)));
    page.flush();
    node = tableNode(last());
    ASSERT_TRUE(node.is_object());
    EXPECT_EQ(node["window"], json::array({600, 40}));
    EXPECT_EQ(node["sections"][0]["firstRow"], 600);
    ASSERT_EQ(node["sections"][0]["rows"].size(), 40u);
    // Cells go back to the pool and come again for the new rows: the page
    // hears what they show now.
    bool shown = false;
    for (auto& [id, n] : nodesOf(last())) shown = shown || n.value("text", "") == "Row 0.600";
    EXPECT_TRUE(shown);
    // Only the window's cells stand in the table.
    EXPECT_EQ(table->visibleCells().size(), 40u);
    EXPECT_EQ(table->indexPathsForVisibleRows().front(), (IndexPath{0, 600}));

    // The window spans sections; one that ends before the rows do keeps its size at the end.
    rows->counts = {10, 20};
    table->reloadData();
    page.flush();
    node = tableNode(last());
    EXPECT_EQ(node["window"], json::array({0, 40})) << "the rows end before the window: it moves back";
    EXPECT_EQ(node["sections"][0]["rows"].size(), 10u);
    EXPECT_EQ(node["sections"][1]["rows"].size(), 20u);
    EXPECT_FALSE(node.contains("truncated"));

    ASSERT_TRUE(page.handleMessage(rowsEvent(15, 8)));
    page.flush();
    node = tableNode(last());
    EXPECT_TRUE(node["sections"][0]["rows"].empty());
    EXPECT_EQ(node["sections"][0]["rowCount"], 10);
    EXPECT_EQ(node["sections"][1]["firstRow"], 5);
    EXPECT_EQ(node["sections"][1]["rows"].size(), 8u);

    // Scrolling back builds only the rows that came into the window.
    rows->built = 0;
    ASSERT_TRUE(page.handleMessage(rowsEvent(11, 8)));
    page.flush();
    EXPECT_EQ(rows->built, 4) << "rows 1.1 to 1.4";
}

TEST_F(FrontEndUpdatesTest, AMovedWindowOfRowsSendsItsTableAloneLessTheRowsThatStayed) {
    ASSERT_TRUE(page.handleMessage(rowsEvent(0, 40)));
    page.flush(true);
    auto idOfRow = [&](int row) { return page.viewId(*table->cellForRowAtIndexPath({0, row})); };
    const auto stays = idOfRow(15), leaves = idOfRow(35);
    const auto leavesLabel = page.viewId(table->cellForRowAtIndexPath({0, 35})->textLabel());

    // What changes without a notice waits for the timer's look over the whole
    // window, not for the page's scrolling.
    screen->navigationItem().setPrompt(std::string("Prompt"));
    const size_t before = sent.size();
    ASSERT_TRUE(page.handleMessage(rowsEvent(10, 20)));
    table->cellForRowAtIndexPath({0, 20})->textLabel().setText("Changed");
    page.flush(true);
    ASSERT_EQ(sent.size(), before + 1);
    json update = last();
    EXPECT_EQ(update["type"], "update");
    EXPECT_EQ(sent.back().find("Prompt"), std::string::npos);
    auto nodes = nodesOf(update);
    json node = tableNode(update);
    ASSERT_TRUE(node.is_object());
    EXPECT_EQ(node["window"], json::array({10, 20}));
    ASSERT_EQ(node["sections"][0]["rows"].size(), 20u);
    EXPECT_EQ(node["sections"][0]["rows"][5], stays) << "a row that stayed is named by its id";
    EXPECT_FALSE(nodes.count(stays)) << "and not sent again";
    EXPECT_FALSE(nodes.count(page.viewId(*label)));
    // A row that stayed but changed in the same turn is sent.
    bool changed = false;
    for (auto& [id, n] : nodes) changed = changed || n.value("text", "") == "Changed";
    EXPECT_TRUE(changed);
    // Rows that left the window are gone from the page, with what they held.
    std::set<std::uint64_t> removed;
    for (auto& id : update["removed"]) removed.insert(id.get<std::uint64_t>());
    EXPECT_TRUE(removed.count(leaves));
    EXPECT_TRUE(removed.count(leavesLabel));
    EXPECT_FALSE(removed.count(stays));

    // Scrolling on reuses the cells that left: they come back with what they show now.
    ASSERT_TRUE(page.handleMessage(rowsEvent(20, 20)));
    page.flush(true);
    nodes = nodesOf(last());
    bool shown = false;
    for (auto& [id, n] : nodes) shown = shown || n.value("text", "") == "Row 0.39";
    EXPECT_TRUE(shown);
    EXPECT_FALSE(nodes.count(idOfRow(25)));

    // The look over the whole window finds the page as the moves left it:
    // only the change that had no notice.
    page.flush(true);
    update = last();
    EXPECT_TRUE(update["removed"].empty());
    ASSERT_EQ(update["nodes"].size(), 1u);
    EXPECT_NE(update["nodes"][0].dump().find("Prompt"), std::string::npos);
}

// A reused row is written again only where it changed since the page saw
// it, a change made while it waited in the pool (where no window hears of
// it) included; the look over the whole window then finds the page right.
TEST_F(FrontEndUpdatesTest, AReusedRowSendsOnlyTheViewsThatChangedSinceThePageSawThem) {
    // Rows that never had a cell: a row takes back the cell that last showed it.
    ASSERT_TRUE(page.handleMessage(rowsEvent(600, 1)));
    page.flush(true);
    auto cell = table->cellForRowAtIndexPath({0, 600});
    ASSERT_TRUE(cell);
    std::set<std::uint64_t> heldIds;
    std::function<void(View&)> note = [&](View& v) {
        heldIds.insert(page.viewId(v));
        for (auto& sub : v.subviews()) note(*sub);
    };
    note(*cell);
    const auto content = page.viewId(cell->contentView());
    ASSERT_GT(heldIds.size(), 3u) << "the row holds views that stay as they are";

    // The row leaves for the pool and comes back for the next row (the only
    // one in the pool); meanwhile its content view changes out of any window.
    ASSERT_TRUE(page.handleMessage(rowsEvent(601, 1)));
    ASSERT_EQ(cell->window(), nullptr);
    cell->contentView().setBackgroundColor(Color::rgb(1, 0, 0));
    page.flush(true);
    ASSERT_EQ(table->cellForRowAtIndexPath({0, 601}), cell);
    auto update = last();
    auto nodes = nodesOf(update);
    EXPECT_TRUE(nodes.count(page.viewId(cell->textLabel()))) << "its new text";
    ASSERT_TRUE(nodes.count(content)) << "the change made in the pool";
    EXPECT_TRUE(nodes[content].contains("backgroundColor"));
    const std::set<std::uint64_t> written{page.viewId(*table), page.viewId(*cell), page.viewId(cell->textLabel()),
                                          content};
    for (auto& [id, n] : nodes) EXPECT_TRUE(written.count(id)) << "written as it was: " << n.dump();
    for (auto& id : update["removed"]) EXPECT_FALSE(heldIds.count(id.get<std::uint64_t>())) << "still shown";

    expectAWholeFlushSendsNothing();
}

// The page keeps every node it is sent until a message names it removed:
// after any run of moves of a window of rows, it holds the nodes of the
// tree it draws and no others, and the look over the whole window then
// finds nothing to add or take away.
TEST_F(FrontEndUpdatesTest, AfterMovesOfAWindowThePageHoldsTheNodesItDrawsAndNoOthers) {
    struct Moves {
        const char* what;
        std::vector<std::pair<int, int>> windows; // first, count
    };
    const std::vector<Moves> cases{
        {"down a screen at a time", {{0, 30}, {10, 30}, {20, 30}, {30, 30}}},
        {"down, then back up", {{0, 30}, {20, 30}, {5, 30}}},
        {"jumps far away and back", {{0, 30}, {600, 30}, {10, 30}}},
        {"a window that shrinks and grows", {{0, 40}, {5, 10}, {0, 60}, {50, 5}}},
        {"the same window again", {{0, 30}, {0, 30}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        page.sendFullTree();
        std::map<std::uint64_t, json> held;
        std::uint64_t root = 0;
        const auto apply = [&](const json& message) {
            if (message["type"] == "tree") held.clear();
            for (auto& n : message["nodes"]) held[n["vid"].get<std::uint64_t>()] = n;
            if (message.contains("removed"))
                for (auto& id : message["removed"]) held.erase(id.get<std::uint64_t>());
            if (message["root"].is_number()) root = message["root"].get<std::uint64_t>();
        };
        apply(last());
        for (auto [first, count] : c.windows) {
            const size_t before = sent.size();
            ASSERT_TRUE(page.handleMessage(rowsEvent(first, count)));
            page.flush(true);
            for (size_t i = before; i < sent.size(); ++i) apply(json::parse(sent[i]));
        }
        // The nodes the page reaches from its root, through what each holds.
        std::set<std::uint64_t> reached;
        std::function<void(const json&)> holds = [&](const json& value) {
            if (value.is_number_unsigned()) {
                const auto id = value.get<std::uint64_t>();
                auto it = held.find(id);
                ASSERT_NE(it, held.end()) << "a node the page draws is missing: " << id;
                if (!reached.insert(id).second) return;
                for (const char* key :
                     {"children", "titleView", "tableHeader", "tableFooter", "sections", "left", "right"})
                    if (it->second.contains(key)) holds(it->second[key]);
                return;
            }
            if (value.is_array())
                for (auto& v : value) holds(v);
            if (value.is_object())
                for (const char* key : {"rows", "items", "headerView", "header", "footer", "view"})
                    if (value.contains(key)) holds(value[key]);
        };
        holds(json(root));
        for (auto& [id, n] : held) EXPECT_TRUE(reached.count(id)) << "left on the page: " << n.dump();
        EXPECT_EQ(tableNode(json{{"nodes", json::array({held[page.viewId(*table)]})}})["window"],
                  json::array({c.windows.back().first, c.windows.back().second}));

        expectAWholeFlushSendsNothing();
    }
}

// Looks over a window that stayed as it was leave what the page holds as it
// stands; what a look finds after moves, removals and changes without a
// notice is still all the page is sent: the nodes the page holds, after
// every message applied, are those of the whole tree sent afresh, and a view
// gone from it is refused by id however many looks found nothing since.
TEST_F(FrontEndUpdatesTest, LooksOverAnUnchangedWindowKeepWhatThePageHolds) {
    std::map<std::uint64_t, json> held;
    size_t applied = 0;
    auto apply = [&] {
        for (; applied < sent.size(); ++applied) {
            auto message = json::parse(sent[applied]);
            if (message["type"] == "tree") held.clear();
            for (auto& n : message["nodes"]) held[n["vid"].get<std::uint64_t>()] = n;
            if (message.contains("removed"))
                for (auto& id : message["removed"]) held.erase(id.get<std::uint64_t>());
        }
    };
    auto look = [&](int times) {
        for (int i = 0; i < times; ++i) page.flush(true, true);
        apply();
    };
    apply();
    look(3);
    const std::uint64_t labelId = page.viewId(*label);
    // A change without a notice, between looks that found none.
    screen->navigationItem().setPrompt(std::string("Prompt"));
    look(1);
    EXPECT_NE(sent.back().find("Prompt"), std::string::npos);
    // The page moves the table's window, and looks follow.
    for (long first : {40L, 300L, 45L}) {
        ASSERT_TRUE(page.handleMessage(rowsEvent(first, 20)));
        page.flush(true);
        look(2);
    }
    // Away and back between two looks: the second finds the window the first did.
    for (long first : {600L, 45L}) {
        ASSERT_TRUE(page.handleMessage(rowsEvent(first, 20)));
        page.flush(true);
    }
    look(2);
    // A view goes, and the looks after it find the window as it now is.
    label->removeFromSuperview();
    page.flush();
    apply();
    EXPECT_FALSE(held.count(labelId)) << "the label's node is gone from the page";
    look(3);
    auto tap = page.handleMessage(json{{"type", "tap"}, {"vid", labelId}}.dump());
    ASSERT_FALSE(tap);
    EXPECT_EQ(tap.error().code(), frontend::PageSession::UnknownView);
    // Back again, as a new node.
    screen->view()->addSubview(label);
    page.flush();
    look(2);
    EXPECT_TRUE(held.count(page.viewId(*label)));

    const auto heldNow = held;
    std::set<std::uint64_t> ids;
    for (auto& [id, n] : heldNow) ids.insert(id);
    page.sendFullTree();
    apply();
    std::set<std::uint64_t> fresh;
    for (auto& [id, n] : held) fresh.insert(id);
    EXPECT_EQ(ids, fresh) << "what the page held is the whole tree";
    for (auto& [id, n] : held) EXPECT_EQ(heldNow.at(id), n) << "a node held as it was written then";
}

// A look passes over a part of the window that the last look found as the
// page has it, down to its last view, while nothing there has changed since:
// what no setter tells of (a control's highlighting, a recogniser added or
// switched off), deep inside such a part, is still found by the next look,
// and the page holds what a whole tree sent afresh gives.
TEST_F(FrontEndUpdatesTest, ALookPassesOverWhatStayedAsThePageHasItAndFindsWhatChangedUntold) {
    // A tile of plain views, as a grid's are, held by the screen's view.
    auto tile = std::make_shared<CollectionViewCell>("tile");
    auto inner = std::make_shared<View>();
    auto title = std::make_shared<Label>("Title");
    auto info = std::make_shared<Button>();
    info->setTitleForState(std::string("Info"));
    info->setTitleForState(std::string("Pressed"), ControlState::Highlighted);
    tile->contentView().addSubview(inner);
    inner->addSubview(title);
    inner->addSubview(info);
    screen->view()->addSubview(tile);
    page.flush();

    std::map<std::uint64_t, json> held;
    size_t applied = 0;
    auto apply = [&] {
        for (; applied < sent.size(); ++applied) {
            auto message = json::parse(sent[applied]);
            if (message["type"] == "tree") held.clear();
            for (auto& n : message["nodes"]) held[n["vid"].get<std::uint64_t>()] = n;
            if (message.contains("removed"))
                for (auto& id : message["removed"]) held.erase(id.get<std::uint64_t>());
        }
    };
    auto look = [&](int times) {
        for (int i = 0; i < times; ++i) page.flush(true, true);
        apply();
    };
    auto heldOf = [&](View& v) { return held[page.viewId(v)].dump(); };
    apply();
    look(3);
    ASSERT_NE(heldOf(*info).find("\"Info\""), std::string::npos);

    auto tap = std::make_shared<TapGestureRecognizer>([](GestureRecognizer&) {});
    struct Case {
        const char* what;
        std::function<void()> change;
        std::function<bool()> found; // in what the page holds after one look
    };
    const std::vector<Case> cases{
        {"a button deep in the tile highlighted", [&] { info->setHighlighted(true); },
         [&] { return heldOf(*info).find("\"Pressed\"") != std::string::npos; }},
        {"and no longer", [&] { info->setHighlighted(false); },
         [&] { return heldOf(*info).find("\"Info\"") != std::string::npos; }},
        {"a recogniser added to a label in it", [&] { title->addGestureRecognizer(tap); },
         [&] { return heldOf(*title).find("tappable") != std::string::npos; }},
        {"that recogniser switched off", [&] { tap->setEnabled(false); },
         [&] { return heldOf(*title).find("tappable") == std::string::npos; }},
        {"and on again", [&] { tap->setEnabled(true); },
         [&] { return heldOf(*title).find("tappable") != std::string::npos; }},
        {"a label's text, told of", [&] { title->setText("Other"); },
         [&] { return heldOf(*title).find("Other") != std::string::npos; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        look(1);
        EXPECT_TRUE(c.found());
        // Looks that find nothing more send nothing more.
        const size_t before = sent.size();
        look(2);
        for (size_t i = before; i < sent.size(); ++i) {
            auto message = json::parse(sent[i]);
            EXPECT_TRUE(message["nodes"].empty()) << message.dump();
            EXPECT_TRUE(message["removed"].empty()) << message.dump();
        }
    }
    // A view taken from the tile and another put in, between looks.
    auto badge = std::make_shared<Label>("New");
    info->removeFromSuperview();
    inner->addSubview(badge);
    page.flush();
    look(2);
    EXPECT_TRUE(held.count(page.viewId(*badge)));

    const auto heldNow = held;
    page.sendFullTree();
    apply();
    std::set<std::uint64_t> ids, fresh;
    for (auto& [id, n] : heldNow) ids.insert(id);
    for (auto& [id, n] : held) fresh.insert(id);
    EXPECT_EQ(ids, fresh) << "what the page held is the whole tree";
    for (auto& [id, n] : held) EXPECT_EQ(heldNow.at(id), n) << "a node held as it was written then";
}

TEST_F(FrontEndUpdatesTest, TheTimersLookWaitsAFewTicksWhileThePageScrolls) {
    // A change without a notice, which only the look over the whole window finds.
    screen->navigationItem().setPrompt(std::string("Prompt"));
    auto lastHas = [&](const char* text) { return sent.back().find(text) != std::string::npos; };
    long first = 0;
    auto scrollThenTick = [&] {
        ASSERT_TRUE(page.handleMessage(rowsEvent(first += 5, 20)));
        page.flush(true);
        page.flush(true, true);
    };
    for (int tick = 0; tick < frontend::PageSession::kMaxComparesDeferred; ++tick) {
        scrollThenTick();
        EXPECT_FALSE(lastHas("Prompt")) << "put off at tick " << tick;
    }
    scrollThenTick();
    EXPECT_TRUE(lastHas("Prompt")) << "put off no longer than that";

    // Once the page stops scrolling, the next tick looks.
    screen->navigationItem().setPrompt(std::string("Later"));
    page.flush(true, true);
    EXPECT_TRUE(lastHas("Later"));
}

// A header view per section, labelled with its section, and how many were made.
class SectionHeaders : public TableViewDelegate {
public:
    std::shared_ptr<View> tableViewViewForHeaderInSection(TableView&, int section) override {
        ++built;
        return std::make_shared<Label>("Section " + std::to_string(section));
    }
    std::optional<double> tableViewHeightForHeaderInSection(TableView&, int) override { return 60; }
    int built = 0;
};

TEST_F(FrontEndUpdatesTest, ATableOfManySectionsBuildsTheHeadersOfItsWindowOfSections) {
    auto headers = std::make_shared<SectionHeaders>();
    table->setDelegate(headers);
    rows->counts.assign(2000, 0);
    rows->counts[1500] = 3;
    table->reloadData();
    page.flush();
    json node = tableNode(last());
    ASSERT_TRUE(node.is_object());
    // Before the page asks: the first sections only, and what the page needs to keep room for the rest.
    EXPECT_EQ(headers->built, TableView::kDefaultShownSections);
    ASSERT_EQ(node["sections"].size(), size_t(TableView::kDefaultShownSections));
    EXPECT_EQ(node["sections"][0]["section"], 0);
    EXPECT_EQ(node["sectionWindow"], json::array({0, TableView::kDefaultShownSections}));
    ASSERT_EQ(node["sectionRows"].size(), 2000u);
    EXPECT_EQ(node["sectionRows"][1500], 3);
    EXPECT_EQ(node["sectionHeaderHeight"], 60);
    EXPECT_EQ(node["truncated"], true);

    // The page scrolled to section 1500: the headers and rows there are
    // built, those that left the window no longer stand in the table.
    headers->built = 0;
    auto firstHeader = table->headerViewForSection(0);
    ASSERT_TRUE(page.handleMessage(json{{"type", "rows"}, {"vid", page.viewId(*table)}, {"first", 0}, {"count", 10},
                                        {"firstSection", 1495}, {"sections", 10}}
                                       .dump()));
    page.flush();
    node = tableNode(last());
    ASSERT_EQ(node["sections"].size(), 10u);
    EXPECT_EQ(node["sections"][0]["section"], 1495);
    EXPECT_EQ(node["sections"][5]["rows"].size(), 3u);
    EXPECT_EQ(headers->built, 10);
    EXPECT_EQ(firstHeader->superview(), nullptr);
    bool shown = false;
    for (auto& [id, n] : nodesOf(last())) shown = shown || n.value("text", "") == "Section 1500";
    EXPECT_TRUE(shown);
    EXPECT_EQ(table->visibleCells().size(), 3u);

    // Past the last section the window ends with it; a row brought into view brings its section along.
    table->setShownSections(1995, 50);
    EXPECT_EQ(table->firstShownSection(), 1950);
    table->scrollToRowAtIndexPath({1500, 2}, TableViewScrollPosition::Middle, false);
    EXPECT_TRUE(table->isSectionShown(1500));

    // A table whose sections all fit sends them all, as before.
    rows->counts = {3, 4};
    table->reloadData();
    page.flush();
    node = tableNode(last());
    EXPECT_EQ(node["sections"].size(), 2u);
    EXPECT_FALSE(node.contains("sectionRows"));
}

TEST_F(FrontEndUpdatesTest, AskingForRowsIsCheckedLikeAnyEvent) {
    struct Case {
        std::string message;
        const char* why;
    };
    const std::vector<Case> refused{
        {rowsEvent(0, 0), "no rows"},
        {rowsEvent(0, TableView::kMaxVisibleRows + 1), "more than a table builds"},
        {rowsEvent(-1, 10), "before the first row"},
        {rowsEvent(1e12, 10), "far past any table"},
        {rowsEvent("0", 10), "not a number"},
        {rowsEvent(0.5, 10), "not a whole number"},
        {json{{"type", "rows"}, {"vid", page.viewId(*table)}, {"first", 0}}.dump(), "no count"},
        {json{{"type", "rows"}, {"vid", page.viewId(*label)}, {"first", 0}, {"count", 10}}.dump(), "not a table"},
        {json{{"type", "rows"}, {"vid", 999999}, {"first", 0}, {"count", 10}}.dump(), "no such view"},
        {sectionsEvent(0, json()), "a first section without a count"},
        {sectionsEvent(-1, 10), "before the first section"},
        {sectionsEvent(0, 0), "no sections"},
        {sectionsEvent(0, TableView::kMaxVisibleSections + 1), "more sections than a table builds"},
        {sectionsEvent("3", 10), "not a number"},
    };
    for (auto& c : refused) {
        EXPECT_FALSE(page.handleMessage(c.message)) << c.why;
        EXPECT_EQ(table->shownRowCount(), TableView::kMaxVisibleRows) << c.why;
        EXPECT_EQ(table->shownSectionCount(), TableView::kDefaultShownSections) << c.why;
    }
}

} // namespace updates

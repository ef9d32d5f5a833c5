/*
 * Tests the path from a list of identifiers to cells on screen. A snapshot holds sections and
 * items, the difference between two snapshots becomes batch updates, and the collection view holds
 * such updates against its data source's counts. The plain tests cover snapshots, differences and
 * flow layout without a window; the CollectionTest fixture puts a collection view on screen and
 * works it through the driver and a recording delegate. Completion handlers run on a later turn of
 * the main loop, so a test that waits for one must run the loop first.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include <nlohmann/json.hpp>

#include "UiTestSupport.h"
#include "ui/CollectionView.h"
#include "ui/CollectionViewFlowLayout.h"
#include "ui/CollectionViewListLayout.h"
#include "ui/DiffableDataSource.h"
#include "ui/MainThread.h"
#include "ui/PanGestureRecognizer.h"
#include "ui/SwipeGestureRecognizer.h"
#include "ui/ContextMenuInteraction.h"
#include "ui/Menu.h"
#include "ui/Action.h"
#include "ui/Label.h"
#include "ui/ScreenDriver.h"
#include "ui/TreeSerializer.h"

namespace {

using ui::CollectionView;
using ui::DiffableDataSource;
using ui::IndexPath;
using Snapshot = ui::DiffableDataSourceSnapshot;
using Layout = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Layout is a vector of pairs, not a map, because section order is part of what is tested. An
// append that is refused fails the running test, but building goes on without it.
Snapshot make(const Layout& layout) {
    Snapshot s;
    for (auto& [section, items] : layout) {
        EXPECT_TRUE(s.appendSections({section}));
        EXPECT_TRUE(s.appendItems(items, section));
    }
    return s;
}

// Items per section in section order, the form that validate and map take: sections of two and one
// items give {2, 1}.
std::vector<int> counts(const Snapshot& s) {
    std::vector<int> out;
    for (int i = 0; i < s.numberOfSections(); ++i) out.push_back(int(s.itemsOfSectionAt(i).size()));
    return out;
}

// The update from `from` to `to` must pass the collection's own check and
// carry every item that stays in a lasting section to its new place.
void expectDifferenceLandsEveryItem(const Snapshot& from, const Snapshot& to) {
    auto changes = DiffableDataSource::difference(from, to);
    auto updates = changes.batchUpdates();
    auto valid = updates.validate(counts(from), counts(to));
    // Mapping makes sense only for a valid update, so the helper stops here if the counts do not
    // add up.
    ASSERT_TRUE(valid) << valid.error().failureReason();
    for (auto& id : from.itemIdentifiers()) {
        auto before = from.indexPathForItem(id);
        auto after = to.indexPathForItem(id);
        auto mapped = updates.map(*before, counts(from), counts(to));
        // An item can be followed only if it still exists, its new section was there before and
        // its old section is there still. In the case "item into new section", b ends up in n,
        // which from lacks, so this is false and no mapping may exist.
        bool sectionLasts = after && from.indexOfSection(to.sectionIdentifiers()[size_t(after->section)]) &&
                            to.indexOfSection(from.sectionIdentifiers()[size_t(before->section)]);
        if (sectionLasts) {
            ASSERT_TRUE(mapped) << id;
            EXPECT_EQ(*mapped, *after) << id;
        } else {
            EXPECT_FALSE(mapped) << id;
        }
    }
}

TEST(DiffableDifference, MinimalChangesForCommonEdits) {
    struct Case {
        const char* label;
        Layout from, to;
        size_t inserted, deleted, moved, sectionMoves;
    };
    // The numbers are inserted, deleted and moved items, then moved sections. Items that come or
    // go with a whole section are not counted: building from empty brings two items but counts 0,
    // and in "item out of a deleted section" a counts as inserted into t, while its deletion is
    // covered by that of s.
    const Case cases[] = {
        {"insert at front", {{"s", {"a", "b", "c"}}}, {{"s", {"x", "a", "b", "c"}}}, 1, 0, 0, 0},
        {"delete middle", {{"s", {"a", "b", "c"}}}, {{"s", {"a", "c"}}}, 0, 1, 0, 0},
        {"move last to front", {{"s", {"a", "b", "c", "d"}}}, {{"s", {"d", "a", "b", "c"}}}, 0, 0, 1, 0},
        {"across sections", {{"s", {"a", "b"}}, {"t", {"c"}}}, {{"s", {"a"}}, {"t", {"b", "c"}}}, 0, 0, 1, 0},
        {"swap sections", {{"s", {"a"}}, {"t", {"b"}}}, {{"t", {"b"}}, {"s", {"a"}}}, 0, 0, 0, 1},
        {"same", {{"s", {"a", "b"}}}, {{"s", {"a", "b"}}}, 0, 0, 0, 0},
        {"from empty", {}, {{"s", {"a", "b"}}}, 0, 0, 0, 0},
        {"item into new section", {{"s", {"a", "b"}}}, {{"s", {"a"}}, {"n", {"b"}}}, 0, 1, 0, 0},
        {"item out of a deleted section", {{"s", {"a"}}, {"t", {"b"}}}, {{"t", {"b", "a"}}}, 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto from = make(c.from), to = make(c.to);
        auto changes = DiffableDataSource::difference(from, to);
        EXPECT_EQ(changes.insertedItems.size(), c.inserted);
        EXPECT_EQ(changes.deletedItems.size(), c.deleted);
        EXPECT_EQ(changes.movedItems.size(), c.moved);
        EXPECT_EQ(changes.movedSections.size(), c.sectionMoves);
        expectDifferenceLandsEveryItem(from, to);
    }
}

TEST(DiffableDifference, RandomEditsAlwaysValidate) {
    // A fixed seed, so a failing round comes back on the next run; std::shuffle may draw
    // differently in another standard library.
    std::mt19937 rng(7);
    auto randomLayout = [&] {
        std::vector<std::string> sections = {"A", "B", "C", "D"};
        std::shuffle(sections.begin(), sections.end(), rng);
        // Leaves one to four sections, so the modulus by layout.size() below is never by zero.
        sections.resize(1 + rng() % 4);
        std::vector<std::string> items;
        // Each identifier is drawn at most once, with a chance of two in three, as a snapshot
        // refuses duplicates.
        for (int i = 0; i < 12; ++i)
            if (rng() % 3) items.push_back("i" + std::to_string(i));
        std::shuffle(items.begin(), items.end(), rng);
        Layout layout;
        for (auto& s : sections) layout.push_back({s, {}});
        for (auto& item : items) layout[rng() % layout.size()].second.push_back(item);
        return layout;
    };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        expectDifferenceLandsEveryItem(make(randomLayout()), make(randomLayout()));
        // An ASSERT in the helper ends only the helper, so without this the loop would go on after
        // a broken round.
        if (HasFatalFailure()) return;
    }
}

TEST(DiffableSnapshot, RefusesDuplicatesAndUnknownNames) {
    Snapshot s;
    EXPECT_EQ(s.appendItems({"a"}).error().code(), Snapshot::NoSection);
    ASSERT_TRUE(s.appendSections({"main"}));
    EXPECT_EQ(s.appendSections({"main"}).error().code(), Snapshot::DuplicateIdentifier);
    // Duplicates count within a single call as well as against what is already there.
    EXPECT_EQ(s.appendSections({"x", "x"}).error().code(), Snapshot::DuplicateIdentifier);
    ASSERT_TRUE(s.appendItems({"a", "b"}));
    // One duplicate refuses the whole call, so c is not added either and the count stays at 2.
    EXPECT_EQ(s.appendItems({"c", "a"}).error().code(), Snapshot::DuplicateIdentifier);
    EXPECT_EQ(s.numberOfItems(), 2); // a refused append adds nothing
    EXPECT_EQ(s.appendItems({"c"}, std::string("nope")).error().code(), Snapshot::UnknownIdentifier);
    EXPECT_EQ(s.reloadItems({"zzz"}).error().code(), Snapshot::UnknownIdentifier);
    // Unlike reloadItems, a deletion passes over names it does not know.
    s.deleteItems({"a", "unknown"});
    EXPECT_EQ(s.itemIdentifiers(), std::vector<std::string>{"b"});
    EXPECT_EQ(s.indexPathForItem("b"), IndexPath::forItem(0, 0));
    // forItem takes the item first, then the section: this asks for item 1 where only b is left,
    // the next line for section 3, which does not exist.
    EXPECT_FALSE(s.itemIdentifierAt(IndexPath::forItem(1, 0)));
    EXPECT_FALSE(s.itemIdentifierAt(IndexPath::forItem(0, 3)));
}

class CollectionTest : public uitest::UiTest {
protected:
    struct Recorder : ui::CollectionViewDelegate {
        std::vector<std::string> calls;
        bool refuse = false;
        std::shared_ptr<ui::ContextMenuConfiguration> menu;
        bool collectionViewShouldSelectItemAtIndexPath(CollectionView&, IndexPath) override { return !refuse; }
        void collectionViewDidSelectItemAtIndexPath(CollectionView&, IndexPath ip) override {
            // The description puts the section first, so forItem(1, 0) is logged as "select [0,
            // 1]".
            calls.push_back("select " + ip.description());
        }
        void collectionViewDidDeselectItemAtIndexPath(CollectionView&, IndexPath ip) override {
            calls.push_back("deselect " + ip.description());
        }
        std::shared_ptr<ui::ContextMenuConfiguration> collectionViewContextMenuConfigurationForItemAtIndexPath(
            CollectionView&, IndexPath) override { return menu; }
    };

    void SetUp() override {
        UiTest::SetUp();
        auto vc = std::make_shared<ui::ViewController>();
        show(vc);
        collection = std::make_shared<CollectionView>(ui::Rect(0, 0, 320, 480),
                                                      std::make_shared<ui::CollectionViewListLayout>());
        vc->view()->addSubview(collection);
        collection->setDelegate(delegate);
        // The cell shows the identifier itself, which lets the tests compare visible texts with
        // snapshot contents directly.
        source = DiffableDataSource::make(collection, [](CollectionView& cv, IndexPath ip, const std::string& id) {
            auto cell = cv.dequeueReusableCell("row", ip);
            cell->setContentConfiguration(ui::ListContentConfiguration{id, "", std::nullopt, std::nullopt, std::nullopt});
            return cell;
        });
    }

    std::shared_ptr<CollectionView> collection;
    std::shared_ptr<Recorder> delegate = std::make_shared<Recorder>();
    std::shared_ptr<DiffableDataSource> source;
    ui::ScreenDriver driver;
};

TEST_F(CollectionTest, SelectionFollowsItemsThroughSnapshots) {
    ASSERT_TRUE(source->applySnapshot(make({{"main", {"a", "b", "c"}}})));
    EXPECT_EQ(driver.visibleItemTexts(*collection), (std::vector<std::string>{"a", "b", "c"}));
    collection->setAllowsMultipleSelection(true);
    ASSERT_TRUE(driver.selectItem(*collection, IndexPath::forItem(1, 0)));
    ASSERT_TRUE(driver.selectItem(*collection, IndexPath::forItem(2, 0)));

    // "b" moves to the front, "c" is deleted, "x" is new.
    ASSERT_TRUE(source->applySnapshot(make({{"main", {"b", "x", "a"}}})));
    EXPECT_EQ(driver.visibleItemTexts(*collection), (std::vector<std::string>{"b", "x", "a"}));
    // Selection belongs to the item, not the position: b was selected at 1 and is now at 0, and c
    // took its selection with it when it was deleted.
    EXPECT_EQ(collection->indexPathsForSelectedItems(), std::vector<IndexPath>{IndexPath::forItem(0, 0)});
    EXPECT_TRUE(collection->cellForItemAtIndexPath(IndexPath::forItem(0, 0))->isSelected());
    EXPECT_EQ(source->itemIdentifierForIndexPath(IndexPath::forItem(1, 0)), "x");

    // A tap on a selected item in multiple selection deselects it.
    ASSERT_TRUE(driver.selectItem(*collection, IndexPath::forItem(0, 0)));
    EXPECT_TRUE(collection->indexPathsForSelectedItems().empty());
    // Only the tap is reported as a deselection; losing c through the snapshot made no call.
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"select [0, 1]", "select [0, 2]", "deselect [0, 0]"}));
}

// An update that leaves items where they were draws each in the cell it had
// (the page keeps that cell's element and its size); an item that moves
// is drawn by whichever cell the pool gives.
TEST_F(CollectionTest, ItemsLeftInPlaceKeepTheirCells) {
    ASSERT_TRUE(source->applySnapshot(make({{"main", {"a", "b", "c", "d"}}})));
    // Collects addresses, so the comparison is about which cell object draws each place, not about
    // its contents.
    auto cells = [&] {
        std::vector<const ui::CollectionViewCell*> out;
        for (int i = 0; i < 4; ++i) out.push_back(collection->cellForItemAtIndexPath(IndexPath::forItem(i, 0)).get());
        return out;
    };
    const auto before = cells();
    auto snapshot = source->snapshot();
    // Marks all four for reload, which must redraw them in the cells they have rather than in
    // others.
    ASSERT_TRUE(snapshot.reloadItems({"a", "b", "c", "d"}));
    ASSERT_TRUE(source->applySnapshot(std::move(snapshot)));
    EXPECT_EQ(cells(), before);
    EXPECT_EQ(driver.visibleItemTexts(*collection), (std::vector<std::string>{"a", "b", "c", "d"}));

    // "e" comes in at the end: the four stay in place and in their cells.
    ASSERT_TRUE(source->applySnapshot(make({{"main", {"a", "b", "c", "d", "e"}}})));
    EXPECT_EQ(cells(), before);
    EXPECT_EQ(driver.visibleItemTexts(*collection), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST_F(CollectionTest, ReloadedItemsRedrawAndKeepSelection) {
    ASSERT_TRUE(source->applySnapshot(make({{"main", {"a", "b"}}})));
    collection->selectItemAtIndexPath(IndexPath::forItem(1, 0));
    auto snapshot = source->snapshot();
    ASSERT_TRUE(snapshot.reloadItems({"b"}));
    bool done = false;
    ASSERT_TRUE(source->applySnapshot(snapshot, true, [&] { done = true; }));
    EXPECT_FALSE(done); // completions run on the next turn
    ui::runMainLoopUntilIdle();
    EXPECT_TRUE(done);
    EXPECT_EQ(source->lastChanges().reloadedItems, std::vector<IndexPath>{IndexPath::forItem(1, 0)});
    // The reload marks are used up by applying, so the next snapshot taken from the source does
    // not redraw b again.
    EXPECT_TRUE(source->snapshot().reloadedItemIdentifiers().empty());
    EXPECT_EQ(collection->indexPathsForSelectedItems(), std::vector<IndexPath>{IndexPath::forItem(1, 0)});
}

TEST_F(CollectionTest, SingleSelectionAndRefusal) {
    ASSERT_TRUE(source->applySnapshot(make({{"main", {"a", "b"}}})));
    ASSERT_TRUE(driver.tapText("a"));
    ASSERT_TRUE(driver.tapText("b"));
    EXPECT_EQ(collection->indexPathsForSelectedItems(), std::vector<IndexPath>{IndexPath::forItem(1, 0)});
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"select [0, 0]", "deselect [0, 0]", "select [0, 1]"}));
    delegate->refuse = true;
    auto refused = driver.selectItem(*collection, IndexPath::forItem(0, 0));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), ui::ScreenDriver::Refused);
    // refuse is still set, yet the result is NotFound: an item that does not exist is reported as
    // such, not as a refusal.
    EXPECT_EQ(driver.selectItem(*collection, IndexPath::forItem(5, 0)).error().code(), ui::ScreenDriver::NotFound);
}

// Counts a test sets by hand, to send updates that do or do not match.
struct CountingSource : ui::CollectionViewDataSource {
    // One entry per section. Change it before sending an update, since the new counts must equal
    // the old ones plus the changes.
    std::vector<int> counts{3};
    int numberOfSectionsInCollectionView(CollectionView&) override { return int(counts.size()); }
    int collectionViewNumberOfItemsInSection(CollectionView&, int s) override { return counts[size_t(s)]; }
    std::shared_ptr<ui::CollectionViewCell> collectionViewCellForItemAtIndexPath(CollectionView& cv, IndexPath ip) override {
        return cv.dequeueReusableCell("cell", ip);
    }
};

TEST_F(CollectionTest, MismatchedUpdateIsAnErrorAndReloads) {
    auto counting = std::make_shared<CountingSource>();
    collection->setDataSource(counting);
    EXPECT_EQ(collection->numberOfItemsInSection(0), 3);
    collection->selectItemAtIndexPath(IndexPath::forItem(2, 0));
    counting->counts = {5};
    // Three items plus one inserted would be 4, but the source now says 5, so the update is
    // refused.
    auto wrong = collection->insertItemsAtIndexPaths({IndexPath::forItem(0, 0)});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().code(), ui::BatchUpdates::InvalidRowCount);
    EXPECT_EQ(collection->numberOfItemsInSection(0), 5); // reloaded from the source
    EXPECT_TRUE(collection->indexPathsForSelectedItems().empty());

    collection->selectItemAtIndexPath(IndexPath::forItem(2, 0));
    // This time it adds up: 5 plus one is 6, and the insertion at 0 pushes the selection from 2 to
    // 3.
    counting->counts = {6};
    bool ok = false;
    ASSERT_TRUE(collection->performBatchUpdates(
        [&] { ASSERT_TRUE(collection->insertItemsAtIndexPaths({IndexPath::forItem(0, 0)})); },
        [&](bool finished) { ok = finished; }));
    EXPECT_EQ(collection->indexPathsForSelectedItems(), std::vector<IndexPath>{IndexPath::forItem(3, 0)});
    ui::runMainLoopUntilIdle();
    EXPECT_TRUE(ok);
}

TEST(CollectionFlowLayout, PlacesItemsInLines) {
    ui::CollectionViewFlowLayout flow;
    flow.setItemSize({100, 50});
    flow.setMinimumInteritemSpacing(10);
    flow.setMinimumLineSpacing(20);
    flow.setSectionInset({5, 5, 5, 5});
    const ui::Size container{320, 400}; // 310 across: 2 items of 100 + 10 fit, 3 do not (320)
    const std::vector<int> counts{3, 1};
    EXPECT_EQ(flow.itemsPerLine(container), 2);
    struct Case {
        IndexPath ip;
        ui::Rect frame;
    };
    // Item 2 starts the second line at 5 + 50 + 20 = 75. Section 0 ends at 75 + 50 + 5 = 130, and
    // the top inset of section 1 puts its item at 135.
    for (const Case& c : {Case{IndexPath::forItem(0, 0), {5, 5, 100, 50}}, Case{IndexPath::forItem(1, 0), {115, 5, 100, 50}},
                          Case{IndexPath::forItem(2, 0), {5, 75, 100, 50}}, Case{IndexPath::forItem(0, 1), {5, 135, 100, 50}}}) {
        SCOPED_TRACE(c.ip.description());
        EXPECT_EQ(flow.frameForItem(c.ip, counts, container), c.frame);
    }
    // Section 1 takes 5 + 50 + 5 = 60 below the 130 of section 0, giving 190; the width is that of
    // the container.
    EXPECT_EQ(flow.contentSize(counts, container), (ui::Size{320, 190}));

    // Scrolling sideways, items stack down a column first; a degenerate size still gives one per line.
    flow.setScrollDirection(ui::CollectionViewScrollDirection::Horizontal);
    flow.setSectionInset({});
    // Two items of 50 with 10 between need 110, more than the height of 100, so each column holds
    // one and item 1 starts at 100 + 20 = 120.
    EXPECT_EQ(flow.frameForItem(IndexPath::forItem(1, 0), {3}, {320, 100}), ui::Rect(120, 0, 100, 50));
    flow.setItemSize({0, 0});
    flow.setMinimumInteritemSpacing(0);
    // With no size and no spacing there is no step to count items by, yet the answer must be 1.
    EXPECT_EQ(flow.itemsPerLine({320, 100}), 1);
}

TEST_F(CollectionTest, PagingFlowScrollsToItemWithinContent) {
    auto flow = std::make_shared<ui::CollectionViewFlowLayout>();
    flow->setScrollDirection(ui::CollectionViewScrollDirection::Horizontal);
    // Each item fills the 320 by 480 view, so three pages side by side make a content width of
    // 960.
    flow->setItemSize({320, 480});
    flow->setMinimumLineSpacing(0);
    collection->setCollectionViewLayout(flow);
    collection->setPagingEnabled(true);
    ASSERT_TRUE(source->applySnapshot(make({{"pages", {"p1", "p2", "p3"}}})));
    EXPECT_EQ(collection->contentSize(), (ui::Size{960, 480}));
    collection->scrollToItemAtIndexPath(IndexPath::forItem(1, 0), ui::CollectionViewScrollPosition::Left, false);
    EXPECT_EQ(collection->contentOffset().x, 320);
    // Centring the last page cannot scroll past the end.
    collection->scrollToItemAtIndexPath(IndexPath::forItem(2, 0), ui::CollectionViewScrollPosition::Right, false);
    // The furthest offset is content width less view width, 960 - 320 = 640, the same as the left
    // edge of the last page.
    EXPECT_EQ(collection->contentOffset().x, 640);
    EXPECT_EQ(collection->frameForItemAtIndexPath(IndexPath::forItem(2, 0)), ui::Rect(640, 0, 320, 480));
    EXPECT_FALSE(collection->frameForItemAtIndexPath(IndexPath::forItem(3, 0)));
}

TEST_F(CollectionTest, SerializedWithSectionsHeadersAndItems) {
    source->setSupplementaryViewProvider([](CollectionView& cv, const std::string& kind, IndexPath ip) {
        auto header = cv.dequeueReusableSupplementaryView(kind, "header", ip);
        // A reused header still has its label, so adding one only when empty keeps it from getting
        // a second.
        if (header->subviews().empty()) header->addSubview(std::make_shared<ui::Label>("Header"));
        return kind == CollectionView::kElementKindSectionHeader ? header : nullptr;
    });
    ASSERT_TRUE(source->applySnapshot(make({{"main", {"a", "b"}}, {"more", {"c"}}})));
    // Item 0 of section 1 is c, which the JSON below must show as selected at
    // sections[1].items[0].
    collection->selectItemAtIndexPath(IndexPath::forItem(0, 1));
    EXPECT_EQ(driver.visibleTexts(), (std::vector<std::string>{"Header", "a", "b", "Header", "c"}));
    auto tree = nlohmann::json::parse(ui::TreeSerializer::serializeKeyWindow());
    // Returns a pointer into tree, so tree has to stay alive while cv is used. The contains check
    // comes first because reading a missing key from a const json value is undefined.
    std::function<const nlohmann::json*(const nlohmann::json&)> find = [&](const nlohmann::json& j) -> const nlohmann::json* {
        if (j.value("type", "") == "CollectionView") return &j;
        if (j.contains("children"))
            for (auto& child : j["children"])
                if (auto* f = find(child)) return f;
        return nullptr;
    };
    const auto* cv = find(tree);
    ASSERT_TRUE(cv);
    EXPECT_EQ((*cv)["layout"]["type"], "CollectionViewListLayout");
    ASSERT_EQ((*cv)["sections"].size(), 2u);
    EXPECT_EQ((*cv)["sections"][0]["items"].size(), 2u);
    EXPECT_TRUE((*cv)["sections"][0].contains("header"));
    EXPECT_EQ((*cv)["sections"][1]["items"][0].value("selected", false), true);
    EXPECT_EQ(ui::TreeSerializer::serializeKeyWindow(), ui::TreeSerializer::serializeKeyWindow());
}

TEST_F(CollectionTest, ContextMenuActionsByTitle) {
    ASSERT_TRUE(source->applySnapshot(make({{"main", {"a"}}})));
    std::vector<std::string> ran;
    // Delete sits one level down in a submenu and Share is disabled, so the picks below cover
    // nested, top-level, disabled and missing titles.
    auto menu = ui::Menu::make("", {ui::Action::make("Open", std::nullopt, [&](ui::Action&) { ran.push_back("Open"); }),
                                    ui::Menu::make("More", {ui::Action::make("Delete", std::nullopt,
                                                                             [&](ui::Action&) { ran.push_back("Delete"); })}),
                                    ui::Action::make("Share", std::nullopt, [&](ui::Action&) { ran.push_back("Share"); },
                                                     ui::MenuElementAttributes::Disabled)});
    EXPECT_EQ(driver.pickContextMenuAction(*collection, IndexPath::forItem(0, 0), "Open").error().code(),
              ui::ScreenDriver::NotFound); // no menu yet
    delegate->menu = std::make_shared<ui::ContextMenuConfiguration>("a", [menu](auto&) { return menu; });
    ASSERT_TRUE(driver.pickContextMenuAction(*collection, IndexPath::forItem(0, 0), "Delete"));
    EXPECT_EQ(driver.pickContextMenuAction(*collection, IndexPath::forItem(0, 0), "Share").error().code(),
              ui::ScreenDriver::NotInteractive);
    EXPECT_EQ(driver.pickMenuAction(*menu, "Print").error().code(), ui::ScreenDriver::NotFound);
    ASSERT_TRUE(driver.pickMenuAction(*menu, "Open"));
    EXPECT_EQ(ran, (std::vector<std::string>{"Delete", "Open"}));

    // A plain view with a context-menu interaction.
    auto view = std::make_shared<ui::View>(ui::Rect(0, 0, 10, 10));
    collection->superview()->addSubview(view);
    // A view without the interaction answers NotInteractive, whereas a collection item without a
    // menu answers NotFound above.
    EXPECT_EQ(driver.pickContextMenuAction(*view, "Open").error().code(), ui::ScreenDriver::NotInteractive);
    view->addGestureRecognizer(std::make_shared<ui::ContextMenuInteraction>(
        [menu](ui::Point) { return std::make_shared<ui::ContextMenuConfiguration>("v", [menu](auto&) { return menu; }); }));
    ASSERT_TRUE(driver.pickContextMenuAction(*view, "Open"));
    EXPECT_EQ(ran.back(), "Open");
}

TEST_F(CollectionTest, PanAndSwipeRunTheirRecognisers) {
    auto view = std::make_shared<ui::View>(ui::Rect(0, 0, 200, 100));
    collection->superview()->addSubview(view);
    std::vector<std::string> seen;
    auto pan = std::make_shared<ui::PanGestureRecognizer>([&](ui::GestureRecognizer& g) {
        // The cast holds only because this handler is attached to a pan recogniser and no other.
        auto& p = static_cast<ui::PanGestureRecognizer&>(g);
        seen.push_back(std::to_string(int(g.state())) + ":" + std::to_string(int(p.translation().x)));
    });
    view->addGestureRecognizer(pan);
    auto left = std::make_shared<ui::SwipeGestureRecognizer>([&](ui::GestureRecognizer&) { seen.push_back("left"); });
    left->setDirection(ui::SwipeDirection::Left);
    view->addGestureRecognizer(left);

    ASSERT_TRUE(driver.pan(*view, 40, 0));
    using S = ui::GestureState;
    // One pan call gives three reports: begun at 0, then changed and ended at the full 40. The
    // swipe recogniser on the same view stays silent.
    EXPECT_EQ(seen, (std::vector<std::string>{std::to_string(int(S::Began)) + ":0", std::to_string(int(S::Changed)) + ":40",
                                              std::to_string(int(S::Ended)) + ":40"}));
    seen.clear();
    ASSERT_TRUE(driver.swipe(*view, ui::SwipeDirection::Left));
    EXPECT_EQ(driver.swipe(*view, ui::SwipeDirection::Right).error().code(), ui::ScreenDriver::NotInteractive);
    pan->setEnabled(false);
    EXPECT_FALSE(driver.pan(*view, 10, 0));
    // The swipe did not trigger the pan recogniser, and once disabled it added nothing for the
    // last pan.
    EXPECT_EQ(seen, std::vector<std::string>{"left"});
}

} // namespace

/*
 * Exercises a collection view that holds 21,500 items but builds cells for only a window of them,
 * and the grid layout that sizes its tiles. The fixture fills two sections through a diffable data
 * source. The tests then move the window by a flat item number that runs on across sections, and
 * read back index paths, cells and the serialized JSON. The grid test needs no view and asks the
 * layout directly for shapes, frames and content size.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "UiTestSupport.h"
#include "ui/CollectionView.h"
#include "ui/CollectionViewGridLayout.h"
#include "ui/CollectionViewListLayout.h"
#include "ui/DiffableDataSource.h"
#include "ui/Label.h"
#include "ui/TreeSerializer.h"

namespace {

using ui::IndexPath;

class CollectionWindow : public uitest::UiTest {
protected:
    void SetUp() override {
        uitest::UiTest::SetUp();
        // The view is 390 wide and the grid gets a minimum tile width of 140, a minimum height of
        // 172 and at least 2 columns; the tile sizes expected below depend on these numbers.
        collection = std::make_shared<ui::CollectionView>(ui::Rect(0, 0, 390, 800),
                                                          std::make_shared<ui::CollectionViewGridLayout>(140, 172, 2));
        collection->registerCell("tile", [](const std::string& id) { return std::make_shared<ui::CollectionViewCell>(id); });
        dataSource = ui::DiffableDataSource::make(collection, [](ui::CollectionView& view, IndexPath ip, const std::string& id) {
            auto cell = view.dequeueReusableCell("tile", ip);
            cell->setAccessibilityLabel(id);
            return cell;
        });
        ui::DiffableDataSourceSnapshot snapshot;
        // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs on a
        // half-filled view. The sections go in first because appendItems names the section it
        // fills.
        ASSERT_TRUE(snapshot.appendSections({"a", "b"}));
        std::vector<std::string> a, b;
        for (int i = 0; i < 1500; ++i) a.push_back("a" + std::to_string(i));
        for (int i = 0; i < 20000; ++i) b.push_back("b" + std::to_string(i));
        ASSERT_TRUE(snapshot.appendItems(a, std::string("a")));
        ASSERT_TRUE(snapshot.appendItems(b, std::string("b")));
        ASSERT_TRUE(dataSource->applySnapshot(std::move(snapshot), false));
    }
    std::shared_ptr<ui::CollectionView> collection;
    std::shared_ptr<ui::DiffableDataSource> dataSource;
};

TEST_F(CollectionWindow, BuildsCellsForItsWindowOnlyAcrossSections) {
    EXPECT_EQ(collection->totalNumberOfItems(), 21500);
    EXPECT_EQ(collection->indexPathsForVisibleItems().size(), size_t(ui::CollectionView::kDefaultShownItems));
    EXPECT_TRUE(collection->isTruncated());

    // A window that spans the end of the first section and the start of the second.
    collection->setShownItems(1490, 30);
    // Flat positions 1490 to 1519: ten items are left in section 0 (1490 to 1499), and the other
    // twenty are items 0 to 19 of section 1.
    auto shown = collection->indexPathsForVisibleItems();
    ASSERT_EQ(shown.size(), 30u);
    EXPECT_EQ(shown.front(), IndexPath::forItem(1490, 0));
    EXPECT_EQ(shown.back(), IndexPath::forItem(19, 1));
    auto cells = collection->visibleCells();
    ASSERT_EQ(cells.size(), 30u);
    // Cell 10 is the first after the ten of section "a". Its label is the item id the cell
    // provider set, so this also shows that the right id reached the cell.
    EXPECT_EQ(cells[10]->accessibilityLabel(), "b0");
    // Only the window's cells stand in the view (a reused cell may wait in the pool).
    size_t standing = 0;
    // Subviews of other kinds may be present, so the cast counts cells alone.
    for (auto& sub : collection->subviews()) standing += dynamic_cast<ui::CollectionViewCell*>(sub.get()) ? 1 : 0;
    EXPECT_EQ(standing, 30u);

    // Past the end the window ends with the last item; the count stays within its bounds.
    collection->setShownItems(21490, 50);
    // 21490 + 50 would pass 21500, so the start moves back to 21500 - 50 = 21450 and the window
    // keeps its full 50 items.
    EXPECT_EQ(collection->firstShownItem(), 21450);
    EXPECT_EQ(collection->indexPathsForVisibleItems().back(), IndexPath::forItem(19999, 1));
    collection->setShownItems(-5, 100000);
    EXPECT_EQ(collection->firstShownItem(), 0);
    EXPECT_EQ(collection->shownItemCount(), ui::CollectionView::kMaxVisibleItems);
}

TEST_F(CollectionWindow, TheDrawnTreeCarriesCountsWindowAndTileShape) {
    // Positions 1495 to 1504 put five items in each section, while itemCount still gives the whole
    // section.
    collection->setShownItems(1495, 10);
    auto json = ui::TreeSerializer::subtreeJson(*collection);
    EXPECT_EQ(json["window"], nlohmann::ordered_json::array({1495, 10}));
    EXPECT_EQ(json["layout"]["columns"], 2);
    EXPECT_EQ(json["layout"]["itemSize"], nlohmann::ordered_json::array({180.0, 180.0}));
    ASSERT_EQ(json["sections"].size(), 2u);
    EXPECT_EQ(json["sections"][0]["itemCount"], 1500);
    EXPECT_EQ(json["sections"][0]["firstItem"], 1495);
    EXPECT_EQ(json["sections"][0]["items"].size(), 5u);
    EXPECT_EQ(json["sections"][1]["itemCount"], 20000);
    EXPECT_EQ(json["sections"][1]["items"].size(), 5u);
    EXPECT_EQ(json["truncated"], true);
}

// The expected numbers follow from 10 of inset at each side and 10 between columns. For width 390:
// 390 - 20 = 370, and (370 + 10) / (140 + 10) gives 2 columns, each (370 - 10) / 2 = 180 wide. The
// height equals the width unless that is below 172.
TEST(CollectionViewGridLayout, ColumnsAndTileSizesFollowTheWidth) {
    const struct {
        double minimumWidth, containerWidth;
        int columns;
        double width, height;
    } table[] = {
        {140, 390, 2, 180, 180},          // two square tiles on a phone in portrait
        {180, 768, 3, 758.0 / 3 - 10, 758.0 / 3 - 10},
        {180, 820, 4, 192.5, 192.5},
        {140, 300, 2, 135, 172},          // one fits, two are kept; never lower than the minimum height
        {140, 0, 2, 0, 172},              // no width yet
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.containerWidth);
        ui::CollectionViewGridLayout layout(row.minimumWidth, 172, 2);
        auto shape = layout.shape(row.containerWidth);
        EXPECT_EQ(shape.columns, row.columns);
        EXPECT_NEAR(shape.item.width, row.width, 1e-9);
        EXPECT_NEAR(shape.item.height, row.height, 1e-9);
    }
    // Items go row by row, 10 apart, inside 10 of inset.
    ui::CollectionViewGridLayout layout(140, 172, 2);
    // With two columns, item 2 opens the second row. Its y is 180 + 10 = 190, so the inset applies
    // at the sides and not at the top.
    auto third = layout.frameForItem(IndexPath::forItem(2, 0), {5}, {390, 800});
    EXPECT_EQ(third, ui::Rect(10, 190, 180, 180));
    // Five items in two columns make three rows with two gaps: 560.
    EXPECT_EQ(layout.contentSize({5}, {390, 800}).height, 3 * 180 + 2 * 10);
}

} // namespace

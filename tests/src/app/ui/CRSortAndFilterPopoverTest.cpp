/*
 * Builds the sort pop-up, the filter pop-up, the filter screen and the menu group on in-memory
 * fakes and taps their rows. A sort controller owns a small state that the sort pop-up writes to,
 * and an observer records what it is told, so a test can compare the screen, the state and the
 * notifications. The filter pop-up takes its view modes from preferences kept in the test's own
 * directory. The last test shows one screen of each kind, makes a choice in it and expects it to
 * be freed with its owner.
 */
#include <gtest/gtest.h>

#include "AppUiTest.h"
#include "app/ui/CRFilterViewController.h"
#include "app/ui/CRPopoverFilterViewController.h"
#include "app/ui/CRPopoverMenuViewController.h"
#include "app/ui/CRSortPopUpViewController.h"
#include "base/UserDefaults.h"
#include "core/services/CRPreferences.h"
#include "platform/ui/ScreenLifetime.h"
#include "ui/SegmentedControl.h"
#include "ui/TableView.h"

namespace corvane {
namespace {

// Plain in-memory sort state. It starts at date, order 2 and List, and the expectations below rely
// on that: date is the second sort row, and order 2 shows as segment 1.
struct State : CRSortStateProtocol {
    std::string sort = "date", view = "List";
    std::uint64_t order = 2;
    std::string sortColumn() const override { return sort; }
    void setSortColumn(std::string c) override { sort = std::move(c); }
    std::string viewColumn() const override { return view; }
    void setViewColumn(std::string c) override { view = std::move(c); }
    std::uint64_t sortOrder() const override { return order; }
    void setSortOrder(std::uint64_t o) override { order = o; }
};

// Sort controller with fixed columns and a state of its own. The lists are public fields, so a
// test can empty views before it builds a pop-up.
struct Sorts : CRSortControllerProtocol {
    std::vector<std::string> sorts{"name", "date", "size", "type"}, views{"List", "Grid"};
    State state;
    // Each name serves as both item id and title. Static, so the menu group can be given items
    // without a controller.
    static std::vector<std::shared_ptr<CRMenuItem>> items(const std::vector<std::string>& names) {
        std::vector<std::shared_ptr<CRMenuItem>> out;
        for (auto& n : names) out.push_back(CRMenuItem::menuItemWithItemIdTitleItemObjectImage(n, n, {}, std::nullopt));
        return out;
    }
    std::string title() const override { return "Sort by"; }
    std::vector<std::shared_ptr<CRMenuItem>> viewColumsAsMenuItems() const override { return items(views); }
    std::vector<std::shared_ptr<CRMenuItem>> sortColumnsAsMenuItems() const override { return items(sorts); }
    std::vector<std::string> viewColums() const override { return views; }
    std::vector<std::string> sortColums() const override { return sorts; }
    std::int64_t indexForSortColumn(const std::string& c) const override {
        auto it = std::find(sorts.begin(), sorts.end(), c);
        return it == sorts.end() ? -1 : it - sorts.begin();
    }
    CRSortStateProtocol& sortState() override { return state; }
};

struct Observer : CRSortObserver {
    // Joins the three values into one string, such as type/2/List, so that a single vector
    // comparison checks both the content and the order of the calls.
    void sortDidChangeSortOrderViewColumn(const std::string& s, std::uint64_t o, const std::string& v) override {
        heard.push_back(s + "/" + std::to_string(o) + "/" + v);
    }
    std::vector<std::string> heard;
};

using CRSortPopUpTest = apptest::AppUiTest;

// The callback says Grid while the state says List, so the checkmark in section 0 shows which of
// the two the pop-up follows.
TEST_F(CRSortPopUpTest, TwoSectionsEachWithItsCheckmarkAndTheOrderSwitch) {
    auto sorts = std::make_shared<Sorts>();
    auto observer = std::make_shared<Observer>();
    auto popover = CRSortPopUpViewController::sortPopUpViewControllerWithSortController(
        sorts, [] { return "Grid"; }, nullptr);
    popover->setSortObserverDelegate(observer);
    popover->loadViewIfNeeded();
    // The height is 176 + 100 + 10 + 185 = 471. The next test, with no view columns, expects the
    // same sum without the 185, which is 286.
    EXPECT_EQ(popover->contentSizeForPopover(), (ui::Size{310, 44 * 4 + 100 + 10 + 185}));
    auto& table = popover->menuTable();
    ASSERT_EQ(table.numberOfSections(), 2);
    EXPECT_EQ(table.titleForHeaderInSection(0), "Show as");
    EXPECT_EQ(table.titleForHeaderInSection(1), "Sort by");
    auto checked = [&](int s, int r) {
        return table.cellForRowAtIndexPath({s, r})->accessoryType() == ui::TableViewCellAccessoryType::Checkmark;
    };
    EXPECT_TRUE(checked(0, 1)) << "\"Grid\" checks the second show-as row";
    EXPECT_TRUE(checked(1, 1)) << "the stored sort column";
    EXPECT_EQ(popover->sortOrderSegmentedControl().selectedSegmentIndex(), 1);

    // Row 3 of section 1 is type. Choosing it moves the mark within that section: row 1 loses it
    // and row 3 gains it.
    ASSERT_TRUE(table.tapRow({1, 3}));
    EXPECT_TRUE(checked(1, 3));
    EXPECT_FALSE(checked(1, 1));
    EXPECT_TRUE(checked(0, 1)) << "the other section keeps its mark";
    ASSERT_TRUE(table.tapRow({0, 0}));
    ASSERT_TRUE(popover->sortOrderSegmentedControl().tapSegment(0));
    // One entry for each of the three taps. The first already says List although Grid is checked,
    // so the view in the message is the state's and not the callback's. Segment 0 then turns order
    // 2 into 1.
    EXPECT_EQ(observer->heard, (std::vector<std::string>{"type/2/List", "type/2/List", "type/1/List"}));
    EXPECT_EQ(sorts->state.view, "List");
    EXPECT_EQ(sorts->state.order, 1u);
}

TEST_F(CRSortPopUpTest, WithoutViewColumnsOneUntitledSectionUnderTheControllersTitle) {
    auto sorts = std::make_shared<Sorts>();
    // Emptied before the pop-up exists, so it never sees a view column.
    sorts->views.clear();
    auto popover = CRSortPopUpViewController::sortPopUpViewControllerWithSortController(
        sorts, [] { return "List"; }, nullptr);
    popover->loadViewIfNeeded();
    EXPECT_EQ(popover->menuTable().numberOfSections(), 1);
    EXPECT_FALSE(popover->menuTable().titleForHeaderInSection(0));
    EXPECT_EQ(popover->titleText(), "Sort by");
    EXPECT_EQ(popover->contentSizeForPopover().height, 44 * 4 + 100 + 10);
}

class CRFilterPopoverTest : public apptest::AppUiTest {
protected:
    void SetUp() override {
        AppUiTest::SetUp();
        defaults = std::make_unique<base::UserDefaults>((dir.path() / "defaults.plist").string());
        const CRContainerPaths paths((dir.path() / "container").string(), CORVANE_RESOURCES_DIR);
        preferences = std::make_unique<CRPreferences>(defaults.get(), paths, paths.openKeychain());
    }
    // Declared before preferences, which is built on a raw pointer to it. Members are destroyed in
    // reverse order, so preferences goes first and its pointer doesn't dangle.
    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<CRPreferences> preferences;
};

TEST_F(CRFilterPopoverTest, ListsTheViewModesOfItsFilterType) {
    // Filter type 0 reads this key. The stored order is the order of the list, so mode 9 lands in
    // row 0 and mode 2 in row 1; mode 5 isn't stored and gives -1.
    defaults->setObjectForKey(base::Value(base::ValueArray{base::Value(std::int64_t(9)), base::Value(std::int64_t(2))}),
                              "documentationViewFilter");
    auto title = [](std::uint64_t mode) { return mode == 9 ? std::string("favorites view") : "mode " + std::to_string(mode); };
    auto docs = std::make_shared<CRPopoverFilterViewController>(0, *preferences, title, nullptr);
    docs->initMenuItems();
    ASSERT_EQ(docs->menuItems().size(), 2u);
    EXPECT_EQ(docs->menuItems()[0]->title(), "favorites view");
    EXPECT_EQ(docs->menuItemIndexForViewMode(2), 1);
    EXPECT_EQ(docs->menuItemIndexForViewMode(5), -1);
    EXPECT_EQ(docs->titleText(), "Filter View");
    auto confirmations = std::make_shared<CRPopoverFilterViewController>(1, *preferences, title, nullptr);
    confirmations->initMenuItems();
    EXPECT_TRUE(confirmations->menuItems().empty()) << "a missing setting lists nothing";
    auto other = std::make_shared<CRPopoverFilterViewController>(2, *preferences, title, nullptr);
    other->initMenuItems();
    EXPECT_TRUE(other->menuItems().empty());
}

struct MenuListener : CRPopoverMenuViewControllerDelegate {
    void menuViewControllerDidSelectMenuItem(CRPopoverMenuViewController&, CRMenuItem& item) override {
        chosen.push_back(item.title());
    }
    std::vector<std::string> chosen;
};

// The sort and filter pop-ups and the menus are freed with their owner,
// also after a choice: their sort controller, observer and delegate are
// the owner's, and none of them holds the pop-up.
TEST_F(CRFilterPopoverTest, EachPopUpIsFreedWithItsOwnerAlsoAfterAChoice) {
    defaults->setObjectForKey(base::Value(base::ValueArray{base::Value(std::int64_t(9)), base::Value(std::int64_t(2))}),
                              "documentationViewFilter");
    auto sorts = std::make_shared<Sorts>();
    auto observer = std::make_shared<Observer>();
    auto listener = std::make_shared<MenuListener>();
    // Chooses row 0 in each section that has rows. The result of tapRow is ignored, so a tap that
    // does nothing goes unnoticed here.
    const auto tapFirstRows = [](ui::TableView& table) {
        for (int section = 0; section < table.numberOfSections(); ++section)
            if (table.numberOfRowsInSection(section) > 0) table.tapRow({section, 0});
    };
    // Each entry has a name, a function that builds the screen and one that uses it once shown.
    // The builders return their shared pointer and keep none, which leaves the screen's lifetime
    // to its owner.
    uitest::expectEachFreedByItsOwner(
        *window, {{"sort",
                   [&] {
                       auto popover = CRSortPopUpViewController::sortPopUpViewControllerWithSortController(
                           sorts, [] { return "Grid"; }, nullptr);
                       popover->setSortObserverDelegate(observer);
                       return popover;
                   },
                   [&](ui::ViewController& shown) {
                       auto& popover = static_cast<CRSortPopUpViewController&>(shown);
                       tapFirstRows(popover.menuTable());
                       (void)popover.sortOrderSegmentedControl().tapSegment(0);
                   }},
                  {"filter pop-up",
                   [&] {
                       auto popover = std::make_shared<CRPopoverFilterViewController>(
                           0, *preferences, [](std::uint64_t mode) { return "mode " + std::to_string(mode); }, nullptr);
                       popover->initMenuItems();
                       popover->setDelegate(listener);
                       return popover;
                   },
                   [&](ui::ViewController& shown) {
                       tapFirstRows(static_cast<CRPopoverFilterViewController&>(shown).menuTable());
                   }},
                  {"filter screen",
                   [&] {
                       auto screen = std::make_shared<CRFilterViewController>(sorts, nullptr);
                       screen->setSortObserver(observer);
                       return screen;
                   },
                   [&](ui::ViewController& shown) {
                       auto& screen = static_cast<CRFilterViewController&>(shown);
                       tapFirstRows(*screen.tableView());
                       screen.closeAction();
                   }},
                  {"menu group",
                   [&] {
                       auto menu = std::make_shared<CRPopoverMenuGroupViewController>(nullptr);
                       menu->setMenuItems(Sorts::items({"Print", "Save as PDF"}));
                       menu->setDelegate(listener);
                       return menu;
                   },
                   [&](ui::ViewController& shown) {
                       tapFirstRows(static_cast<CRPopoverMenuGroupViewController&>(shown).menuTable());
                   }}});
    // Without this the test could pass with taps that chose nothing.
    EXPECT_FALSE(listener->chosen.empty());
    // The lambdas capture by reference and add no count, so a count of 1 means that no screen
    // still holds the sort controller.
    EXPECT_EQ(sorts.use_count(), 1);
}

} // namespace
} // namespace corvane

/*
 * Exercises a bookmark list screen against a real bookmark file in a temporary folder, with a fake
 * reader that records page turns. The fixture brings up a window, present() puts a list on its
 * root controller and runs the main loop until idle, and rows() reads the titles through the
 * table's data source calls. The test's managers and the list's own manager share one file and one
 * notification center, so a change made through one side can be checked on the other.
 */
#include "reader/marks/QuirebookBookmarkList.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/TempDir.h"
#include "ui/Application.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/ScreenDriver.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

namespace corvane {
namespace {

// The ten pages set the upper bound that the picking test relies on: a bookmark on page 11 lies
// past the end.
struct RecordingReader : QuirebookBookmarkListTarget {
    int totalPages() const override { return 10; }
    // The index counts from 0 while bookmark pages count from 1, so a bookmark on page 4 arrives
    // here as 3.
    void changeToPageIndexFromBookmark(int index) override { turns.push_back(index); }
    std::vector<int> turns;
};

class QuirebookBookmarkListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The application object is shared by the whole process, so state left by another test has
        // to go before a scene is connected.
        ui::Application::shared().resetForTests();
        m_scene = ui::Application::shared().connectScene();
        m_window = ui::Window::create(m_scene.get());
        m_window->setRootViewController(m_root);
        m_window->makeKeyAndVisible();
    }
    void TearDown() override {
        // Queued work runs while the window and scene still exist; only then is the window
        // released and the application reset.
        ui::runMainLoopUntilIdle();
        m_window.reset();
        ui::Application::shared().resetForTests();
    }
    QuirebookBookmarkManager manager() {
        // Every call builds a separate manager over the same file. Two of them have only the file
        // and m_center in common.
        return std::move(*QuirebookBookmarkManager::make(m_tmp.path(), "Book.epub", m_center));
    }
    std::shared_ptr<QuirebookBookmarkList> present() {
        auto list = std::make_shared<QuirebookBookmarkList>(m_config, manager(), m_reader);
        m_root->presentViewController(list, false);
        ui::runMainLoopUntilIdle();
        return list;
    }
    std::vector<std::string> rows(QuirebookBookmarkList& list) {
        std::vector<std::string> out;
        auto& table = list.tableView();
        // Cells come straight from the data source methods, so the result doesn't depend on which
        // rows are laid out on screen.
        for (int r = 0; r < list.tableViewNumberOfRowsInSection(table, 0); ++r) {
            out.push_back(list.tableViewCellForRowAtIndexPath(table, {0, r})->textLabel().text());
        }
        return out;
    }

    // Declared first and so destroyed last: the folder outlives the other members.
    testsupport::TempDir m_tmp;
    base::NotificationCenter m_center;
    std::shared_ptr<ui::WindowScene> m_scene;
    std::shared_ptr<ui::Window> m_window;
    std::shared_ptr<ui::ViewController> m_root = std::make_shared<ui::ViewController>();
    std::shared_ptr<QuirebookConfig> m_config = std::make_shared<QuirebookConfig>();
    std::shared_ptr<RecordingReader> m_reader = std::make_shared<RecordingReader>();
    ui::ScreenDriver m_driver;
};

TEST_F(QuirebookBookmarkListTest, RowsByPageFollowTheFile) {
    auto m = manager();
    // Added out of order on purpose. Page 12 must end up last, which also rules out sorting by
    // title, where "p12" would come before "p3".
    for (int page : {12, 3, 7}) ASSERT_TRUE(m.addBookmarkWithBookmark(QuirebookBookmark::make("b", "p" + std::to_string(page), page)));
    auto list = present();
    EXPECT_EQ(rows(*list), (std::vector<std::string>{"p3", "p7", "p12"}));

    ASSERT_TRUE(m.addBookmarkWithBookmark(QuirebookBookmark::make("b", "p1", 1)));
    // The main loop isn't run between the add and this read, so the list must already reflect the
    // change when the add returns.
    EXPECT_EQ(rows(*list), (std::vector<std::string>{"p1", "p3", "p7", "p12"})) << "a change elsewhere shows";

    // Row 1 of p1, p3, p7, p12 is p3.
    ASSERT_TRUE(m_driver.swipeRowAction(list->tableView(), {0, 1}, "Delete"));
    EXPECT_EQ(rows(*list), (std::vector<std::string>{"p1", "p7", "p12"}));
    // Asked of the test's manager, not the list's, so the deletion must have gone beyond the
    // list's own state.
    EXPECT_FALSE(m.containsBookmarkWithBookIDPage("b", 3));
    // The remaining rows move up after each deletion, so row 0 is p1, then p7, then p12.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(m_driver.swipeRowAction(list->tableView(), {0, 0}, "Delete"));
    EXPECT_TRUE(rows(*list).empty());
    std::ifstream in(m.baseURL());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "");
}

TEST_F(QuirebookBookmarkListTest, ADamagedFileShowsNoRows) {
    // The name must be the one derived from "Book.epub". The file exists before present() builds
    // the manager, so creation has to succeed over an object cut off after its colon.
    std::ofstream(m_tmp.path() / "Book-bookmark.json") << "{\"a\":";
    auto list = present();
    EXPECT_TRUE(rows(*list).empty());
}

TEST_F(QuirebookBookmarkListTest, PickingTurnsOnlyToPagesOfTheBookAndCloses) {
    auto m = manager();
    // Rows 0, 1 and 2 hold pages 0, 4 and 11. Only page 4 lies within 1 to 10, so a single turn,
    // to index 3, is expected.
    for (int page : {0, 4, 11}) ASSERT_TRUE(m.addBookmarkWithBookmark(QuirebookBookmark::make("b", "p" + std::to_string(page), page)));
    int posted = 0;
    // Registered after the adds, which post the same notification, so the count covers just the
    // three selections.
    auto token = m_center.addObserver(kQuireBookBookmarkListChangedNotification, nullptr, nullptr,
                                      [&](const void*) { ++posted; });
    for (int row : {0, 1, 2}) {
        // Selecting a row closes the list, so each row needs a newly presented one.
        auto list = present();
        list->tableViewDidSelectRowAtIndexPath(list->tableView(), {0, row});
        ui::runMainLoopUntilIdle();
        EXPECT_EQ(m_root->presentedViewController(), nullptr) << "row " << row << " closes the contents";
    }
    EXPECT_EQ(m_reader->turns, std::vector<int>{3}) << "page 0 and a page past the book turn nothing";
    EXPECT_EQ(posted, 3);
}

} // namespace
} // namespace corvane

namespace corvane {
namespace {

TEST_F(QuirebookBookmarkListTest, AThemeSwitchRecoloursTheListUntilItGoes) {
    // The app's switch, as a test center of its own.
    base::NotificationCenter themes;
    const base::NotificationName<void> switched("colorSchemaChanged");
    m_config->menuBackgroundColor = ui::Color::rgb(1, 1, 1);
    m_config->menuTextColor = ui::Color::rgb(0, 0, 0);
    ASSERT_TRUE(manager().addBookmarkWithBookmark(QuirebookBookmark::make("b", "p1", 1)));
    // Built by hand instead of through present(), because the source of colour changes has to be
    // set before the list is shown.
    auto list = std::make_shared<QuirebookBookmarkList>(m_config, manager(), m_reader);
    int observing = 0;
    list->setColorSchemeChanges([&](std::function<void()> block) {
        ++observing;
        // The block is copied into the observer, since the parameter itself is gone once this
        // function returns.
        return themes.addObserver(switched, nullptr, nullptr, [block] { block(); });
    });
    m_root->presentViewController(list, false);
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(observing, 1);

    // The list shares this config object, so the new colours must be in place before the switch is
    // posted.
    m_config->menuBackgroundColor = ui::Color::rgb(0.1, 0.1, 0.1);
    m_config->menuTextColor = ui::Color::rgb(0.9, 0.9, 0.9);
    themes.post(switched);
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(list->tableView().backgroundColor(), m_config->menuBackgroundColor);
    auto cell = list->tableViewCellForRowAtIndexPath(list->tableView(), {0, 0});
    EXPECT_EQ(cell->textLabel().textColor(), m_config->menuTextColor);

    // A switch after the list has gone reaches nothing.
    std::weak_ptr<QuirebookBookmarkList> weak = list;
    m_root->dismissViewController(false);
    ui::runMainLoopUntilIdle();
    // The test's own references must go before the second post. Otherwise they could keep the list
    // alive and the expiry check would say nothing about the observer.
    list.reset();
    cell.reset();
    themes.post(switched);
    ui::runMainLoopUntilIdle();
    EXPECT_TRUE(weak.expired());
}

} // namespace
} // namespace corvane

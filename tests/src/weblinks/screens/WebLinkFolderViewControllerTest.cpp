/*
 * Tests the screen that lists web link categories as folders, one row per category with its number
 * of links. The links come from a model store, and the chosen folder and the view mode come from
 * the preferences. Tests add links and set preferences, call open() to save and load the screen,
 * and then read the rows or change the data underneath it. Later changes reach the screen through
 * the main run loop, which therefore has to be run before the rows are read again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "core/services/CRPreferences.h"
#include "src/app/model/ModelTestSupport.h"
#include "store/ManagedObjectContext.h"
#include "ui/Label.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"
#include "weblinks/model/LinkListItem.h"
#include "weblinks/screens/WebLinkFolderViewController.h"

namespace corvane {
namespace {

// The store, its context and the directories come from the base fixture; this class adds
// preferences and the screen on top of them.
class WebLinkFolderTest : public modeltest::StoreFixture {
protected:
    // The base must be set up first, since the defaults file and the preferences use the directory
    // and the paths it provides.
    void SetUp() override {
        modeltest::StoreFixture::SetUp();
        defaults = std::make_unique<base::UserDefaults>((dir.path() / "defaults.plist").string());
        preferences = std::make_unique<CRPreferences>(defaults.get(), paths, paths.openKeychain());
    }
    // The screen holds the context and a raw pointer to the preferences, so it is released before
    // the base fixture takes the store down.
    void TearDown() override {
        screen.reset();
        modeltest::StoreFixture::TearDown();
    }
    // The category is kept in the link's state field, and that text is the folder's name. Nothing
    // is saved here, so a test can add several links and save once.
    LinkListItem* add(const std::string& title, const std::string& category) {
        auto* link = context->insertNewObject<LinkListItem>(LinkListItem::kEntityName);
        link->setDisplayName(title);
        link->setState(category);
        link->setLinkEntry("https://intranet.example/" + title);
        return link;
    }
    // Saves first, so the screen finds the links as it loads. Preferences that should count from
    // the start must be set before this call.
    void open() {
        ASSERT_TRUE(context->save().ok());
        WebLinkFolderViewController::Services services;
        services.mainContext = context;
        services.preferences = preferences.get();
        screen = std::make_shared<WebLinkFolderViewController>(services);
        screen->loadViewIfNeeded();
    }
    // "name count, name count" as the rows show them.
    std::string shown() {
        std::string out;
        auto& table = screen->tableView();
        for (int r = 0; r < screen->tableViewNumberOfRowsInSection(table, 0); ++r) {
            auto cell = screen->tableViewCellForRowAtIndexPath(table, {0, r});
            out += (r ? ", " : "") + cell->textLabel().text() + " " + cell->detailTextLabel()->text();
        }
        return out;
    }
    // An unset folder and an empty one both read as "".
    std::string folder() const { return preferences->currentWeblinkFolder().value_or(""); }

    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<CRPreferences> preferences;
    std::shared_ptr<WebLinkFolderViewController> screen;
};

TEST_F(WebLinkFolderTest, OneRowPerCategoryWithItsCountAndTheFirstIsTakenWhenNoneIsStored) {
    add("Roster", "1 Public");
    add("Weather", "0 Internal");
    add("Portal", "1 Public");
    add("Sign on", "Sync Links");
    open();
    // Rows are ordered by category name and not by insertion: "0 Internal" precedes "1 Public",
    // and digits sort before the letter of "Sync Links". "1 Public" was given to two links, so it
    // counts 2.
    EXPECT_EQ(shown(), "0 Internal 1, 1 Public 2, Sync Links 1");
    EXPECT_EQ(screen->tableView().rowHeight(), WebLinkFolderViewController::kRowHeight);
    // Nothing was stored and nothing was tapped, so loading the screen has itself written the
    // first row's category to the preferences.
    EXPECT_EQ(folder(), "0 Internal");

    screen->tableViewDidSelectRowAtIndexPath(screen->tableView(), {0, 1});
    EXPECT_EQ(folder(), "1 Public");
    // The table has three rows in one section, so both row 7 and section 1 are out of range and
    // must leave the stored folder alone.
    screen->tableViewDidSelectRowAtIndexPath(screen->tableView(), {0, 7});
    screen->tableViewDidSelectRowAtIndexPath(screen->tableView(), {1, 0});
    EXPECT_EQ(folder(), "1 Public") << "rows past the table choose nothing";
}

TEST_F(WebLinkFolderTest, NoLinksGiveNoRowsAndLeaveTheFolderUnset) {
    open();
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(folder(), "");
    // With no rows there is nothing to select, and the call must simply do nothing.
    screen->selectCurrentFolder();
    EXPECT_FALSE(screen->tableView().indexPathForSelectedRow());
}

TEST_F(WebLinkFolderTest, TheGroupedViewSelectsTheStoredFolderAndAVanishedOneSelectsNothing) {
    add("Roster", "0 Internal");
    add("Portal", "1 Public");
    // The folder and the grouped mode are both stored before the screen opens, so the selection
    // has to follow from them. "1 Public" is the second row, hence path {0, 1}.
    preferences->setCurrentWeblinkFolder(std::string("1 Public"));
    preferences->setWeblinksCurrentView(std::string("Grouped Weblinks"));
    open();
    screen->viewDidAppear(false);
    EXPECT_EQ(screen->tableView().indexPathForSelectedRow(), (ui::IndexPath{0, 1}));

    preferences->setCurrentWeblinkFolder(std::string("Retired"));
    // The old selection is cleared first, so a row selected afterwards could only come from
    // selectCurrentFolder().
    screen->tableView().deselectRowAtIndexPath({0, 1});
    screen->selectCurrentFolder();
    EXPECT_FALSE(screen->tableView().indexPathForSelectedRow());
    EXPECT_EQ(folder(), "Retired") << "a stored folder is kept";
}

TEST_F(WebLinkFolderTest, ANewCategoryAppearsAndAnEmptiedOneGoes) {
    auto* roster = add("Roster", "0 Internal");
    open();
    EXPECT_EQ(shown(), "0 Internal 1");
    add("Portal", "1 Public");
    ASSERT_TRUE(context->save().ok());
    // Runs the main loop until the rows match or the duration of 2 is used up. The expectation
    // below repeats the comparison, so a timeout shows the text that was really there.
    base::RunLoop::main().runUntil([&] { return shown() == "0 Internal 1, 1 Public 1"; }, base::Duration(2));
    EXPECT_EQ(shown(), "0 Internal 1, 1 Public 1");
    // This was the only link of "0 Internal", so its row must vanish and not stay behind with a
    // count of 0.
    ASSERT_TRUE(context->deleteObject(roster).ok());
    ASSERT_TRUE(context->save().ok());
    base::RunLoop::main().runUntil([&] { return shown() == "1 Public 1"; }, base::Duration(2));
    EXPECT_EQ(shown(), "1 Public 1");
}

TEST_F(WebLinkFolderTest, ChoosingTheGroupedViewSelectsTheStoredFolder) {
    add("Roster", "0 Internal");
    add("Portal", "1 Public");
    preferences->setCurrentWeblinkFolder(std::string("1 Public"));
    open();
    EXPECT_FALSE(screen->tableView().indexPathForSelectedRow()) << "the flat view selects no folder";
    // Only the preference changes here and no method of the screen is called, so the screen has to
    // notice the new mode by itself while the loop runs.
    preferences->setWeblinksCurrentView(std::string("Grouped Weblinks"));
    base::RunLoop::main().runUntil([&] { return screen->tableView().indexPathForSelectedRow().has_value(); },
                                   base::Duration(2));
    EXPECT_EQ(screen->tableView().indexPathForSelectedRow(), (ui::IndexPath{0, 1}));
    // Changing the mode affects the selection alone; the rows and their counts stay the same.
    EXPECT_EQ(shown(), "0 Internal 1, 1 Public 1");
}

} // namespace
} // namespace corvane

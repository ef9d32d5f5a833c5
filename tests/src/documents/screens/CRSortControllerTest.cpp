/*
 * Checks how the sort controllers keep, restore and reject a stored sort state, which columns they
 * offer, and which title a view mode gets. The fixture's environment holds the settings, and
 * asking it for a new preferences object stands for an app restart. A test that restarts closes
 * the controller's scope first, then builds a new controller and reads back what was stored.
 */
#include <gtest/gtest.h>

#include "base/Localization.h"
#include "documents/screens/CRConfirmationsSortController.h"
#include "documents/screens/CRDocumentsSortController.h"
#include "documents/screens/CRViewsMenuItem.h"
#include "src/core/services/CRPreferencesTestSupport.h"

namespace corvane {
namespace {

class SortStateTest : public ::testing::Test {
protected:
    void SetUp() override { prefs = env.start(); }
    // The app's next start over the same settings file.
    void restart() { prefs = env.start(); }

    // Declared before the preferences it starts, so it is destroyed after them.
    testing::PreferencesEnvironment env;
    // restart() replaces this object and destroys the one before it, so a controller built on the
    // old one should be out of scope by then.
    std::unique_ptr<CRPreferences> prefs;
};

TEST_F(SortStateTest, StartsWithTheDefaultAndKeepsAChosenColumnAcrossRestarts) {
    {
        CRDocumentsSortController controller(*prefs);
        EXPECT_EQ(controller.sortState().sortColumn(), "fileName");
        EXPECT_TRUE(controller.sortState().ascending());
        EXPECT_EQ(controller.sortState().viewColumn(), "List");
        // Nothing is written until the user changes something.
        EXPECT_FALSE(prefs->objectForKey(CRDocumentsSortController::kStateKey));

        controller.sortState().setSortColumn("displayName");
        // Order 2 is read back below as not ascending; the default is order 1, which is ascending.
        controller.sortState().setSortOrder(2);
    }
    restart();
    // A new controller on the new preferences has nothing in memory to fall back on, so these
    // values must come from the settings.
    CRDocumentsSortController again(*prefs);
    EXPECT_EQ(again.sortState().sortColumn(), "displayName");
    EXPECT_FALSE(again.sortState().ascending());
}

TEST_F(SortStateTest, AViewColumnAloneReachesTheStoreOnlyWithTheNextColumnOrOrderChange) {
    {
        CRDocumentsSortController controller(*prefs);
        controller.sortState().setViewColumn("Grid");
    }
    restart();
    {
        CRDocumentsSortController controller(*prefs);
        // The Grid chosen before the restart was not written, so the default is back.
        EXPECT_EQ(controller.sortState().viewColumn(), "List");
        controller.sortState().setViewColumn("Grid");
        // Order 1 is already the default, so this call leaves the order's value as it is. It still
        // stores the state, and the view column set just before goes along.
        controller.sortState().setSortOrder(1);
    }
    restart();
    CRDocumentsSortController controller(*prefs);
    EXPECT_EQ(controller.sortState().viewColumn(), "Grid");
}

TEST_F(SortStateTest, ADamagedStoredStateIsLoggedAndTheDefaultIsUsed) {
    // In turn: not a dictionary, an order that is text, a column that is a number, a negative
    // order, and a key the state does not have. One bad entry is enough to get the default.
    const std::vector<base::Value> damaged = {
        base::Value("fileName"),
        base::Value(base::ValueDictionary{{"sortOrder", base::Value("up")}}),
        base::Value(base::ValueDictionary{{"sortColumn", base::Value(std::int64_t(3))}}),
        base::Value(base::ValueDictionary{{"sortOrder", base::Value(std::int64_t(-1))}}),
        base::Value(base::ValueDictionary{{"evil", base::Value("x")}}),
    };
    for (const auto& value : damaged) {
        // Stored before the controller is built, so that the controller finds the damaged value as
        // it starts.
        prefs->setObjectForKey(value, CRDocumentsSortController::kStateKey);
        CRDocumentsSortController controller(*prefs);
        EXPECT_EQ(controller.sortState().sortColumn(), "fileName");
        EXPECT_EQ(controller.sortState().sortOrder(), 1u);
    }
    EXPECT_TRUE(env.log().contains("SortState could not be unarchivedObjectOfClass with error:"));
}

TEST_F(SortStateTest, DocumentColumnsComeFromTheOperatorsFilterInOrder) {
    env.defaults().setObjectForKey(
        base::Value(base::ValueArray{
            base::Value(base::ValueDictionary{{"displayName", base::Value("Name")}}),
            base::Value("not a dictionary"),
            base::Value(base::ValueDictionary{{"lastVersion.modifiedDate", base::Value("Modification Date")}}),
        }),
        "documentationSortFilter");
    // The entry that is no dictionary is skipped without leaving a gap, so the third entry of the
    // filter becomes column 1. In a valid entry the key is the column's id and the value its
    // title, which is localized for the menu.
    CRDocumentsSortController controller(*prefs);
    EXPECT_EQ(controller.sortColums(), (std::vector<std::string>{"displayName", "lastVersion.modifiedDate"}));
    auto items = controller.sortColumnsAsMenuItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1]->itemId(), "lastVersion.modifiedDate");
    EXPECT_EQ(items[1]->title(), base::localized("Modification Date"));
    EXPECT_EQ(controller.indexForSortColumn("lastVersion.modifiedDate"), 1);
    // priority is a column in other lists, but the operator's filter does not name it, so it
    // cannot be found here.
    EXPECT_EQ(controller.indexForSortColumn("priority"), CRSortController::kNotFound);
    EXPECT_EQ(controller.indexForViewColumn("Grid"), 1);
    EXPECT_EQ(controller.title(), base::localized("Sort Documents by"));
}

TEST_F(SortStateTest, TheListStillToConfirmHasNoConfirmationDateColumn) {
    CRConfirmationsSortController controller(*prefs);
    EXPECT_EQ(controller.sortColums().size(), 8u);
    // The columns depend on the mode in force when they are asked for. Mode 5 takes one of the
    // eight away and mode 7 brings it back at index 2, with the first and last column in place
    // meanwhile.
    controller.setDocumentViewMode(5);
    auto columns = controller.sortColums();
    EXPECT_EQ(columns.size(), 7u);
    EXPECT_EQ(controller.indexForSortColumn("lastVersion.confirmationDate"), CRSortController::kNotFound);
    EXPECT_EQ(columns.front(), "fileName");
    EXPECT_EQ(columns.back(), "priority");
    controller.setDocumentViewMode(7);
    EXPECT_EQ(controller.indexForSortColumn("lastVersion.confirmationDate"), 2);
}

TEST_F(SortStateTest, ViewModeTitles) {
    struct Case {
        std::uint64_t mode;
        std::string title;
    };
    // 12 and 999 have no title of their own and get the fixed text "Unknown", which is not
    // localized.
    for (const auto& c : std::vector<Case>{{0, base::localized("folder view")},
                                           {5, base::localized("Confirmation")},
                                           {11, base::localized("recent downloads")},
                                           {12, "Unknown"},
                                           {999, "Unknown"}})
        EXPECT_EQ(CRViewsMenuItem::titleForViewMode(c.mode, *prefs), c.title) << c.mode;

    // The operator renames the confirmed view only: the other two
    // confirmation titles are then empty.
    env.defaults().setObjectForKey(
        base::Value(base::ValueDictionary{{"viewTitleConfirmed", base::Value("Read and signed")}}),
        "confirmationTextDictionary");
    // Mode 5 read "Confirmation" in the table above. Once the operator's dictionary exists there
    // is no falling back to that title for a key it leaves out.
    EXPECT_EQ(CRViewsMenuItem::titleForViewMode(5, *prefs), "");
    EXPECT_EQ(CRViewsMenuItem::titleForViewMode(6, *prefs), "");
    EXPECT_EQ(CRViewsMenuItem::titleForViewMode(7, *prefs), base::localized("Read and signed"));
    // Mode 1 does not take its title from the dictionary and keeps the usual one.
    EXPECT_EQ(CRViewsMenuItem::titleForViewMode(1, *prefs), base::localized("all documents"));
}

} // namespace
} // namespace corvane

/*
 * Exercises the toggle bar item with its pop-up, the toolbar, the search bar, the table header,
 * the size class rules and the splash screen. Small listener classes record delegate calls, so a
 * test can check who was told, in what order and how often. Tests that need a window or a
 * container run on the AppUiTest fixture, while the others build their objects directly. The last
 * test checks that the pop-up and the splash screen are released after they have been used.
 */
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>

#include "AppUiTest.h"
#include "app/ui/CRBarButtonItem.h"
#include "ui/ActivityIndicatorView.h"
#include "app/ui/CRSearchBar.h"
#include "app/ui/CRSharedViews.h"
#include "app/ui/CRSplashScreenViewController.h"
#include "app/ui/CRTogglePopUpViewController.h"
#include "app/ui/CRToolbar.h"
#include "platform/ui/ScreenLifetime.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/TableView.h"

namespace corvane {
namespace {

// Plays both delegate roles but keeps two lists: heard gets the toggle's own changes, chosen gets
// picks made in the pop-up. That separation shows which of the two objects sent a call.
class ToggleListener : public CRToggleBarButtonItemDelegate, public CRTogglePopUpViewControllerDelegate {
public:
    void changeStateOfToogleBarItem(CRBarButtonItem& current) override { heard.push_back(current.title()); }
    void changeSelectedTableEntry(CRBarButtonItem& item) override { chosen.push_back(item.title()); }
    std::vector<std::string> heard, chosen;
};

// The name "A" gives the title "A" and the image "AIcon", 20 by 20. The fixed size makes the room
// added for the arrow measurable: 26 - 20 = 6.
std::vector<CRBarButtonDescriptor> states(std::initializer_list<const char*> names) {
    std::vector<CRBarButtonDescriptor> out;
    for (auto* n : names) out.push_back({n, ui::Image::named(std::string(n) + "Icon").withSize({20, 20})});
    return out;
}

// The button draws the state it would switch to and not the one it is in: with A current it shows
// BIcon. The first press makes B current and shows CIcon; the second makes C current, and the next
// one wraps round to A. The delegate is told the new current state, hence B and then C.
TEST(CRToggleBarButtonItemTest, CyclesThroughItsStatesShowingTheNextOne) {
    auto toggle = CRToggleBarButtonItem::initWithDescriptors(states({"A", "B", "C"}));
    auto listener = std::make_shared<ToggleListener>();
    toggle->setCrToggleBarButtonDelegate(listener);
    EXPECT_EQ(toggle->currentBarButtonItem()->title(), "A");
    EXPECT_EQ(toggle->nextBarButtonItem()->title(), "B");
    EXPECT_EQ(toggle->image()->name(), "BIcon");
    EXPECT_EQ(toggle->image()->size().width, 26) << "room for the down arrow";
    ASSERT_TRUE(toggle->performAction());
    EXPECT_EQ(toggle->currentBarButtonItem()->title(), "B");
    EXPECT_EQ(toggle->image()->name(), "CIcon");
    ASSERT_TRUE(toggle->performAction());
    EXPECT_EQ(toggle->nextBarButtonItem()->title(), "A") << "wraps";
    EXPECT_EQ(listener->heard, (std::vector<std::string>{"B", "C"}));
    toggle->switchToItemWithIndex(1);
    EXPECT_EQ(toggle->currentBarButtonItem()->title(), "B");
    EXPECT_EQ(toggle->nextBarButtonItem()->title(), "C");
    toggle->switchToItemWithIndex(7);
    EXPECT_EQ(toggle->currentBarButtonItem()->title(), "B") << "no item with that tag changes nothing";
    EXPECT_EQ(listener->heard.size(), 2u) << "switching in code tells nobody";
}

// With one state, current and next are the same object, yet each press is still reported. With
// none, a press reports nothing: the listener is shared by both toggles, so its count staying at 2
// proves it.
TEST(CRToggleBarButtonItemTest, OneStateReportsItselfAndNoStateDoesNothing) {
    auto one = CRToggleBarButtonItem::initWithDescriptors(states({"Only"}));
    auto listener = std::make_shared<ToggleListener>();
    one->setCrToggleBarButtonDelegate(listener);
    EXPECT_EQ(one->currentBarButtonItem(), one->nextBarButtonItem());
    one->performAction();
    one->performAction();
    EXPECT_EQ(listener->heard, (std::vector<std::string>{"Only", "Only"}));
    auto none = CRToggleBarButtonItem::initWithDescriptors({});
    none->setCrToggleBarButtonDelegate(listener);
    none->performAction();
    EXPECT_FALSE(none->currentBarButtonItem());
    EXPECT_EQ(listener->heard.size(), 2u);
}

TEST(CRToggleBarButtonItemTest, ThePopUpListsTheStatesAndLeavesTheChoiceToItsDelegate) {
    auto toggle = CRToggleBarButtonItem::initWithDescriptors(states({"Single", "Double", "Scroll"}));
    auto popUp = std::make_shared<CRTogglePopUpViewController>(toggle, nullptr);
    auto listener = std::make_shared<ToggleListener>();
    popUp->setDelegate(listener);
    popUp->loadViewIfNeeded();
    // The toggle is at Single, so the pop-up's title is the next state, while the checkmark below
    // marks the current one in row 0.
    EXPECT_EQ(popUp->popUpTitle().text(), "Double");
    auto& table = popUp->togglePopUptableView();
    ASSERT_EQ(table.numberOfRowsInSection(0), 3);
    EXPECT_EQ(table.cellForRowAtIndexPath({0, 0})->accessoryType(), ui::TableViewCellAccessoryType::Checkmark);
    // The tap moves the checkmark and tells the delegate but does not switch the toggle; that step
    // is left to whoever receives the choice.
    ASSERT_TRUE(table.tapRow({0, 2}));
    EXPECT_EQ(listener->chosen, std::vector<std::string>{"Scroll"});
    EXPECT_EQ(table.cellForRowAtIndexPath({0, 2})->accessoryType(), ui::TableViewCellAccessoryType::Checkmark);
    EXPECT_EQ(table.cellForRowAtIndexPath({0, 0})->accessoryType(), ui::TableViewCellAccessoryType::None);
    EXPECT_EQ(toggle->currentBarButtonItem()->title(), "Single") << "the toggle itself is unchanged";
}

class ToolbarOwner : public CRToolbarDelegate {
public:
    void CRToolBarClose() override { ++closes; }
    int closes = 0;
};

// The close request comes from the print button, the last of the three items. The picker button is
// pressed first, while the count is still 0, so a call from it could not be hidden by the later
// one.
TEST(CRToolbarTest, TheActionButtonAsksToCloseAndTheCameraButtonDoesNothing) {
    auto toolbar = CRToolbar::make();
    auto owner = std::make_shared<ToolbarOwner>();
    toolbar->setCrToolBarDelegate(owner);
    ASSERT_EQ(toolbar->items().size(), 3u);
    EXPECT_EQ(toolbar->items()[0], toolbar->pickerButton());
    EXPECT_EQ(toolbar->items()[2], toolbar->printButton());
    toolbar->pickerButton()->performAction();
    EXPECT_EQ(owner->closes, 0);
    toolbar->printButton()->performAction();
    EXPECT_EQ(owner->closes, 1);
}

TEST(CRSearchBarTest, KeepsNoCancelButtonEvenWhenAsked) {
    auto bar = std::make_shared<CRSearchBar>();
    // Called through the base class, as code that knows only ui::SearchBar would do, so the
    // refusal has to hold there too.
    static_cast<ui::SearchBar&>(*bar).setShowsCancelButton(true, true);
    EXPECT_FALSE(bar->showsCancelButton());
    EXPECT_EQ(bar->placeholder(), "Search");
}

using CRSharedViewsTest = apptest::AppUiTest;

// A hidden badge means that no number was given yet; zero is a real count and is shown as "0".
TEST_F(CRSharedViewsTest, TheHeaderBadgeShowsOnlyOnceANumberIsGiven) {
    auto header = CRTableViewHeaderFooterView::make("Documents", nullptr);
    EXPECT_TRUE(header->countLabel().isHidden());
    header->setNumberOfElements(0);
    EXPECT_FALSE(header->countLabel().isHidden());
    EXPECT_EQ(header->countLabel().text(), "0");
}

// On a pad the size decides: a width of 320 is Compact and 700 is Regular, yet 700 as a height
// beside a width of 1000 is Compact. On a phone the size 1000 by 700 gives Compact and Regular,
// the reverse of what a pad gets.
TEST(CRHomeNavigationControllerTest, SizeClassesFollowTheWidthOnAPad) {
    struct Case {
        ui::UserInterfaceIdiom idiom;
        double w, h;
        ui::SizeClass horizontal, vertical;
    } cases[] = {
        {ui::UserInterfaceIdiom::Pad, 320, 1000, ui::SizeClass::Compact, ui::SizeClass::Regular},
        {ui::UserInterfaceIdiom::Pad, 700, 1000, ui::SizeClass::Regular, ui::SizeClass::Regular},
        {ui::UserInterfaceIdiom::Pad, 1000, 700, ui::SizeClass::Regular, ui::SizeClass::Compact},
        {ui::UserInterfaceIdiom::Phone, 1000, 700, ui::SizeClass::Compact, ui::SizeClass::Regular},
    };
    for (auto& c : cases) {
        ui::TraitCollection t;
        t.userInterfaceIdiom = c.idiom;
        auto r = CRHomeNavigationController::traitsForSize(t, c.w, c.h);
        EXPECT_EQ(r.horizontalSizeClass, c.horizontal) << c.w << "x" << c.h;
        EXPECT_EQ(r.verticalSizeClass, c.vertical) << c.w << "x" << c.h;
    }
}

using CRSplashScreenTest = apptest::AppUiTest;

// A message set before loading is stored but not copied to the label later. The testing flag is
// captured by reference and consulted for each message, so turning it off midway keeps the old
// text on the label and does not clear it.
TEST_F(CRSplashScreenTest, ShowsLogMessagesOnlyInTestingModeAndOnlyOnceLoaded) {
    bool testing = true;
    auto splash = std::make_shared<CRSplashScreenViewController>([&] { return testing; }, paths(), nullptr);
    splash->setLogMessage("Starting..");
    EXPECT_EQ(splash->logMessage(), "Starting..");
    splash->loadViewIfNeeded();
    EXPECT_EQ(splash->logLabel()->text(), "") << "the label did not exist when the message came";
    splash->setLogMessage("Loading modules");
    EXPECT_EQ(splash->logLabel()->text(), "Loading modules");
    testing = false;
    splash->setLogMessage("Done");
    EXPECT_EQ(splash->logLabel()->text(), "Loading modules");
}

TEST_F(CRSplashScreenTest, TheLogoComesFromDocumentsFirstThenTheProductLogoOfTheTheme) {
    auto splash = std::make_shared<CRSplashScreenViewController>([] { return false; }, paths(), nullptr);
    auto logo = splash->updateCompanyLogo();
    // The test does not fix the current theme, so the logo of either one is accepted.
    EXPECT_TRUE(logo.name() == "CorvaneLogoNew_night" || logo.name() == "CorvaneLogoNew_day") << logo.name();
    // Opening an output file does not create missing folders, so the documents folder has to be
    // made first.
    std::filesystem::create_directories(paths().applicationDocumentsFolderPath());
    auto delivered = std::filesystem::path(paths().applicationDocumentsFolderPath()) / "App-CorpLogin.png";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the next lookup. Its content is no real image; only the resulting name, the full
    // path, is checked.
    std::ofstream(delivered) << "png";
    EXPECT_EQ(splash->updateCompanyLogo().name(), delivered.string());
    splash->loadViewIfNeeded();
    EXPECT_TRUE(splash->activityIndicator()->isAnimating());
}

// The toggle's pop-up and the splash screen are freed with their owner,
// also after a state was chosen and a log message shown.
TEST_F(CRSplashScreenTest, TheTogglePopUpAndTheSplashAreFreedWithTheirOwnerAlsoAfterUse) {
    // The toggle and the listener are created outside the factory, so they outlive the pop-up and
    // can be inspected after it is gone.
    auto toggle = CRToggleBarButtonItem::initWithDescriptors(states({"Single", "Double", "Scroll"}));
    auto listener = std::make_shared<ToggleListener>();
    uitest::expectEachFreedByItsOwner(
        *window,
        {{"toggle pop-up",
          [&] {
              auto popUp = std::make_shared<CRTogglePopUpViewController>(toggle, nullptr);
              popUp->setDelegate(listener);
              return popUp;
          },
          [&](ui::ViewController& shown) {
              static_cast<CRTogglePopUpViewController&>(shown).togglePopUptableView().tapRow({0, 2});
          }},
         {"splash",
          [&] { return std::make_shared<CRSplashScreenViewController>([] { return true; }, paths(), nullptr); },
          [&](ui::ViewController& shown) {
              static_cast<CRSplashScreenViewController&>(shown).setLogMessage("Loading modules");
          },
          false}});
    // Confirms that the tap really reached the delegate; without it the release might have been
    // checked on an unused pop-up.
    EXPECT_FALSE(listener->chosen.empty());
    // Only the local pointer may remain: the pop-up was given a share of the toggle, and that
    // share has to end with it.
    EXPECT_EQ(toggle.use_count(), 1);
}

} // namespace
} // namespace corvane

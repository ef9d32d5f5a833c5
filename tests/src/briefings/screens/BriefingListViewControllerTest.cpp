/*
 * Drives the briefing list, its filter sheet and the count widget against a store that the test
 * fills itself. The fixture's helper adds one description with its current briefing per call; a
 * test saves the context, builds a screen and reads the outcome back, mostly as group titles with
 * row counts. The preferences lie in a file in the test's own folder and are shared by the screens
 * of one test, so a press of the filter button or a choice in the sheet can be observed there too.
 * The last test asks whether anything keeps a screen alive after its owner lets go.
 */
#include "src/app/model/ModelTestSupport.h"

#include "base/UserDefaults.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/CRBriefingStates.h"
#include "briefings/screens/BriefingFilterViewController.h"
#include "briefings/screens/BriefingListViewController.h"
#include "briefings/screens/CRBriefingWidgetViewController.h"
#include "core/services/CRPreferences.h"
#include "platform/ui/ScreenLifetime.h"
#include "ui/TableView.h"

using namespace corvane;

namespace {

class BriefingListTest : public modeltest::StoreFixture {
public:
    // The base fixture has to run first: the defaults file is placed in its folder, and the
    // preferences take its paths and its keychain.
    void SetUp() override {
        StoreFixture::SetUp();
        defaults = std::make_unique<base::UserDefaults>((dir.path() / "defaults.plist").string());
        preferences = std::make_unique<CRPreferences>(defaults.get(), paths, paths.openKeychain());
    }

    // Links the description and the briefing both ways but saves nothing, so the caller must save
    // before a screen fetches. A `departureDays` of -3 gives a departure three days ago, 0 one at
    // the present time.
    Briefing* briefing(const std::string& name, const std::string& flight, const std::string& state,
                       double departureDays = 0, bool hidden = false) {
        auto* d = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
        d->setCrID("crid-" + name);
        d->setIsHidden(hidden);
        auto* b = context->insertNewObject<Briefing>(Briefing::kEntityName);
        b->setCrID("crid-" + name);
        b->setDisplayName(name);
        b->setFlightID(flight);
        b->setBriefingDescription(d);
        d->setCurrentBriefing(b);
        b->setStateText(state);
        b->setPackageHash("hash-" + name);
        b->setScheduledTimeOfDeparture(days(departureDays));
        // The list's fetch sorts by this key before any column, so it has to agree with the state
        // text. It is set by hand here because the state is written straight to the briefing.
        d->setSortOrder(CRBriefingStates::sortOrderForState(briefingStateFromText(state)));
        return b;
    }

    std::shared_ptr<BriefingListViewController> list() {
        BriefingListViewController::Services s;
        s.context = context;
        s.paths = paths;
        s.preferences = preferences.get();
        // A fixed sync state and an observer that never calls back: a list under test changes only
        // through what the test does.
        s.briefingsSyncState = [] { return std::int64_t(0); };
        s.observeSyncState = [](auto) { return base::ObserverToken(); };
        auto made = BriefingListViewController::create(std::move(s));
        EXPECT_TRUE(made.ok());
        auto screen = *made;
        // Loading the view here lets the tests read the table as soon as they have the screen.
        screen->loadViewIfNeeded();
        return screen;
    }

    // Group titles with their row counts, in the table's order.
    std::vector<std::string> groups(BriefingListViewController& screen) {
        std::vector<std::string> out;
        auto& table = screen.tableView();
        for (int s = 0; s < table.numberOfSections(); ++s)
            out.push_back(screen.titleForSection(s) + " " + std::to_string(table.numberOfRowsInSection(s)));
        return out;
    }

    // The preferences keep a raw pointer to the defaults. Members are destroyed in reverse order
    // of declaration, so the defaults must stay declared first to outlive them.
    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<CRPreferences> preferences;
};

TEST_F(BriefingListTest, GroupsTheDescriptionsByTheStateOfTheirCurrentVersion) {
    briefing("A", "LH1", "2");
    briefing("B", "LH2", "1");
    // State 0 joins state 1 in one group, which is why the recent briefings count 2.
    briefing("C", "LH3", "0");
    briefing("D", "LH4", "5");
    // States 7 and 6 go in the wrong way round on purpose: closed copies still stand before
    // archived ones, so the order comes from the sort order and not from insertion.
    briefing("E", "LH5", "7");
    briefing("F", "LH6", "6");
    // Hidden and in state 1 like B. The first check must not count it, or the recent briefings
    // would be 3; it turns up only after the switch of view.
    briefing("G", "LH7", "1", 0, true);
    ASSERT_TRUE(context->save().ok());
    auto screen = list();
    EXPECT_EQ(groups(*screen), (std::vector<std::string>{"Active Briefing 1", "Recent Briefings 2",
                                                        "Finalized Briefings 1", "Closed copies 1",
                                                        "Archived Briefings 1"}));
    // The removed ones: every group has one title.
    screen->switchView(std::string(BriefingListViewController::kHiddenBriefings));
    EXPECT_EQ(groups(*screen), (std::vector<std::string>{"Removed Briefings 1"}));
}

TEST_F(BriefingListTest, SearchesFlightNameRevisionAndCommentIgnoringCase) {
    briefing("Frankfurt", "LH400", "1")->setComment("via EDDF");
    briefing("Munich", "LH123", "1")->setRevision("OFP 7");
    ASSERT_TRUE(context->save().ok());
    auto screen = list();
    // One screen takes all the texts in turn, so each search must start from the full list again:
    // "eddf" leaves 1 row and "LH" right after it finds 2. "lh4" matches LH400 but not LH123, and
    // an empty text lifts the filter.
    const std::vector<std::pair<std::string, int>> rows = {
        {"lh4", 1}, {"munich", 1}, {"ofp 7", 1}, {"eddf", 1}, {"LH", 2}, {"", 2}, {"KJFK", 0}};
    for (const auto& [text, count] : rows) {
        screen->filterContentForSearchText(text);
        // Rows are added up over the groups, since the test is about matches and not about where
        // they stand.
        int total = 0;
        for (int s = 0; s < screen->tableView().numberOfSections(); ++s)
            total += screen->tableView().numberOfRowsInSection(s);
        EXPECT_EQ(total, count) << text;
    }
}

TEST_F(BriefingListTest, TimeFilterHidesOnlyOldRecentBriefings) {
    briefing("old recent", "LH1", "1", -3);
    briefing("new recent", "LH2", "1", 0);
    // As old as the first briefing but active; if age alone decided, it would vanish with it.
    briefing("old active", "LH3", "2", -3);
    ASSERT_TRUE(context->save().ok());
    // This setting hides nothing by itself: the first check still counts both recent briefings.
    // Only the press of the button puts the filter to work.
    preferences->setIntegerForKey(1, "recentBriefingsFilter");
    auto screen = list();
    EXPECT_EQ(groups(*screen), (std::vector<std::string>{"Active Briefing 1", "Recent Briefings 2"}));
    screen->filterButtonAction();
    // 86400 is the number of seconds in a day. The recent briefing of three days ago falls outside
    // that span and the one departing now stays, so the group goes from 2 to 1.
    EXPECT_EQ(preferences->integerForKey("currentBriefingFilter"), 86400);
    EXPECT_EQ(groups(*screen), (std::vector<std::string>{"Active Briefing 1", "Recent Briefings 1"}));
    // The button is a toggle: the second press brings the old briefing back.
    screen->filterButtonAction();
    EXPECT_EQ(groups(*screen), (std::vector<std::string>{"Active Briefing 1", "Recent Briefings 2"}));
}

TEST_F(BriefingListTest, FilterSheetSortsAndSwitchesTheView) {
    briefing("Bravo", "LH2", "1");
    briefing("alpha", "LH9", "1");
    briefing("Hidden", "LH3", "1", 0, true);
    ASSERT_TRUE(context->save().ok());
    preferences->setBoolForKey(true, "removeBriefingsFromViewEnabled");
    auto screen = list();
    std::string column;
    std::int64_t order = 0;
    std::string viewMode;
    BriefingFilterViewController::Choices choices;
    // Each callback notes what the sheet reported and passes it on to the list. They capture
    // locals by reference, which works because the sheet is declared after those locals and so
    // goes first.
    choices.sortChanged = [&](const std::string& c, std::int64_t o) {
        column = c;
        order = o;
        screen->sortDidChange(c, o);
    };
    choices.viewChanged = [&](const std::string& v) {
        viewMode = v;
        screen->switchView(v);
    };
    auto sheet =
        std::make_shared<BriefingFilterViewController>(*preferences, screen->sortController(), choices, nullptr);
    sheet->loadViewIfNeeded();
    // The cast is unchecked and relies on the sheet's root view being the table itself.
    auto& table = *std::static_pointer_cast<ui::TableView>(sheet->view());
    EXPECT_EQ(table.numberOfSections(), 2);
    // Display name, then the same row again: descending.
    table.tapRow({0, 0});
    EXPECT_EQ(column, "currentBriefing.displayName");
    EXPECT_EQ(order, 1);
    // Asks the table for its first cell on every call, because each tap may have reordered the
    // rows.
    auto first = [&] {
        return screen->tableView().cellForRowAtIndexPath({0, 0})->accessibilityLabel();
    };
    // Order 1 is ascending. In plain byte order "Bravo" would precede "alpha", so this also shows
    // that the sort ignores case.
    EXPECT_EQ(first(), "alpha");
    table.tapRow({0, 0});
    EXPECT_EQ(order, 2);
    EXPECT_EQ(first(), "Bravo");
    // Second row of the second section: the view of removed briefings. The choice reaches the
    // callback and is stored in the preferences as well.
    table.tapRow({1, 1});
    EXPECT_EQ(viewMode, "HiddenBriefings");
    EXPECT_EQ(preferences->stringForKey("briefingsCurrentView"), std::optional<std::string>("HiddenBriefings"));
    EXPECT_EQ(groups(*screen), (std::vector<std::string>{"Removed Briefings 1"}));
}

TEST_F(BriefingListTest, WidgetCountsTheGroupsAsTheListDoes) {
    // Six flights go in, while the four expected rows add up to 2 + 1 + 1 + 1 = 5, so one of these
    // states has no row in the widget.
    briefing("A", "LH1", "2");
    briefing("B", "LH2", "4");
    briefing("C", "LH3", "3");
    briefing("D", "LH4", "1");
    briefing("E", "LH5", "5");
    auto* archived = briefing("F", "LH6", "7");
    // An archived older package of F is not counted.
    auto* older = context->insertNewObject<Briefing>(Briefing::kEntityName);
    older->setStateText("7");
    older->setPackageHash("older");
    // It shares F's state and description, but the description's current briefing stays F.
    // Counting briefings instead of descriptions would give 2 archived ones.
    older->setBriefingDescription(archived->briefingDescription());
    ASSERT_TRUE(context->save().ok());
    // A stored title replaces the default one for the recent group, so that row reads "1
    // Upcoming".
    preferences->setStringForKey(std::string("Upcoming"), "recentBriefingTitle");
    CRBriefingWidgetViewController::Sources sources;
    // Hands out the fixture's own context instead of a child, so the widget counts exactly what
    // was inserted above.
    sources.makeChildContext = [this] { return context; };
    CRBriefingWidgetViewController widget(*preferences, sources);
    auto rows = widget.calculateRows();
    ASSERT_EQ(rows.size(), 4u);
    std::vector<std::string> texts;
    for (const auto& row : rows) texts.push_back(*row.number + " " + *row.prompt);
    EXPECT_EQ(texts, (std::vector<std::string>{"2 Active briefing", "1 Upcoming", "1 Finalized briefings",
                                              "1 Archived Briefings"}));
}

// The list, its filter sheet and the widget are freed with their owner, also
// after a search, a sort and a switch of view while they showed.
TEST_F(BriefingListTest, EachScreenIsFreedWithItsOwnerAlsoAfterASearchAndASort) {
    briefing("Bravo", "LH2", "1");
    briefing("alpha", "LH9", "2");
    ASSERT_TRUE(context->save().ok());
    uitest::ScreenWindow window;
    // Stays alive for the whole test, because the filter sheet borrows its sort controller.
    auto sorted = list();
    CRBriefingWidgetViewController::Sources sources;
    sources.makeChildContext = [this] { return context; };
    // Each entry gives a name, a factory and, where needed, an action to run while the screen
    // shows. Callbacks and observers set up by the action are thus in place when the owner lets
    // go.
    uitest::expectEachFreedByItsOwner(
        *window, {{"list", [&] { return list(); },
                   [&](ui::ViewController& shown) {
                       auto& screen = static_cast<BriefingListViewController&>(shown);
                       screen.filterContentForSearchText("lh");
                       screen.sortDidChange("currentBriefing.displayName", 1);
                       screen.switchView("HiddenBriefings");
                   }},
                  {"filter sheet",
                   [&] {
                       BriefingFilterViewController::Choices choices;
                       // The sheet's callback must not own the list, so it locks a weak pointer
                       // for each call and does nothing once the list is gone.
                       std::weak_ptr<BriefingListViewController> weakList = sorted;
                       choices.sortChanged = [weakList](const std::string& c, std::int64_t o) {
                           if (auto l = weakList.lock()) l->sortDidChange(c, o);
                       };
                       return std::make_shared<BriefingFilterViewController>(*preferences, sorted->sortController(),
                                                                             choices, nullptr);
                   },
                   [&](ui::ViewController& sheet) {
                       std::static_pointer_cast<ui::TableView>(sheet.view())->tapRow({0, 0});
                   }},
                  {"widget", [&] { return std::make_shared<CRBriefingWidgetViewController>(*preferences, sources); }}});
}

} // namespace

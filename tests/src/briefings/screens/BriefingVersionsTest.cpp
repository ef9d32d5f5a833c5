/*
 * Checks the screens that deal with several versions of one briefing: history, picker and data
 * transfer, along with the tab's root and the list that opens a version. The fixture holds one
 * description, to which version() attaches briefings with the same ID but different hashes and
 * ages, and an owner that records what the screens ask of it. A test inserts its versions, names
 * the current one and saves before it builds a screen, since the screens fetch from the store.
 * Rows are then compared by package hash, newest first.
 */
#include "src/app/model/ModelTestSupport.h"

#include "base/UserDefaults.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingSection.h"
#include "briefings/screens/BriefingListViewController.h"
#include "briefings/screens/CRBriefingListSplitViewController.h"
#include "briefings/screens/CRBriefingSortController.h"
#include "briefings/screens/CRBriefingUpdatesViewController.h"
#include "briefings/screens/CRSelectBriefingTableViewController.h"
#include "briefings/screens/CRTransferBriefingDataViewController.h"
#include "briefings/screens/CRTransferBriefingDataWebFormController.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRUtilities.h"
#include "platform/ui/ScreenLifetime.h"
#include "src/eforms/bridge/BridgeTestSupport.h"
#include "ui/BarButtonItem.h"
#include "ui/NavigationController.h"
#include "ui/TableView.h"

using namespace corvane;

namespace {

// What the screens asked of their owner.
class RecordingOwner : public BriefingUpdatesViewControllerDelegate {
public:
    // A briefing without a hash is recorded as an empty string, so the call still shows up in the
    // list.
    void briefingUpdatesViewControllerDidSelectBriefing(CRBriefingUpdatesViewController&, Briefing& b) override {
        opened.push_back(b.packageHash().value_or(""));
    }
    // More than a recorder: it really assigns the current version, so a test can go on from the
    // changed description. It reports success in any case, even for a briefing without a
    // description, where nothing changes.
    bool makeCurrentBriefing(Briefing& b) override {
        madeCurrent.push_back(b.packageHash().value_or(""));
        if (auto* d = b.briefingDescription()) d->assignCurrentBriefing(&b);
        return true;
    }
    std::vector<std::string> opened, madeCurrent;
};

class BriefingVersionsTest : public modeltest::StoreFixture {
public:
    // The base fixture supplies the folder, the paths and the context used below. The description
    // is inserted but not saved; that is left to each test.
    void SetUp() override {
        StoreFixture::SetUp();
        defaults = std::make_unique<base::UserDefaults>((dir.path() / "defaults.plist").string());
        preferences = std::make_unique<CRPreferences>(defaults.get(), paths, paths.openKeychain());
        description = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
        description->setCrID("flight-1");
    }

    // A version of the one briefing; `age` in days before now orders them.
    Briefing* version(const std::string& hash, double age, bool update = false) {
        // The new version is neither saved nor made current. A test that needs a current one must
        // set it on the description itself.
        auto* b = context->insertNewObject<Briefing>(Briefing::kEntityName);
        b->setCrID("flight-1");
        b->setPackageHash(hash);
        b->setServerPath("OFP_" + hash);
        // An age of 3 means modified three days ago, so the greatest age comes last in the rows.
        b->setModificationDate(days(-age));
        b->setIsUUpdate(update);
        b->setStateText("1");
        // Both sides of the relationship are set, so the description knows its versions as well as
        // each version its description.
        b->setBriefingDescription(description);
        description->addToMany("briefings", b);
        return b;
    }

    // Reads the fetched versions rather than the table's cells, so the summary section does not
    // get in the way.
    std::vector<std::string> rows(CRBriefingUpdatesViewController& screen) {
        std::vector<std::string> out;
        for (auto* b : screen.fetchedBriefings()) out.push_back(b->packageHash().value_or(""));
        return out;
    }

    // Works for a screen whose constructor takes the history's services. Description and delegate
    // are handed over before the view loads, so both are in place when the screen first builds its
    // content.
    template <class Screen>
    std::shared_ptr<Screen> make() {
        auto screen =
            std::make_shared<Screen>(CRBriefingUpdatesViewController::Services{context, preferences.get(), nullptr});
        screen->setBriefingDescription(description);
        screen->setDelegate(owner);
        screen->loadViewIfNeeded();
        return screen;
    }

    // Web views that show a page and record the scripts run in it.
    CRWebFormServices webFormServices() {
        CRWebFormServices web;
        // The screen owns the web view; the fixture keeps only a raw pointer to the one made last.
        // It may be used only while that screen lives.
        web.makeWebView = [this](std::shared_ptr<ui::WebFrameView>) -> std::unique_ptr<web::WebView> {
            auto view = std::make_unique<bridgetest::PageWebView>("");
            latestWebView = view.get();
            return view;
        };
        return web;
    }

    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<CRPreferences> preferences;
    bridgetest::PageWebView* latestWebView = nullptr;
    BriefingDescription* description = nullptr;
    // The test holds the only strong reference it expects; the last test counts on that to show
    // that no screen keeps its delegate alive.
    std::shared_ptr<RecordingOwner> owner = std::make_shared<RecordingOwner>();
};

// A full version and an update, both merged into a new full version, and
// an update on its own: the history shows the merged version alone unless
// updates are shown separately; the picker lists every version not merged
// into another, the lone update included.
TEST_F(BriefingVersionsTest, HistoryAndPickerListTheirVersions) {
    auto* full = version("full", 3);
    auto* update = version("update", 2, true);
    auto* merged = version("merged", 1);
    // The merge is recorded on both sides: each source names the version it went into, and the
    // merged one lists its sources. The filters and the cell's label depend on these links.
    update->setMergedBriefing(merged);
    full->setMergedBriefing(merged);
    merged->setToMany("mergedFromBriefings", {full, update});
    auto* lone = version("lone-update", 0.5, true);
    description->setCurrentBriefing(merged);
    ASSERT_TRUE(context->save().ok());

    auto history = make<CRBriefingUpdatesViewController>();
    // The lone update is newer than the merged version and yet missing, because updates are hidden
    // here. The other two are missing because they were merged.
    EXPECT_EQ(rows(*history), (std::vector<std::string>{"merged"}));
    // Section 0 is the summary; the versions are the rows of section 1.
    EXPECT_EQ(history->tableView().numberOfRowsInSection(1), 1);
    preferences->setBoolForKey(true, "displayBriefingUUpdatesSeparately");
    // A second screen is built after the setting changed, so the check does not depend on the
    // first one noticing the change.
    auto separately = make<CRBriefingUpdatesViewController>();
    // Ages of 0.5, 1, 2 and 3 days give this order. Merged versions are listed too in this mode.
    EXPECT_EQ(rows(*separately), (std::vector<std::string>{"lone-update", "merged", "update", "full"}));

    // Switched off again so that the picker is tested by its own rule: it lists the lone update
    // even though updates are not shown separately.
    preferences->setBoolForKey(false, "displayBriefingUUpdatesSeparately");
    auto picker = make<CRSelectBriefingTableViewController>();
    EXPECT_EQ(rows(*picker), (std::vector<std::string>{"lone-update", "merged"}));
    EXPECT_EQ(picker->navigationItem().title(), std::optional<std::string>("Select working version"));

    // The cells say what kind of package each row is.
    auto typeOf = [&](CRBriefingUpdatesViewController& screen, int row) {
        // The row counts within section 1. A cell of another class gives the text "no cell", so a
        // wrong cell fails the comparison instead of crashing the test.
        auto cell = std::dynamic_pointer_cast<CRBriefingUpdateCell>(screen.tableView().cellForRowAtIndexPath({1, row}));
        return cell ? cell->packageTypeLabel().text() : std::string("no cell");
    };
    EXPECT_EQ(typeOf(*separately, 0), "type: U");
    // Full versions carry the letter F, and one with merged sources says so. Row 3 is the oldest
    // version, which was merged away but has no sources of its own, so it stays a plain F.
    EXPECT_EQ(typeOf(*separately, 1), "type: F (merged)");
    EXPECT_EQ(typeOf(*separately, 3), "type: F");
    (void)lone;
}

TEST_F(BriefingVersionsTest, UseThisVersionOnlyForOlderFullVersionsOfAWorkableBriefing) {
    auto* older = version("older", 2);
    auto* update = version("update", 1.5, true);
    auto* current = version("current", 1);
    description->setCurrentBriefing(current);
    ASSERT_TRUE(context->save().ok());
    auto history = make<CRBriefingUpdatesViewController>();
    struct Row {
        Briefing* version;
        const char* currentState;
        bool offered;
    };
    // With the older full version only the current one's state varies: 0 to 3 allow the change, 4
    // to 7 forbid it. The last two rows use state 1, which is allowed above, so there the refusal
    // comes from the version itself: it is already current, or it is an update.
    const std::vector<Row> table = {
        {older, "1", true},  {older, "2", true},  {older, "3", true},  {older, "0", true},    {older, "4", false},
        {older, "5", false}, {older, "6", false}, {older, "7", false}, {current, "1", false}, {update, "1", false},
    };
    for (const auto& row : table) {
        // The state changes after the screen was built and is not saved, so the answer has to be
        // worked out anew on each call.
        current->setStateText(row.currentState);
        EXPECT_EQ(history->canUseBriefingVersion(*row.version), row.offered)
            << row.version->packageHash().value_or("") << " with the current one in " << row.currentState;
    }
    // Chosen: the owner makes it current.
    current->setStateText("1");
    // The version is named by its object ID and not by a pointer, so the screen has to look it up
    // before it asks the owner.
    history->useBriefingVersion(older->objectID());
    EXPECT_EQ(owner->madeCurrent, (std::vector<std::string>{"older"}));
}

// The picker: a tap on another version makes it current, the current one
// and the summary do nothing, "Done" opens the current version.
TEST_F(BriefingVersionsTest, PickerMakesTheChosenVersionCurrentAndOpensIt) {
    auto* older = version("older", 2);
    auto* current = version("current", 1);
    description->setCurrentBriefing(current);
    ASSERT_TRUE(context->save().ok());
    auto picker = make<CRSelectBriefingTableViewController>();
    auto& table = picker->tableView();
    // The summary row.
    table.tapRow({0, 0});
    table.tapRow({1, 0}); // "current", the newest
    EXPECT_TRUE(owner->madeCurrent.empty());
    // Row 1 is the version of two days ago, as the newest comes first.
    table.tapRow({1, 1});
    EXPECT_EQ(owner->madeCurrent, (std::vector<std::string>{"older"}));
    // The test's owner carried out the change, so the description itself now points to the older
    // version.
    EXPECT_EQ(description->currentBriefing(), older);
    ASSERT_TRUE(picker->doneButton());
    picker->doneAction();
    // "Done" opens the version that is current at that moment, not the one that was current when
    // the picker was built.
    EXPECT_EQ(owner->opened, (std::vector<std::string>{"older"}));
}

TEST_F(BriefingVersionsTest, SortStateComesFromTheSettingsOrTheDefault) {
    {
        // Nothing is stored yet, so this controller shows the defaults. The block ends its life
        // before the next one is made; what that one knows can only come from the preferences.
        CRBriefingSortController sort(*preferences);
        EXPECT_EQ(sort.sortState().sortColumn(), "currentBriefing.scheduledTimeOfDeparture");
        EXPECT_TRUE(sort.sortState().ascending());
        EXPECT_EQ(sort.title(), "Sort Briefings by");
        EXPECT_EQ(sort.sortColumNames(), (std::vector<std::string>{"Display Name", "Flight ID", "STD"}));
        // A change is written through under "briefingSortState".
        sort.sortState().setSortColumn("currentBriefing.flightID");
        // Order 2 means descending, which the next controller reports as not ascending.
        sort.sortState().setSortOrder(2);
    }
    CRBriefingSortController again(*preferences);
    EXPECT_EQ(again.sortState().sortColumn(), "currentBriefing.flightID");
    EXPECT_FALSE(again.sortState().ascending());
    auto descriptors = again.fetchSortDescriptors();
    // The group's order leads and the chosen column comes second, so sorting by a column moves
    // briefings within their group and never across groups.
    ASSERT_EQ(descriptors.size(), 2u);
    EXPECT_EQ(descriptors[0].key(), "sortOrder");
    EXPECT_EQ(descriptors[1].key(), "currentBriefing.flightID");
    // A stored key path the list does not offer never reaches the fetch.
    base::ValueDictionary hostile;
    // A well-formed path of the model, but not one of the three columns offered. A stored value
    // could thus sort the fetch by an arbitrary attribute if it were passed through.
    hostile["sortColumn"] = base::Value("currentBriefing.briefingDescription.crID");
    hostile["sortOrder"] = base::Value(std::int64_t(1));
    preferences->setObjectForKey(base::Value(hostile), "briefingSortState");
    CRBriefingSortController odd(*preferences);
    // The unknown column is replaced by the default one, the scheduled departure.
    EXPECT_EQ(odd.fetchSortDescriptors()[1].key(), "currentBriefing.scheduledTimeOfDeparture");
}

// The transfer's source list leaves out the target (and any version with
// its package), only a version row enables "Transfer", and the page's
// document map comes from the two versions alone.
TEST_F(BriefingVersionsTest, TransferOffersTheOtherVersionsAndMapsOnlyTheirDocuments) {
    // The source is the oldest of the three, yet it must be the only row left.
    auto* source = version("source", 2);
    // A separate object with the target's hash: it shows that the list compares packages and not
    // just object identity.
    auto* twin = version("target", 1.5); // the same package as the target
    auto* target = version("target", 1);
    description->setCurrentBriefing(target);
    // Builds the whole chain that the map is read from: version, section, document, file and
    // topic. Each call makes a section of its own. An empty `file` leaves the document without
    // one.
    auto document = [&](Briefing* b, const std::string& topicName, const std::string& file) {
        auto* section = context->insertNewObject<BriefingSection>(BriefingSection::kEntityName);
        section->setBriefing(b);
        b->addToMany("sections", section);
        auto* arinc = context->insertNewObject<ArincDocument>(ArincDocument::kEntityName);
        auto* topic = context->insertNewObject<ArincTopic>(ArincTopic::kEntityName);
        topic->setName(topicName);
        arinc->setTopic(topic);
        if (!file.empty()) arinc->setFile(file);
        auto* d = context->insertNewObject<BriefingDocument>(BriefingDocument::kEntityName);
        d->setArincDocument(arinc);
        d->setSection(section);
        section->addToMany("documents", d);
    };
    document(source, "FlightPlan/Operational", "ofp-old.xml");
    document(source, "Weather", "wx-old.xml");
    document(target, "FlightPlan/Operational", "ofp-new.xml");
    document(target, "Weather", "");
    // Another flight's documents are no business of this transfer.
    auto* elsewhere = context->insertNewObject<Briefing>(Briefing::kEntityName);
    elsewhere->setCrID("flight-2");
    document(elsewhere, "NOTAM", "notam.xml");
    ASSERT_TRUE(context->save().ok());
    (void)twin;

    CRTransferBriefingDataViewController::Services services;
    // The inherited list part is filled like the services of the history; the transfer adds the
    // paths.
    services.list = {context, preferences.get(), nullptr};
    services.paths = paths;
    auto screen = std::make_shared<CRTransferBriefingDataViewController>(std::move(services));
    screen->setBriefingDescription(description);
    // The target is set before the view loads, because the first fetch already has to leave it
    // out.
    screen->setTargetBriefing(target);
    screen->setDelegate(owner);
    screen->loadViewIfNeeded();
    EXPECT_EQ(rows(*screen), (std::vector<std::string>{"source"}));
    EXPECT_EQ(screen->navigationItem().title(), std::optional<std::string>("Select source OFP"));
    ASSERT_TRUE(screen->doneButton());
    EXPECT_FALSE(screen->doneButton()->isEnabled());
    // A tap on the summary selects no source, so the button must stay off.
    screen->tableView().tapRow({0, 0});
    EXPECT_FALSE(screen->doneButton()->isEnabled());
    screen->tableView().tapRow({1, 0});
    EXPECT_TRUE(screen->doneButton()->isEnabled());
    EXPECT_EQ(screen->sourceBriefing(), source);

    auto map = CRTransferBriefingDataViewController::documentFilesByTopic(*source, *target);
    // The topic is the key and the target's file the value. The flight plan has a file in both
    // versions and maps to "ofp-new.xml"; the weather has none in the target and drops out; the
    // NOTAM belongs to another flight.
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"FlightPlan/Operational", "ofp-new.xml"}}));
    auto encoded = CRTransferBriefingDataViewController::documentMapBase64(map);
    ASSERT_TRUE(encoded);
    // Compared after decoding: the map travels as compact JSON, without blanks and with the slash
    // in the topic left unescaped.
    EXPECT_EQ(CRUtilities::decodeBase64String(*encoded),
              std::optional<std::string>("{\"FlightPlan/Operational\":\"ofp-new.xml\"}"));
}

// The tab's root: the title names the view (a missing setting becomes the
// visible briefings), and what the list opens is pushed once.
TEST_F(BriefingVersionsTest, ListSplitViewTitlesTheViewAndPushesOnce) {
    CRBriefingListSplitViewController::Services services;
    services.preferences = preferences.get();
    auto split = std::make_shared<CRBriefingListSplitViewController>(std::move(services));
    // The split view has to be the root of a navigation controller, otherwise there would be
    // nothing to push onto and count.
    auto navigation = std::make_shared<ui::NavigationController>(split);
    split->loadViewIfNeeded();
    split->updateTitle();
    EXPECT_EQ(split->title(), "Briefings");
    // updateTitle() does not only read: it writes the default view back when the setting is
    // missing.
    EXPECT_EQ(preferences->stringForKey("briefingsCurrentView"), std::optional<std::string>("VisibleBriefings"));
    preferences->setStringForKey(std::string("HiddenBriefings"), "briefingsCurrentView");
    split->updateTitle();
    EXPECT_EQ(split->title(), "Removed Briefings");
    // No device links in this build: no connection button.
    split->updateBarButtons();
    EXPECT_FALSE(split->connectionButton());

    auto opened = std::make_shared<ui::ViewController>();
    // The same screen is handed over twice, as a repeated tap would do. The stack then holds the
    // root and one screen, not three entries.
    split->openWithBriefingSplitViewController(opened);
    split->openWithBriefingSplitViewController(opened);
    EXPECT_EQ(navigation->viewControllers().size(), 2u);
    // A different screen is pushed normally, which makes 3.
    split->openWithBriefingUpdatesViewController(std::make_shared<ui::ViewController>());
    EXPECT_EQ(navigation->viewControllers().size(), 3u);
}

// The list keeps one open briefing per version: opened again, the same
// screen is shown; once the version's package has gone (a reset), a new one
// is made when it can be opened again.
TEST_F(BriefingVersionsTest, TheListKeepsOneOpenBriefingPerVersionUntilItsPackageGoes) {
    auto* current = version("current", 1);
    description->setCurrentBriefing(current);
    // version() sets no sort order, but the list groups by it, so it is set here.
    description->setSortOrder(1);
    // Switches the package on or off as a whole: the local file and its parsed content appear and
    // go together. Each switch to `true` inserts a new content object, as a fresh download would.
    auto openable = [&](bool yes) {
        current->setLocalURL_(yes ? std::optional<std::string>("briefings/current.zip") : std::nullopt);
        current->setArincEFF(yes ? context->insertNewObject<ArincEFF>(ArincEFF::kEntityName) : nullptr);
    };
    openable(true);
    ASSERT_TRUE(context->save().ok());
    ASSERT_TRUE(current->canBeOpened());
    int made = 0;
    BriefingListViewController::Services services;
    services.context = context;
    services.paths = paths;
    services.preferences = preferences.get();
    services.briefingsSyncState = [] { return std::int64_t(0); };
    services.observeSyncState = [](auto) { return base::ObserverToken(); };
    // Counts how often the list asks for a screen; a cached one leaves the counter alone.
    services.makeBriefingSplitView = [&made](Briefing&) -> base::Result<std::shared_ptr<ui::ViewController>> {
        ++made;
        return std::make_shared<ui::ViewController>();
    };
    auto list = *BriefingListViewController::create(std::move(services));
    auto navigation = std::make_shared<ui::NavigationController>(list);
    list->loadViewIfNeeded();
    list->openBriefing(*current);
    // Keeps a strong reference to the first screen. Without it the list could free the screen
    // after the reset, a new one might get the same address, and the comparison at the end would
    // mean nothing.
    auto first = navigation->topViewController()->shared_from_this();
    // Back to the list without animation, so that the second opening has to push again.
    navigation->popToRootViewController(false);
    list->openBriefing(*current);
    // Opened twice but made once: the second push brought the same screen back.
    EXPECT_EQ(made, 1);
    EXPECT_EQ(navigation->topViewController(), first.get());
    navigation->popToRootViewController(false);
    // Reset: the list hears of the change and lets the screen go.
    openable(false);
    ASSERT_TRUE(context->save().ok());
    list->tableView().reloadData();
    // The test delivers the change notice itself, after the save, while the version has no
    // package. This is the moment when the list drops its kept screen.
    list->controllerDidChangeContent(list->fetchedResultsController());
    openable(true);
    ASSERT_TRUE(context->save().ok());
    // The version can be opened again as before, but the kept screen belonged to the old package,
    // so the counter must go to 2.
    list->openBriefing(*current);
    EXPECT_EQ(made, 2);
    EXPECT_NE(navigation->topViewController(), first.get());
}

// The version screens and the tab's root are freed with their owner, also
// after a version was chosen; their delegate is held weakly. The transfer's
// validation page too, after it loaded, got its table and was closed.
TEST_F(BriefingVersionsTest, EachScreenIsFreedWithItsOwnerAlsoAfterAVersionIsChosen) {
    auto* older = version("older", 2);
    auto* newer = version("newer", 1);
    description->setCurrentBriefing(newer);
    ASSERT_TRUE(context->save().ok());
    uitest::ScreenWindow window;
    // Shared by the history, the picker and the transfer, which all derive from the class in the
    // cast. It taps the first version, or the summary if no version is listed, so the tap always
    // hits an existing row.
    const auto tapFirst = [](ui::ViewController& shown) {
        auto& screen = static_cast<CRBriefingUpdatesViewController&>(shown);
        if (screen.tableView().numberOfSections() > 1 && screen.tableView().numberOfRowsInSection(1) > 0)
            screen.tableView().tapRow({1, 0});
        else
            screen.tableView().tapRow({0, 0});
    };
    uitest::expectEachFreedByItsOwner(
        *window,
        {{"history", [&] { return make<CRBriefingUpdatesViewController>(); }, tapFirst},
         {"picker", [&] { return make<CRSelectBriefingTableViewController>(); }, tapFirst},
         {"transfer data",
          [&] {
              // Built by hand because make() knows neither the target nor the transfer's own
              // services.
              CRTransferBriefingDataViewController::Services services;
              services.list = {context, preferences.get(), nullptr};
              services.paths = paths;
              auto screen = std::make_shared<CRTransferBriefingDataViewController>(std::move(services));
              screen->setBriefingDescription(description);
              screen->setTargetBriefing(newer);
              screen->setDelegate(owner);
              return screen;
          },
          tapFirst},
         {"list split view",
          [&] {
              CRBriefingListSplitViewController::Services services;
              services.preferences = preferences.get();
              return std::make_shared<CRBriefingListSplitViewController>(std::move(services));
          }},
         {"transfer data page",
          [&] {
              auto page = std::make_shared<CRTransferBriefingDataWebFormController>(webFormServices());
              // The address points into the test's folder. The test's web view loads nothing by
              // itself; the navigation is finished by hand below.
              page->setUrl("file://" + (dir.path() / "updateBriefingValidation.html").string());
              // As the transfer screen hands it: the table once the page is in.
              page->setLoadCompletionBlock([](CRTransferBriefingDataWebFormController& loaded, std::optional<base::Error>) {
                  // Works on the page passed in. A block that captured `page` would make the page
                  // own itself through its own callback, and it could never be freed.
                  loaded.updateValidationTableEx("e30=", "PHRhYmxlLz4=");
              });
              return page;
          },
          [&](ui::ViewController& shown) {
              auto& page = static_cast<CRTransferBriefingDataWebFormController&>(shown);
              ASSERT_TRUE(latestWebView);
              // Scripts may already have been run while the page was set up, so the check compares
              // with this count and not with zero.
              const auto before = latestWebView->scripts.size();
              page.didFinishNavigation();
              // Work queued on the main queue has to run before the scripts are counted.
              uitest::settleMainQueue();
              EXPECT_GT(latestWebView->scripts.size(), before) << "the validation table was handed to the page";
              ASSERT_TRUE(page.doneButton());
              EXPECT_TRUE(page.doneButton()->performAction());
          }}});
    // One reference, the fixture's own: a screen that held its delegate strongly and was still
    // alive would raise the count.
    EXPECT_EQ(owner.use_count(), 1);
    (void)older;
}

} // namespace

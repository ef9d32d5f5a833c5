/*
 * Drives the web link screens against an object context, with recording callbacks in place of web
 * views, browser and synchronisation. The first test is a plain table over one static function.
 * The others share a fixture: add() fills the context, open() saves it and builds the list screen,
 * and shown() renders the table as one string to compare. What gets opened lands in one vector as
 * text, so a single comparison checks targets, order and count. Tests and screens share the
 * preferences, and a changed view mode or folder may reach a screen only after the main run loop
 * has turned.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/ObserverList.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "core/services/CRPreferences.h"
#include "platform/ui/ScreenLifetime.h"
#include "src/app/model/ModelTestSupport.h"
#include "store/ManagedObjectContext.h"
#include "ui/AlertAction.h"
#include "ui/AlertController.h"
#include "ui/RefreshControl.h"
#include "ui/TableView.h"
#include "ui/Window.h"
#include "weblinks/model/DeploymentItem.h"
#include "weblinks/model/LinkListItem.h"
#include "ui/NavigationController.h"
#include "weblinks/screens/ApplicationViewController.h"
#include "weblinks/screens/WebLinkFilterViewController.h"
#include "weblinks/screens/WebLinkFolderViewController.h"
#include "weblinks/screens/WebLinkSplitViewController.h"
#include "weblinks/screens/WebLinkViewController.h"
#include "weblinks/screens/WebLinksSortController.h"

namespace corvane {
namespace {

using Opening = WebLinkViewController::Opening;

// The scheme is weighed before the open-in value: a corvane address marked Browser is still an
// AppLink, a script address is Refused under CorvaneApp and Browser alike, and ftp or mailto leads
// to Ask. Only for plain web addresses does the open-in value choose, and an unknown one such as
// Elsewhere opens Nothing.
TEST(WebLinkOpening, EachLinkOpensAsItsCategoryOpenInAndSchemeSay) {
    struct Case {
        const char* category;
        const char* openIn;
        const char* url;
        Opening expected;
    };
    const Case cases[] = {
        {"1 Public", "CorvaneApp", "https://portal.example/a", Opening::WebView},
        {"1 Public", "Popup", "https://portal.example/a", Opening::Popup},
        {"1 Public", "Browser", "http://portal.example/a", Opening::Browser},
        {"1 Public", "Elsewhere", "https://portal.example/a", Opening::Nothing},
        {"1 Public", "Browser", "corvane://documentation/viewer/x", Opening::AppLink},
        {"Sync Links", "CorvaneApp", "https://Server.Example:8443/sync", Opening::Passport},
        // The service account never goes to another host, nor to a look-alike.
        {"Sync Links", "CorvaneApp", "https://server.example.evil.test/sync", Opening::Popup},
        {"Sync Links", "CorvaneApp", "https://server.example@evil.test/sync", Opening::Popup},
        {"1 Public", "CorvaneApp", "javascript:alert(1)", Opening::Refused},
        {"1 Public", "Browser", "JavaScript:alert(1)", Opening::Refused},
        {"1 Public", "CorvaneApp", "file:///etc/passwd", Opening::Refused},
        {"1 Public", "CorvaneApp", "no scheme at all", Opening::Refused},
        {"1 Public", "Browser", "ftp://files.example/a", Opening::Ask},
        {"1 Public", "CorvaneApp", "mailto:ops@example.com", Opening::Ask},
    };
    // EXPECT lets the loop run on after a mismatch, so the three inputs are printed to tell which
    // row failed.
    for (const auto& c : cases)
        EXPECT_EQ(WebLinkViewController::openingFor(c.category, c.openIn, c.url, "server.example"), c.expected)
            << c.category << " " << c.openIn << " " << c.url;
}

// Base for the list, split view and folder tests. The context, the paths and the directory come
// from the store fixture; the screens get raw pointers to the context and preferences, so both
// must outlive them.
class WebLinkListTest : public modeltest::StoreFixture {
protected:
    // The base fixture runs first because the directory and paths are used right after it. The
    // defaults come before the preferences, which are handed a raw pointer to them.
    void SetUp() override {
        modeltest::StoreFixture::SetUp();
        defaults = std::make_unique<base::UserDefaults>((dir.path() / "defaults.plist").string());
        preferences = std::make_unique<CRPreferences>(defaults.get(), paths, paths.openKeychain());
    }
    // The screen goes before the base fixture is torn down, since its services hold the context
    // pointer and callbacks that capture this fixture.
    void TearDown() override {
        screen.reset();
        modeltest::StoreFixture::TearDown();
    }
    LinkListItem* add(const std::string& id, const std::string& title, const std::string& category,
                      const std::string& openIn = "Browser", const std::string& comment = "") {
        auto* link = context->insertNewObject<LinkListItem>(LinkListItem::kEntityName);
        link->setLinkEntryID(id);
        link->setDisplayName(title);
        // The category lives in the state field. A leading number orders the sections and is left
        // out of the header: "0 Internal" comes before "1 Public" and is shown as Internal.
        link->setState(category);
        link->setOpenIn(openIn);
        link->setLinkComment(comment);
        link->setLinkEntry("https://portal.example/" + id);
        return link;
    }
    // Returns a fresh struct on each call, so a test can change or add callbacks before it builds
    // a screen. The lambdas capture the fixture, so no copy may be called after the fixture is
    // gone.
    WebLinkViewController::Services listServices() {
        WebLinkViewController::Services services;
        services.mainContext = context;
        services.preferences = preferences.get();
        // Looks only in the comment, by exact letter case. A link without a comment is treated as
        // having an empty one, so any non-empty text misses it.
        services.search = [this](const std::string& text) {
            std::vector<LinkListItem*> hits;
            auto all = context->executeFetchRequest(store::FetchRequest(LinkListItem::kEntityName));
            for (auto* object : *all)
                if (auto* link = dynamic_cast<LinkListItem*>(object);
                    link && link->linkComment().value_or("").find(text) != std::string::npos)
                    hits.push_back(link);
            return hits;
        };
        // Hands the stored address through unchanged, so the expected strings in the tests can be
        // read straight from add().
        services.prepareURL = [](const LinkListItem& link) { return link.linkEntry(); };
        // The prefix records which kind of view was asked for. Only the non-popup case returns a
        // controller, which gives the home link in the split view test something to show; for a
        // popup the record is all there is.
        services.makeWebView = [this](const std::string& url, const std::string&, bool popup) {
            opened.push_back((popup ? "popup " : "view ") + url);
            return popup ? nullptr : std::make_shared<ui::ViewController>();
        };
        services.makePassportView = [this](const std::string& url, const std::string&) {
            opened.push_back("passport " + url);
            return std::shared_ptr<ui::ViewController>();
        };
        // The same host that add() puts in its addresses, so a Sync Links link made there counts
        // as being on the server and takes the passport route.
        services.serverHost = [] { return std::string("portal.example"); };
        services.openInBrowser = [this](const std::string& url) { opened.push_back("browser " + url); };
        services.openAppURL = [this](const std::string& url) { opened.push_back("app " + url); };
        return services;
    }
    // Saves first, so the screen starts from stored links, then checks the services and loads the
    // view without a window. The ASSERT macros need a void function and, on failure, leave only
    // this one, not the test that called it.
    void open() {
        ASSERT_TRUE(context->save().ok());
        auto services = listServices();
        ASSERT_TRUE(services.verify().ok());
        screen = std::make_shared<WebLinkViewController>(services);
        screen->loadViewIfNeeded();
    }
    // "Section: a, b | Section: c" as the table shows it.
    std::string shown() {
        std::string out;
        auto& table = screen->tableView();
        // Counts and headers come through the table's own callbacks, while the link names come
        // from sections(). A section without a header is written as "-", and a table without
        // sections gives an empty string.
        for (int s = 0; s < screen->numberOfSectionsInTableView(table); ++s) {
            out += (s ? " | " : "") + screen->tableViewTitleForHeaderInSection(table, s).value_or("-") + ":";
            for (auto* link : screen->sections()[std::size_t(s)].links) out += " " + link->displayName().value_or("");
        }
        return out;
    }

    // Members are destroyed in reverse order, so the preferences go before the defaults they point
    // to.
    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<CRPreferences> preferences;
    std::shared_ptr<WebLinkViewController> screen;
    // One entry for each opening, in call order: view, popup, passport, browser or app, then the
    // address. The applications test adds bare addresses.
    std::vector<std::string> opened;
};

// Operations has no leading number and comes after the numbered categories. Names are sorted
// within a section, so Crew portal stands before Roster although it was added later, and the title
// with markup is shown as it was entered.
TEST_F(WebLinkListTest, AllLinksInSectionsByCategorySortedByTheSheetAndSearchedByComment) {
    add("1", "Weather", "1 Public", "Browser", "forecasts and charts");
    add("2", "Roster", "0 Internal", "CorvaneApp", "duty plan");
    add("3", "Crew portal", "0 Internal", "Popup", "news and charts");
    add("4", "<b>Bold</b>", "Operations");
    open();
    EXPECT_EQ(shown(), "Internal: Crew portal Roster | Public: Weather | Operations: <b>Bold</b>");

    // Calls the sort sheet's callback directly. The names within Internal turn round to Roster,
    // Crew portal, while the sections keep their order.
    screen->sortDidChangeSortOrderViewColumn("displayName", 2, "");
    EXPECT_EQ(shown(), "Internal: Roster Crew portal | Public: Weather | Operations: <b>Bold</b>");
    EXPECT_FALSE(std::as_const(*screen->sortController()).ascending()) << "the list stores the sort";

    // Only Weather and Crew portal have "charts" in their comments. Operations loses its single
    // link and disappears as a section, which is why a search without hits gives an empty string
    // rather than bare headers.
    screen->setSearchText("charts");
    EXPECT_EQ(shown(), "Internal: Crew portal | Public: Weather");
    screen->setSearchText("nothing like it");
    EXPECT_EQ(shown(), "");
    screen->setSearchText("");
    EXPECT_EQ(screen->sections().size(), 3u);
}

// View mode and folder are set before open(), so the first load has to read them. The later folder
// change is made in the preferences alone, and the list must notice it by itself.
TEST_F(WebLinkListTest, TheGroupedViewShowsOnlyTheChosenFolderWithoutHeader) {
    add("1", "Weather", "1 Public");
    add("2", "Roster", "0 Internal");
    preferences->setWeblinksCurrentView(std::string(WebLinkFilterViewController::kViewGrouped));
    preferences->setCurrentWeblinkFolder(std::string("1 Public"));
    open();
    EXPECT_EQ(shown(), "-: Weather");
    preferences->setCurrentWeblinkFolder(std::string("0 Internal"));
    // Turns the run loop until the change has arrived, for at most two seconds. The result is not
    // checked here because the comparison that follows prints the actual text if the wait ran out.
    base::RunLoop::main().runUntil([&] { return shown() == "-: Roster"; }, base::Duration(2));
    EXPECT_EQ(shown(), "-: Roster");
}

// Index paths follow the displayed order, not the order of adding: section 0 is Internal, 1 is
// Public with Script before Weather, and 2 is Sync Links.
TEST_F(WebLinkListTest, ATapOpensTheLinkAsItAsksAndChoosesItsFolder) {
    add("1", "Weather", "1 Public", "Browser");
    add("2", "Roster", "0 Internal", "Popup");
    add("3", "Sign on", "Sync Links", "CorvaneApp");
    add("4", "Script", "1 Public", "CorvaneApp")->setLinkEntry("javascript:alert(1)");
    open();
    auto& table = screen->tableView();
    // The script address is refused, so this tap leaves no entry and the expected list starts with
    // Weather.
    screen->tableViewDidSelectRowAtIndexPath(table, {1, 0}); // Public: Script
    screen->tableViewDidSelectRowAtIndexPath(table, {1, 1}); // Public: Weather
    EXPECT_EQ(preferences->currentWeblinkFolder().value_or(""), "1 Public");
    screen->tableViewDidSelectRowAtIndexPath(table, {0, 0}); // Internal: Roster
    screen->tableViewDidSelectRowAtIndexPath(table, {2, 0}); // Sync Links: Sign on
    // There is no section 9; such an index path must be ignored, without an entry or a change of
    // folder.
    screen->tableViewDidSelectRowAtIndexPath(table, {9, 0});
    EXPECT_EQ(opened, (std::vector<std::string>{"browser https://portal.example/1", "popup https://portal.example/2",
                                                "passport https://portal.example/3"}));
    EXPECT_EQ(preferences->currentWeblinkFolder().value_or(""), "0 Internal") << "a Sync Links link keeps the folder";
}

// The return value tells whether the request was accepted, not whether something opened: the
// unknown address returns true while the list of openings stays at two.
TEST_F(WebLinkListTest, TheViewerLinkOpensAStoredLinkAndAsksBeforeAnyOtherAddress) {
    add("42", "Roster", "0 Internal", "Browser");
    open();
    std::optional<base::Error> error;
    EXPECT_TRUE(screen->openResourceWithQueryDictionary("weblinks/viewer", {{"linkentryid", "42"}}, error));
    EXPECT_FALSE(error);
    // This address belongs to the stored link 42, so it opens at once, just as the id does.
    EXPECT_TRUE(screen->openResourceWithQueryDictionary("weblinks/viewer", {{"url", "https://portal.example/42"}}, error));
    EXPECT_EQ(opened, (std::vector<std::string>{"browser https://portal.example/42", "browser https://portal.example/42"}));

    // Another address waits for the crew's answer: nothing opens yet.
    EXPECT_TRUE(screen->openResourceWithQueryDictionary("weblinks/viewer", {{"url", "https://evil.test/"}}, error));
    EXPECT_EQ(opened.size(), 2u);

    // Requests that must fail with an error. In the first, the unknown id decides although the
    // address beside it is a stored one; the others have the wrong resource, a script address or
    // no query at all.
    for (const auto& [resource, query] : std::vector<std::pair<std::string, CRQueryDictionary>>{
             {"weblinks/viewer", {{"linkentryid", "missing"}, {"url", "https://portal.example/42"}}},
             {"weblinks", {{"linkentryid", "42"}}},
             {"weblinks/other", {{"linkentryid", "42"}}},
             {"weblinks/viewer", {{"url", "javascript:alert(1)"}}},
             {"weblinks/viewer", {}}}) {
        // Cleared for each case, so that an error left by the one before cannot satisfy the check.
        error.reset();
        EXPECT_FALSE(screen->openResourceWithQueryDictionary(resource, query, error)) << resource;
        EXPECT_TRUE(error) << resource;
    }
    EXPECT_EQ(opened.size(), 2u);
}

// Calls the appearance methods by hand, so each step can be checked between them: the default view
// mode, the contents column, then the home link.
TEST_F(WebLinkListTest, TheSplitViewFollowsTheViewModeAndOpensTheHomeLinkOncePerAppearance) {
    add("1", "Weather", "1 Public");
    ASSERT_TRUE(context->save().ok());
    WebLinkSplitViewController::Services services;
    services.list = listServices();
    services.homeLinkURL = [] { return std::optional<std::string>("https://portal.example/home"); };
    auto split = std::make_shared<WebLinkSplitViewController>(services);
    auto navigation = std::make_shared<ui::NavigationController>(split);
    split->loadViewIfNeeded();
    split->viewWillAppear(false);
    EXPECT_EQ(preferences->weblinksCurrentView().value_or(""), WebLinkFilterViewController::kViewAll)
        << "an unset view mode becomes all links";
    EXPECT_FALSE(split->isContentsVisible());

    // Only the preference changes; the split view has to observe it and bring up the contents
    // column. As no folder was chosen, it also picks one, here the only category there is.
    preferences->setWeblinksCurrentView(std::string(WebLinkFilterViewController::kViewGrouped));
    EXPECT_TRUE(base::RunLoop::main().runUntil([&] { return split->isContentsVisible(); }, base::Duration(2)));
    EXPECT_EQ(preferences->currentWeblinkFolder().value_or(""), "1 Public");

    // The second call finds the home link's view still in place. The single entry in opened and
    // the two controllers in the list's navigation stack both show that it was opened once.
    split->viewDidAppear(false);
    split->viewDidAppear(false);
    EXPECT_EQ(opened, (std::vector<std::string>{"view https://portal.example/home"}))
        << "a home link still shown is not opened again";
    ASSERT_TRUE(split->listViewController()->navigationController());
    EXPECT_EQ(split->listViewController()->navigationController()->viewControllers().size(), 2u);

    std::optional<base::Error> error;
    // The name has to end or be followed by a slash, so weblinksx does not pass for weblinks. An
    // unknown page below weblinks is turned down on opening, with an error.
    EXPECT_TRUE(split->canOpenResource("weblinks/viewer"));
    EXPECT_TRUE(split->canOpenResource("weblinks"));
    EXPECT_FALSE(split->canOpenResource("weblinksx/viewer"));
    EXPECT_FALSE(split->openResourceWithQueryDictionary("weblinks/other", {}, error));
    EXPECT_TRUE(error);
}

// A pull runs the weblinks' synchronisation when one can start and spins
// until it ends; when none can start, the crew are told why and nothing runs.
TEST_F(WebLinkListTest, APullRunsTheWeblinksSynchronisationOrSaysWhyNot) {
    add("1", "Weather", "1 Public");
    ASSERT_TRUE(context->save().ok());
    // The test plays the synchroniser through these two values. With canState 0 a run may start,
    // and with 2 the screen reports a missing connection; state passes through 1 and 2 during a
    // run and ends it at 5.
    std::int64_t state = 0, canState = 0;
    int runs = 0;
    base::ObserverList<std::int64_t, std::int64_t> changes;
    // Stores the new state before notifying, so an observer that asks syncState meanwhile reads
    // the same value it was just told.
    auto set = [&](std::int64_t now) {
        const auto was = state;
        state = now;
        changes.notify(was, now);
    };
    auto services = listServices();
    // Returns with the state at 2, so the run is still under way afterwards and the refresh
    // control must keep spinning until set(5).
    services.synchronize = [&] {
        ++runs;
        set(1);
        set(2);
    };
    services.canSynchronizeState = [&] { return canState; };
    services.syncState = [&] { return state; };
    services.observeSyncState = [&](std::function<void(std::int64_t, std::int64_t)> o) { return changes.add(std::move(o)); };
    services.hasCredentials = [] { return true; };
    services.displayLogin = [](std::function<void(bool)>) { FAIL() << "signed in already"; };
    ASSERT_TRUE(services.verify().ok());
    auto window = std::make_shared<ui::Window>();
    screen = std::make_shared<WebLinkViewController>(services);
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
    screen->loadViewIfNeeded();
    auto* refresh = screen->refreshControl();
    ASSERT_TRUE(refresh);

    ASSERT_TRUE(refresh->pull());
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(refresh->isRefreshing()) << "spins while the run is under way";
    EXPECT_FALSE(refresh->pull()) << "one pull at a time";
    // The run stores a link; its end brings the list up to date.
    add("2", "Roster", "0 Internal");
    ASSERT_TRUE(context->save().ok());
    set(5);
    EXPECT_FALSE(refresh->isRefreshing());
    EXPECT_EQ(shown(), "Internal: Roster | Public: Weather");

    // No network: the crew are told, and the pull ends with their OK.
    canState = 2;
    ASSERT_TRUE(refresh->pull());
    EXPECT_EQ(runs, 1);
    auto* alert = dynamic_cast<ui::AlertController*>(screen->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), "No internet connection.");
    ASSERT_FALSE(alert->actions().empty());
    // Runs the button's handler directly, as a tap on it would; the pull must end there, since no
    // run will come to end it.
    alert->actions().front()->runHandler();
    EXPECT_FALSE(refresh->isRefreshing());

    // A run that does not start (nothing to run) ends the pull at once.
    canState = 0;
    screen->dismissViewController(false);
    // The existing screen was built from the earlier services, so a new screen is needed to use
    // this callback. It leaves the state at 5, so no run is under way after the call and the
    // spinner stops at once.
    services.synchronize = [&] { ++runs; };
    screen = std::make_shared<WebLinkViewController>(services);
    window->setRootViewController(screen);
    screen->loadViewIfNeeded();
    ASSERT_TRUE(screen->refreshControl()->pull());
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(screen->refreshControl()->isRefreshing());
}

// Without stored credentials a pull shows the sign-in screen, not an
// alert: the run follows once the crew signed in, and a cancelled sign-in
// ends the pull with nothing run.
TEST_F(WebLinkListTest, APullWithoutCredentialsSignsInFirst) {
    ASSERT_TRUE(context->save().ok());
    int runs = 0;
    bool stored = false;
    std::vector<std::function<void(bool)>> logins;
    auto services = listServices();
    services.synchronize = [&] { ++runs; };
    // Answers 3 until credentials are stored and 0 afterwards. While they are absent the screen
    // must go to the sign-in rather than show this as an alert.
    services.canSynchronizeState = [&] { return stored ? std::int64_t(0) : std::int64_t(3); };
    services.hasCredentials = [&] { return stored; };
    // The services of the other tests pass without displayLogin because they offer no
    // synchronisation; once synchronize is set, it is required.
    EXPECT_FALSE(services.verify().ok()) << "a pull needs the sign-in screen";
    // Keeps the completion instead of calling it, so the test can look at the screen while the
    // sign-in is still open.
    services.displayLogin = [&](std::function<void(bool)> done) { logins.push_back(std::move(done)); };
    ASSERT_TRUE(services.verify().ok());
    auto window = std::make_shared<ui::Window>();
    screen = std::make_shared<WebLinkViewController>(services);
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
    screen->loadViewIfNeeded();
    auto* refresh = screen->refreshControl();
    ASSERT_TRUE(refresh);

    // The cancelled round comes first: it leaves runs at 0, which the signed-in round expects
    // again before its own answer.
    for (bool signIn : {false, true}) {
        SCOPED_TRACE(signIn ? "signed in" : "cancelled");
        logins.clear();
        ASSERT_TRUE(refresh->pull());
        ASSERT_EQ(logins.size(), 1u);
        EXPECT_EQ(screen->presentedViewController(), nullptr) << "no alert";
        EXPECT_EQ(runs, 0);
        // Set before the completion is called, so a screen that asks for the credentials or the
        // state again gets the answer that fits.
        stored = signIn;
        logins.front()(signIn);
        base::RunLoop::main().runUntil([&] { return !refresh->isRefreshing(); }, base::Duration(2));
        EXPECT_EQ(runs, signIn ? 1 : 0);
        EXPECT_FALSE(refresh->isRefreshing());
    }
}

// The list and the split view are freed with their owner, also after a link
// was opened and the view mode changed while they showed.
TEST_F(WebLinkListTest, EachScreenIsFreedWithItsOwnerAlsoAfterOpeningALink) {
    add("1", "Weather", "1 Public", "Browser");
    add("2", "Roster", "0 Internal", "WebView");
    ASSERT_TRUE(context->save().ok());
    uitest::ScreenWindow window;
    // Taps one link in each section, then switches the view mode and lets the observers run. The
    // mode returns to all links at the end, because the next screen needs both sections for the
    // tap on {1, 0}.
    const auto openLinks = [&](WebLinkViewController& list) {
        list.tableViewDidSelectRowAtIndexPath(list.tableView(), {0, 0});
        list.tableViewDidSelectRowAtIndexPath(list.tableView(), {1, 0});
        preferences->setWeblinksCurrentView(std::string(WebLinkFilterViewController::kViewGrouped));
        uitest::settleMainQueue();
        preferences->setWeblinksCurrentView(std::string(WebLinkFilterViewController::kViewAll));
    };
    // Each entry gives a name, a function that makes a new screen and one that uses it. The makers
    // keep no pointer of their own, as that would hold the screen alive past its owner.
    uitest::expectEachFreedByItsOwner(
        *window, {{"list", [&] { return std::make_shared<WebLinkViewController>(listServices()); },
                   [&](ui::ViewController& list) { openLinks(static_cast<WebLinkViewController&>(list)); }},
                  {"split view",
                   [&] {
                       WebLinkSplitViewController::Services services;
                       services.list = listServices();
                       services.homeLinkURL = [] { return std::optional<std::string>("https://portal.example/home"); };
                       return std::make_shared<WebLinkSplitViewController>(services);
                   },
                   [&](ui::ViewController& split) {
                       openLinks(*static_cast<WebLinkSplitViewController&>(split).listViewController());
                   }}});
    // Shows that the taps did open something; otherwise the screens would have been freed without
    // the case under test.
    EXPECT_FALSE(opened.empty());
}

// The folder list and the applications screen are freed with their owner,
// also after a folder was chosen and after an application was opened and
// its installation question came up over the screen.
TEST_F(WebLinkListTest, TheFolderAndApplicationScreensAreFreedWithTheirOwnerAlsoAfterATap) {
    add("1", "Weather", "1 Public");
    add("2", "Roster", "0 Internal");
    auto* app = context->insertNewObject<DeploymentItem>(DeploymentItem::kEntityName);
    app->setIPadAppTitle(std::string("Crew roster"));
    app->setSection(std::string("1 inhouse"));
    app->setOriginalSection_(std::string("1 inhouse"));
    app->setAppLink(std::string("https://apps.example/roster"));
    app->setInstalled(0);
    ASSERT_TRUE(context->save().ok());
    uitest::ScreenWindow window;
    int chosen = 0;
    uitest::expectEachFreedByItsOwner(
        *window,
        {{"folders",
          [&] {
              auto folders = std::make_shared<WebLinkFolderViewController>(
                  WebLinkFolderViewController::Services{context, preferences.get(), nullptr});
              // Captures the counter only. A callback that held the shared pointer to the screen
              // it is stored in would keep that screen alive for good.
              folders->setDidChooseFolder([&chosen] { ++chosen; });
              return folders;
          },
          [&](ui::ViewController& shown) {
              auto& folders = static_cast<WebLinkFolderViewController&>(shown);
              // Row 1 is the second folder, Public after Internal. The link saved next brings a
              // new category, so the folder list also meets a store change before it is freed.
              folders.tableViewDidSelectRowAtIndexPath(folders.tableView(), {0, 1});
              add("3", "Charts", "2 Ops");
              ASSERT_TRUE(context->save().ok());
          }},
         {"applications",
          [&] {
              ApplicationViewController::Services services;
              services.mainContext = context;
              services.openURL = [&](const std::string& url) { opened.push_back(url); };
              services.synchronize = [] {};
              return std::make_shared<ApplicationViewController>(services);
          },
          [&](ui::ViewController& shown) {
              auto& apps = static_cast<ApplicationViewController&>(shown);
              apps.tableViewDidSelectRowAtIndexPath(apps.tableView(), {0, 0});
              // The question comes a second later, over the screen.
              clock.advance(base::Duration(ApplicationViewController::kQuestionDelaySeconds + 0.5));
              // The clock was moved half a second past the delay, so no real time is spent
              // waiting. Settling the queue then brings the question up, and the screen is
              // released with it still presented.
              uitest::settleMainQueue();
              EXPECT_TRUE(apps.presentedViewController());
          }}});
    EXPECT_GT(chosen, 0);
    EXPECT_FALSE(opened.empty());
}

} // namespace
} // namespace corvane

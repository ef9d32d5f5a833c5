/*
 * Compares what the peers screen answers as a table data source with the presence graphs it was
 * given. Apart from the last test, a graph travels from ScriptedPresence::report through the
 * handler that the screen registered while makeScreen loaded its view. Tests turn the main run
 * loop with waitFor before they read rows, because report returning does not mean the screen has
 * taken the graph in. The last test feeds the screen from one of three stores on a shared network
 * instead, and lets the screen go before those stores.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRPreferences.h"
#include "docstore/MemoryNetwork.h"
#include "docstore/Store.h"
#include "peersync/peers/CRPeerStorePeersViewController.h"
#include "support/TempDir.h"
#include "ui/BarButtonItem.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"

// The peers screen over a scripted presence (reports sent from another
// thread, as the store sends them) and over real stores on the in-memory
// network.

namespace corvane {
namespace peerstest {

using docstore::PeerConnection;
using docstore::PresenceGraph;
using docstore::PresencePeer;
using Screen = CRPeerStorePeersViewController;

// Keeps the main run loop turning while it waits, so that work queued there can run. After ten
// seconds without success the result is false, which fails the surrounding ASSERT_TRUE instead of
// hanging the suite.
bool waitFor(const std::function<bool()>& condition) {
    return base::RunLoop::main().runUntil(condition, std::chrono::seconds(10));
}

// The binary key is filled with the bytes of the string key, so "A" becomes a single byte and both
// keys name the same peer.
PresencePeer peer(const std::string& key, const std::string& name, const std::string& address,
                  std::vector<PeerConnection> connections = {}) {
    PresencePeer p;
    p.deviceName = name;
    p.peerKeyString = key;
    p.peerKey.assign(key.begin(), key.end());
    p.address = address;
    p.connections = std::move(connections);
    return p;
}

// A presence that the test reports through, from a thread of its own.
struct ScriptedPresence {
    Screen::PresenceHandler handler;
    int registered = 0;
    void report(const PresenceGraph& graph) {
        // Handler and graph are copied into the thread, and the join means the handler has
        // returned before report does. Whatever it passed on to the main queue may still be
        // waiting. A screen must have registered first, as there is no check for an empty handler.
        std::thread([h = handler, graph] { h(graph); }).join();
    }
};

// A null presence leaves observePresence unset, which stands for a device without a store. The
// counter is held by plain pointer, so it must outlive the screen's reload button.
std::shared_ptr<Screen> makeScreen(const std::shared_ptr<ScriptedPresence>& presence, int* reloads,
                                   std::shared_ptr<CRThemeManager> themes = nullptr) {
    Screen::Services s;
    if (presence)
        s.observePresence = [presence](Screen::PresenceHandler handler) {
            presence->handler = std::move(handler);
            ++presence->registered;
            // The observer gets an empty callback and nothing here clears the handler, so a test
            // can still report after its screen has gone.
            return std::make_unique<docstore::PresenceObserver>([] {});
        };
    s.reloadCollections = [reloads] { ++*reloads; };
    s.themeManager = std::move(themes);
    auto screen = std::make_shared<Screen>(std::move(s));
    // The tests count on the screen having registered its handler by the time this returns.
    screen->loadViewIfNeeded();
    return screen;
}

// Asks the screen directly, so the answer is its present list and needs no layout of the table.
// Details are appended, so a caller passes an empty vector to get one entry for each row.
std::vector<std::string> rows(Screen& screen, std::vector<std::string>* details = nullptr) {
    std::vector<std::string> out;
    auto& table = *screen.tableView();
    for (int i = 0; i < screen.tableViewNumberOfRowsInSection(table, 0); ++i) {
        auto cell = screen.tableViewCellForRowAtIndexPath(table, {0, i});
        out.push_back(cell->textLabel().text());
        if (details) details->push_back(cell->detailTextLabel()->text());
    }
    return out;
}

TEST(PeerStorePeersScreen, ListsEachAddressOnceWithTheLocalConnectionsToIt) {
    const PeerConnection ab{"TCP", "tcp-1", "A", "B"};
    // The ends are named in reverse here, B before A: a link counts for the local peer whichever
    // end it is.
    const PeerConnection ba{"MemoryLink", "mem-1", "B", "A"};
    const PeerConnection ac{"TCP", "tcp-2", "C", "A"};
    const PeerConnection bc{"TCP", "tcp-3", "B", "C"}; // not the local peer's
    struct Case {
        const char* what;
        PresenceGraph graph;
        std::vector<std::string> names;
        std::vector<std::string> details;
    };
    const std::vector<Case> cases = {
        {"two links to one peer: two lines, in the local peer's order",
         {peer("A", "Alpha", "", {ab, ba, ac}), {peer("B", "Bravo", "10.0.0.2", {bc})}},
         {"Bravo"},
         {"Connected via: \n\t- TCP\n\t- MemoryLink"}},
        {"the second peer at an address is left out",
         {peer("A", "Alpha", "", {ab, ac}), {peer("B", "Bravo", "10.0.0.2"), peer("C", "Charlie", "10.0.0.2"),
                                            peer("D", "Delta", "10.0.0.4")}},
         {"Bravo", "Delta"},
         {"Connected via: \n\t- TCP", "Connected via: "}},
        {"no remote peer", {peer("A", "Alpha", "", {ab}), {}}, {}, {}},
    };
    for (const auto& c : cases) {
        auto presence = std::make_shared<ScriptedPresence>();
        int reloads = 0;
        auto screen = makeScreen(presence, &reloads);
        EXPECT_EQ(screen->title(), "Connected Devices");
        ASSERT_EQ(presence->registered, 1) << c.what;
        presence->report(c.graph);
        // Waits for the local peer and not for rows, since the case without remote peers never has
        // a row that would show the report arrived.
        ASSERT_TRUE(waitFor([&] { return screen->localPeer().has_value(); })) << c.what;
        std::vector<std::string> details;
        EXPECT_EQ(rows(*screen, &details), c.names) << c.what;
        EXPECT_EQ(details, c.details) << c.what;
        EXPECT_EQ(screen->localPeer()->peerKeyString, "A") << "the local peer is never a row";
    }
}

TEST(PeerStorePeersScreen, WithoutAStoreStaysEmptyAndReloadAsksTheManagerOnly) {
    int reloads = 0;
    auto screen = makeScreen(nullptr, &reloads);
    EXPECT_EQ(screen->title(), "Connected Devices");
    EXPECT_TRUE(rows(*screen).empty());
    EXPECT_FALSE(screen->localPeer());
    // A row outside the list still gets a plain cell.
    EXPECT_NE(screen->tableViewCellForRowAtIndexPath(*screen->tableView(), {0, 3}), nullptr);
    screen->reloadButton()->performAction();
    EXPECT_EQ(reloads, 1);

    auto presence = std::make_shared<ScriptedPresence>();
    auto listed = makeScreen(presence, &reloads);
    presence->report({peer("A", "Alpha", ""), {peer("B", "Bravo", "x")}});
    ASSERT_TRUE(waitFor([&] { return listed->peers().size() == 1; }));
    listed->reloadButton()->performAction();
    EXPECT_EQ(reloads, 2);
    EXPECT_EQ(rows(*listed), std::vector<std::string>{"Bravo"}) << "the reload leaves the list alone";
    // A report that arrives after the screen went changes nothing.
    std::weak_ptr<Screen> gone = listed;
    // Drops the test's own reference. The expiry checked at the end shows that neither the kept
    // handler nor the button's work holds the screen alive.
    listed.reset();
    presence->report({peer("A", "Alpha", ""), {peer("C", "Charlie", "y")}});
    // The condition is never true, so this turns the loop for the full 50 ms and gives work queued
    // by the late report its chance to run.
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(gone.expired());
}

TEST(PeerStorePeersScreen, RowsTakeTheThemeColours) {
    testsupport::TempDir dir;
    base::UserDefaults defaults((dir / "defaults.plist").string());
    const CRContainerPaths paths((dir / "container").string(), CORVANE_RESOURCES_DIR);
    CRPreferences preferences(&defaults, paths, paths.openKeychain());
    auto themes = std::make_shared<CRThemeManager>(preferences, CORVANE_RESOURCES_DIR);
    themes->configureThemes();
    auto presence = std::make_shared<ScriptedPresence>();
    int reloads = 0;
    // Set before the screen is made, so that its first colours already come from the day theme.
    themes->setCurrentTheme(themes->dayTheme());
    auto screen = makeScreen(presence, &reloads, themes);
    presence->report({peer("A", "Alpha", ""), {peer("B", "Bravo", "x")}});
    ASSERT_TRUE(waitFor([&] { return screen->peers().size() == 1; }));
    auto& table = *screen->tableView();
    const auto popover = themes->currentTheme()->colorForName("popoverMenuColor");
    ASSERT_TRUE(popover);
    EXPECT_EQ(table.backgroundColor(), popover);
    auto cell = screen->tableViewCellForRowAtIndexPath(table, {0, 0});
    EXPECT_EQ(cell->textLabel().textColor(), ui::Color::black());
    EXPECT_EQ(cell->detailTextLabel()->textColor(), ui::Color::black());
    themes->setCurrentTheme(themes->nightTheme());
    screen->applyTheme();
    // The cell is asked for again after applyTheme; the one fetched under the day theme is not
    // what this checks.
    cell = screen->tableViewCellForRowAtIndexPath(table, {0, 0});
    EXPECT_EQ(cell->textLabel().textColor(), ui::Color::whiteColor());
    EXPECT_EQ(cell->detailTextLabel()->textColor(), ui::Color::whiteColor());
    EXPECT_EQ(table.backgroundColor(), themes->currentTheme()->colorForName("popoverMenuColor"));
}

TEST(PeerStorePeersScreen, ShowsTheStoresOfTheNetworkAndFollowsTheirLinks) {
    auto net = docstore::MemoryNetwork::make();
    net->setAutomatic(true);
    testsupport::TempDir dir;
    std::vector<std::unique_ptr<docstore::Store>> stores;
    for (const std::string name : {"A", "B", "C"}) {
        docstore::Store::Options o;
        o.identity = {"app", "key"};
        o.directory = dir / name;
        o.transport = net->endpoint(name);
        o.deviceName = "Tablet " + name;
        auto opened = docstore::Store::open(std::move(o));
        ASSERT_TRUE(opened.ok());
        stores.push_back(std::move(*opened));
        ASSERT_TRUE(stores.back()->startSync().ok());
    }
    // B and C get no link of their own, so cutting A from C later leaves C no way round through B.
    net->connect("A", "B");
    net->connect("A", "C");
    int reloads = 0;
    Screen::Services s;
    docstore::Store* a = stores[0].get();
    // The screen observes store A through a plain pointer, so that store has to stay until the
    // screen is gone.
    s.observePresence = [a](Screen::PresenceHandler handler) { return a->presence().observe(std::move(handler)); };
    s.reloadCollections = [&reloads] { ++reloads; };
    auto screen = std::make_shared<Screen>(std::move(s));
    screen->loadViewIfNeeded();
    ASSERT_TRUE(waitFor([&] { return screen->peers().size() == 2; }));
    std::vector<std::string> details;
    auto names = rows(*screen, &details);
    // The order of peers is not part of this test, so the names are sorted. The details keep the
    // row order and no longer line up with them, which is fine as each is only searched for a link
    // line.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Tablet B", "Tablet C"}));
    for (const auto& d : details) EXPECT_NE(d.find("\n\t- "), std::string::npos) << d;
    net->cut("A", "C");
    ASSERT_TRUE(waitFor([&] { return screen->peers().size() == 1; }));
    EXPECT_EQ(rows(*screen), std::vector<std::string>{"Tablet B"});
    // The screen goes first because its observation came from store A, which the next line
    // destroys.
    screen.reset();
    stores.clear();
}

} // namespace peerstest
} // namespace corvane

/*
 * Presents the peer picker in a real window, reports lists of devices to it and checks its rows,
 * what it sends and whether it is still presented. Fixture sets up the window, the presenter and
 * the services, shows the picker and lets queued work finish before a test starts. Reports then go
 * through Presence to the picker's handler, and a test waits for the expected number of peers
 * before it reads rows or taps one. A tap shows up as a peer key in the fixture's sent list.
 */
#include <gtest/gtest.h>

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
#include "peersync/picker/CRPeerPickerViewController.h"
#include "support/TempDir.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"
#include "ui/Window.h"

// The peer picker over a presence the test reports through from a thread of
// its own, as the store reports.

namespace corvane {
namespace pickertest {

using docstore::PresenceGraph;
using docstore::PresencePeer;
using Picker = CRPeerPickerViewController;

bool waitFor(const std::function<bool()>& condition) {
    return base::RunLoop::main().runUntil(condition, std::chrono::seconds(10));
}
// Runs the main loop for the full 100 ms because its condition is never true. It serves where a
// test must show that nothing happens and so has no condition to wait for.
void settle() {
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(100));
}

PresencePeer peer(const std::string& key, const std::string& name, const std::string& address) {
    PresencePeer p;
    p.deviceName = name;
    p.peerKeyString = key;
    p.address = address;
    return p;
}

struct Presence {
    Picker::PresenceHandler handler;
    // The local peer is always A, so callers pass only the others; an empty list means that the
    // last remote device has gone.
    void report(std::vector<PresencePeer> remote) {
        PresenceGraph graph{peer("A", "Alpha", ""), std::move(remote)};
        std::thread([h = handler, graph] { h(graph); }).join();
    }
};

struct Fixture {
    std::shared_ptr<Presence> presence = std::make_shared<Presence>();
    std::vector<std::string> sent;
    std::shared_ptr<ui::ViewController> presenter = std::make_shared<ui::ViewController>();
    std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>();
    // Declared last, so the fixture releases the picker before the window, the presenter and the
    // sent list that its callback writes to.
    std::shared_ptr<Picker> picker;

    explicit Fixture(std::shared_ptr<CRThemeManager> themes = nullptr, bool withStore = true) {
        window->setRootViewController(presenter);
        window->makeKeyAndVisible();
        Picker::Services s;
        if (withStore)
            s.observePresence = [presence = presence](Picker::PresenceHandler handler) {
                presence->handler = std::move(handler);
                return std::make_unique<docstore::PresenceObserver>([] {});
            };
        // Captures the fixture itself, so a Fixture must stay where it was built and outlive any
        // send.
        s.sendToPeer = [this](const PresencePeer& p) { sent.push_back(p.peerKeyString); };
        s.themeManager = std::move(themes);
        // With no delay the picker registers its handler within the settle below, and a test can
        // report as soon as the fixture is built.
        s.observeDelaySeconds = 0;
        picker = std::make_shared<Picker>(std::move(s));
        picker->showFrom(*presenter);
        picker->loadViewIfNeeded();
        settle();
    }
    // Only the picker is presented from this presenter, so any presented controller means that the
    // picker is open.
    bool open() const { return presenter->presentedViewController() != nullptr; }
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        auto& table = *picker->tableView();
        for (int i = 0; i < picker->tableViewNumberOfRowsInSection(table, 0); ++i)
            out.push_back(picker->tableViewCellForRowAtIndexPath(table, {0, i})->textLabel().text());
        return out;
    }
};

TEST(PeerPicker, ListsEachAddressOnceAndFollowsThePresence) {
    Fixture f;
    EXPECT_EQ(f.picker->title(), "Transfer active briefing to");
    ASSERT_TRUE(f.presence->handler);
    f.presence->report(
        {peer("B", "Bravo", "10.0.0.2"), peer("C", "Charlie", "10.0.0.2"), peer("D", "Delta", "10.0.0.4")});
    ASSERT_TRUE(waitFor([&] { return f.picker->peers().size() == 2; }));
    EXPECT_EQ(f.rows(), (std::vector<std::string>{"Bravo", "Delta"}));
    const int reloads = f.picker->listReloads();
    // The same devices again: the table is left alone.
    f.presence->report({peer("B", "Bravo", "10.0.0.2"), peer("D", "Delta", "10.0.0.4")});
    settle();
    EXPECT_EQ(f.picker->listReloads(), reloads);
    // The last device goes: the picker closes.
    f.presence->report({});
    ASSERT_TRUE(waitFor([&] { return !f.open(); }));
    EXPECT_TRUE(f.sent.empty());
}

TEST(PeerPicker, AChoiceSendsOnceAndCloses) {
    Fixture f;
    f.presence->report({peer("B", "Bravo", "x"), peer("C", "Charlie", "y")});
    ASSERT_TRUE(waitFor([&] { return f.picker->peers().size() == 2; }));
    // Row 1 of section 0 is Charlie, whose key is C. The main loop does not turn between the two
    // taps, so the picker has to refuse the second by itself and cannot rely on being closed
    // already.
    f.picker->tableViewDidSelectRowAtIndexPath(*f.picker->tableView(), {0, 1});
    f.picker->tableViewDidSelectRowAtIndexPath(*f.picker->tableView(), {0, 1}); // a second tap in the same turn
    EXPECT_EQ(f.sent, std::vector<std::string>{"C"});
    ASSERT_TRUE(waitFor([&] { return !f.open(); }));
    // A row outside the list does nothing.
    Fixture g;
    // This picker has had no report, so its list is empty and row 4 lies beyond it.
    g.picker->tableViewDidSelectRowAtIndexPath(*g.picker->tableView(), {0, 4});
    EXPECT_TRUE(g.sent.empty());
    EXPECT_TRUE(g.open());
}

// Having no devices from the start differs from losing the last one: a picker that never listed
// anything stays open, while one whose list becomes empty closes.
TEST(PeerPicker, WithoutAStoreOrAnyDeviceItStaysOpenAndEmpty) {
    Fixture f(nullptr, false);
    settle();
    EXPECT_TRUE(f.rows().empty());
    EXPECT_TRUE(f.open());
}

TEST(PeerPicker, TextAndChevronFollowTheTheme) {
    testsupport::TempDir dir;
    base::UserDefaults defaults((dir / "defaults.plist").string());
    const CRContainerPaths paths((dir / "container").string(), CORVANE_RESOURCES_DIR);
    CRPreferences preferences(&defaults, paths, paths.openKeychain());
    auto themes = std::make_shared<CRThemeManager>(preferences, CORVANE_RESOURCES_DIR);
    themes->configureThemes();
    for (bool day : {true, false}) {
        themes->setCurrentTheme(day ? themes->dayTheme() : themes->nightTheme());
        // Each theme gets a picker of its own, built after the theme is set, so this covers the
        // colours at creation and not a switch while the picker is open.
        Fixture f(themes);
        f.presence->report({peer("B", "Bravo", "x")});
        ASSERT_TRUE(waitFor([&] { return f.picker->peers().size() == 1; }));
        auto cell = f.picker->tableViewCellForRowAtIndexPath(*f.picker->tableView(), {0, 0});
        const ui::Color expected = day ? ui::Color::black() : ui::Color::whiteColor();
        EXPECT_EQ(cell->textLabel().textColor(), expected);
        // The cast gives null for a missing accessory or another kind of view, and the assertion
        // stops there before the tint is read.
        auto chevron = std::dynamic_pointer_cast<ui::ImageView>(cell->accessoryView());
        ASSERT_TRUE(chevron);
        EXPECT_EQ(chevron->tintColor(), expected);
        EXPECT_EQ(f.picker->tableView()->backgroundColor(),
                  themes->currentTheme()->colorForName("newsTickerBackgroundColor"));
    }
}

} // namespace pickertest
} // namespace corvane

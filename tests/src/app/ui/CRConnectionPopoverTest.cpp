/*
 * Exercises the pop-up that names the connected device and ends the connection to it. A fake link
 * gives the answers a test sets by hand, the pop-up turns them into the title of its disconnect
 * button, and a press on that button travels back as a call recorded by the link. The effects of a
 * press are read from the link's record, the remembered peer in the preferences and what the root
 * screen still presents.
 */
#include <gtest/gtest.h>

#include "AppUiTest.h"
#include "app/ui/CRPopoverTitelViewController.h"
#include "base/UserDefaults.h"
#include "core/services/CRPreferences.h"
#include "platform/ui/ScreenLifetime.h"
#include "ui/Button.h"
#include "ui/MainThread.h"

namespace corvane {
namespace {

// The two methods that end a connection only note their names and leave peers and tcp as set, so a
// test sees which of them ran, and how often.
struct FakeLink : CRDeviceConnectionLink {
    bool peers = false;
    std::optional<std::string> peerName;
    bool tcp = false;
    std::string deviceName;
    std::vector<std::string> calls;
    bool hasConnectedPeers() const override { return peers; }
    std::optional<std::string> firstConnectedPeerDisplayName() const override { return peerName; }
    void disconnectPeers() override { calls.push_back("disconnectPeers"); }
    bool isTCPConnected() const override { return tcp; }
    std::string connectedDeviceName() const override { return deviceName; }
    void sendGoodbyeAndCloseConnection() override { calls.push_back("goodbye"); }
};

class CRConnectionPopoverTest : public apptest::AppUiTest {
protected:
    void SetUp() override {
        AppUiTest::SetUp();
        defaults = std::make_unique<base::UserDefaults>((dir.path() / "defaults.plist").string());
        const CRContainerPaths paths((dir.path() / "container").string(), CORVANE_RESOURCES_DIR);
        preferences = std::make_unique<CRPreferences>(defaults.get(), paths, paths.openKeychain());
        preferences->setLastConnectedPeerID(std::string("peer-1"));
    }
    // Declared before preferences, which hold a raw pointer to it: members are destroyed in
    // reverse order, so the preferences go first.
    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<CRPreferences> preferences;
};

TEST_F(CRConnectionPopoverTest, TheTitleNamesThePeerThenTheTCPDeviceThenNobody) {
    struct Case {
        const char* name;
        bool peers;
        std::optional<std::string> peerName;
        bool tcp;
        std::string device;
        std::string title;
    };
    // The second row has a TCP device with a name, yet a connected peer without one does not fall
    // back to it. In the last row the device name is set but tcp is false, so the name must not
    // appear.
    const Case cases[] = {
        {"named peer", true, "Captain's iPad", true, "Gate tablet", "Disconnect from: Captain's iPad"},
        {"peer without a peer id", true, std::nullopt, true, "Gate tablet", "Disconnect from: No name found"},
        {"TCP device", false, std::nullopt, true, "Gate tablet", "Disconnect from: Gate tablet"},
        {"TCP device without a name", false, std::nullopt, true, "", "Disconnect from: No name found"},
        {"nobody", false, std::nullopt, false, "Gate tablet", "Disconnect from: No name found"},
    };
    for (const auto& c : cases) {
        auto link = std::make_shared<FakeLink>();
        link->peers = c.peers;
        link->peerName = c.peerName;
        link->tcp = c.tcp;
        link->deviceName = c.device;
        auto popover = std::make_shared<CRPopoverTitelViewController>(*preferences, link, nullptr);
        popover->loadViewIfNeeded();
        EXPECT_EQ(popover->disconnectButton()->currentTitle(), c.title) << c.name;
    }
    // Without a link the title must be the same as with a link that has nobody connected.
    auto withoutTransfer = std::make_shared<CRPopoverTitelViewController>(*preferences, nullptr, nullptr);
    withoutTransfer->loadViewIfNeeded();
    EXPECT_EQ(withoutTransfer->disconnectButton()->currentTitle(), "Disconnect from: No name found");
}

TEST_F(CRConnectionPopoverTest, DisconnectEndsTheRightLinkForgetsThePeerAndCloses) {
    struct Case {
        const char* name;
        bool peers;
        bool tcp;
        std::vector<std::string> calls;
    };
    // An empty list demands that neither method was called. The first row has both connections
    // open and expects no goodbye.
    const Case cases[] = {
        {"multipeer wins over TCP", true, true, {"disconnectPeers"}},
        {"TCP says goodbye, then closes", false, true, {"goodbye"}},
        {"nobody: only the setting and the popover", false, false, {}},
    };
    for (const auto& c : cases) {
        // Each pass clears the id, so it is set again here; otherwise the later rows would find it
        // empty whatever the press did.
        preferences->setLastConnectedPeerID(std::string("peer-1"));
        auto link = std::make_shared<FakeLink>();
        link->peers = c.peers;
        link->tcp = c.tcp;
        auto popover = std::make_shared<CRPopoverTitelViewController>(*preferences, link, nullptr);
        root->presentViewController(popover, false);
        ui::runMainLoopUntilIdle();
        // A pop-up that was not presented would also satisfy the closing check below, so its
        // presence is settled before the press.
        ASSERT_EQ(root->presentedViewController(), popover.get()) << c.name;
        popover->disconnectButton()->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
        ui::runMainLoopUntilIdle();
        EXPECT_EQ(link->calls, c.calls) << c.name;
        EXPECT_FALSE(preferences->lastConnectedPeerID()) << c.name;
        EXPECT_FALSE(root->presentedViewController()) << c.name;
    }
}

// The connection pop-up is freed with its owner, also after it ended the
// link; the link is the owner's and does not hold it.
TEST_F(CRConnectionPopoverTest, IsFreedWithItsOwnerAlsoAfterDisconnecting) {
    auto link = std::make_shared<FakeLink>();
    link->tcp = true;
    uitest::expectFreedByItsOwner(
        *window, {"connection",
                  [&] { return std::make_shared<CRPopoverTitelViewController>(*preferences, link, nullptr); },
                  [&](ui::ViewController& shown) {
                      static_cast<CRPopoverTitelViewController&>(shown).disconnectButton()->sendActionsForControlEvents(
                          ui::ControlEvent::TouchUpInside);
                  }});
    // A single entry shows that the press reached the link and that freeing the pop-up did not
    // close the connection again.
    EXPECT_EQ(link->calls, std::vector<std::string>{"goodbye"});
    // The maker captures link by reference, so the one remaining owner is this test's own
    // variable; a pop-up still alive would raise the count.
    EXPECT_EQ(link.use_count(), 1);
}

} // namespace
} // namespace corvane

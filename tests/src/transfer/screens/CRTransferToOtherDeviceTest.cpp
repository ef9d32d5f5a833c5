/*
 * Drives the transfer file list and the transfer split screen against a scripted device link. The
 * fixture puts a list with one file on screen; the tests set flags on the shared link object,
 * build the row's menu again and read what it offers. Performing the entry ends in the link's
 * sendFile, which stores the call, so a test can answer it later through the stored callback. The
 * main loop has to run before a presented controller is read.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/NotificationCenter.h"
#include "base/UserDefaults.h"
#include "support/TempDir.h"
#include "transfer/devices/CRDeviceLinks.h"
#include "transfer/model/CRFolderManager.h"
#include "transfer/devices/CRDeviceConnectionViewController.h"
#include "transfer/screens/CRTransferScreenServices.h"
#include "transfer/screens/CRTransferSortController.h"
#include "transfer/screens/CRTransferSplitViewController.h"
#include "transfer/screens/TransferViewController.h"
#include "ui/Action.h"
#include "ui/AlertController.h"
#include "ui/Application.h"
#include "ui/ContextMenuConfiguration.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/Menu.h"
#include "ui/TableView.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

// A row's "Transfer to other Device": offered while a device link is on,
// acting only with a connected device, the file sent with the module
// "transfer" and a failed send told to the crew.

namespace corvane {
namespace {

// A link that opens no connection: four flags answer the state questions and sendFile records its
// arguments. The flags are read at each call, so a test can change them after the screens were
// built.
struct SendingLinks : CRDeviceLinks {
    bool multiPeer = false, tcp = false, peer = false, linked = false;
    struct Sent {
        std::filesystem::path path;
        std::string name, module;
        // Kept rather than called, so the send stays open until the test picks its result.
        std::function<void(base::Result<void>)> done;
    };
    std::vector<Sent> sent;
    bool multiPeerModeEnabled() const override { return multiPeer; }
    bool tcpModeEnabled() const override { return tcp; }
    void startBrowsing() override {}
    void stopBrowsing() override {}
    void startListening() override {}
    void resumeAnnouncing() override {}
    std::vector<CRNearbyDevice> foundPeers() const override { return {}; }
    void connect(const CRNearbyDevice&) override {}
    bool hasConnectedPeer() const override { return peer; }
    bool isTCPConnected() const override { return linked; }
    base::ObserverToken observe(std::function<void(const CRDeviceLinkEvent&)>) override { return {}; }
    void sendFile(const std::filesystem::path& path, const std::string& name, const std::string& module,
                  std::function<void(base::Result<void>)> done) override {
        sent.push_back({path, name, module, std::move(done)});
    }
};

class TransferToOtherDeviceTest : public ::testing::Test {
protected:
    // The file is written before the manager and the list are built, and the main loop is run
    // last, so a test starts with the list filled and on screen.
    void SetUp() override {
        ui::Application::shared().resetForTests();
        m_scene = ui::Application::shared().connectScene();
        m_window = ui::Window::create(m_scene.get());
        testsupport::writeFile(m_dir / "area" / "Manual.pdf", "pdf");
        m_manager = CRFolderManager::make((m_dir / "area").string(), m_center);
        m_list = std::make_shared<TransferViewController>(m_manager, std::make_shared<CRTransferSortController>(&m_defaults),
                                                          nullptr);
        m_list->setDeviceLinks(m_links);
        m_window->setRootViewController(m_list);
        m_window->makeKeyAndVisible();
        ui::runMainLoopUntilIdle();
    }
    // Queued main-thread work runs while the list and window still exist; the window goes before
    // the application is reset.
    void TearDown() override {
        ui::runMainLoopUntilIdle();
        m_window.reset();
        ui::Application::shared().resetForTests();
    }
    // Builds the menu of the first row anew at each call, so the entry reflects the flags as they
    // are now. The pointer is null when the menu has no such entry.
    std::shared_ptr<ui::Action> transferEntry() {
        auto menu = m_list->tableViewContextMenuConfigurationForRowAtIndexPath(*m_list->tableView(), {0, 0})->makeMenu();
        return menu->findAction("Transfer to other Device");
    }

    // Declared first because m_defaults takes its path from it during construction; it is also
    // destroyed last, after the members that use its files.
    testsupport::TempDir m_dir;
    base::NotificationCenter m_center;
    base::UserDefaults m_defaults{m_dir / "defaults.plist"};
    std::shared_ptr<SendingLinks> m_links = std::make_shared<SendingLinks>();
    std::shared_ptr<CRFolderManager> m_manager;
    std::shared_ptr<TransferViewController> m_list;
    std::shared_ptr<ui::WindowScene> m_scene;
    std::shared_ptr<ui::Window> m_window;
};

TEST_F(TransferToOtherDeviceTest, OfferedWithALinkOnAndActiveOnlyWithAConnectedDevice) {
    ASSERT_EQ(m_list->documentFileItems().size(), 1u);
    EXPECT_FALSE(transferEntry()) << "both links off: no entry";
    struct Case {
        bool multiPeer, tcp, peer, linked;
        bool enabled;
        const char* identifier;
    };
    // The first row has a link on but no device, so the entry is there and disabled. With both
    // links on, multiPeer decides the identifier: the third row expects TransferAction although
    // tcp is on and linked.
    for (const auto& c : {Case{true, false, false, false, false, "TransferAction"},
                          Case{false, true, false, true, true, "TransferItemToNonAppleAction"},
                          Case{true, true, true, true, true, "TransferAction"}}) {
        m_links->multiPeer = c.multiPeer;
        m_links->tcp = c.tcp;
        m_links->peer = c.peer;
        m_links->linked = c.linked;
        auto entry = transferEntry();
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->identifier(), c.identifier);
        EXPECT_EQ(entry->attributes() == ui::MenuElementAttributes::Disabled, !c.enabled);
    }
}

TEST_F(TransferToOtherDeviceTest, SendsTheFileWithTheTransferModuleAndTellsAFailure) {
    m_links->tcp = true;
    m_links->linked = true;
    auto entry = transferEntry();
    ASSERT_TRUE(entry);
    entry->perform();
    ASSERT_EQ(m_links->sent.size(), 1u);
    EXPECT_EQ(m_links->sent[0].path, m_dir / "area" / "Manual.pdf");
    EXPECT_EQ(m_links->sent[0].name, "Manual.pdf");
    EXPECT_EQ(m_links->sent[0].module, "transfer");
    // The send fails only now, after the entry's action has returned; the alert is looked for once
    // the main loop has run.
    m_links->sent[0].done(base::Error("test", 1, "The file could not be read."));
    ui::runMainLoopUntilIdle();
    auto* alert = dynamic_cast<ui::AlertController*>(m_list->presentedViewController());
    ASSERT_TRUE(alert) << "a failed send is told, never taken for sent";
    EXPECT_EQ(alert->title(), "Error");
    EXPECT_NE(alert->message().find("Cannot transfer data to other device."), std::string::npos);
    // The link went meanwhile: the entry sends nothing.
    alert->pickAction("OK");
    // tcp stays on and the method is called directly, past the menu, so it must check the
    // connection itself; the count stays at the 1 send from before.
    m_links->linked = false;
    m_list->transferFileToOtherDevice((m_dir / "area" / "Manual.pdf").string(), "Manual.pdf");
    EXPECT_EQ(m_links->sent.size(), 1u);
}

TEST_F(TransferToOtherDeviceTest, TheAreaConnectsToAnotherDeviceThroughTheConnectionSheet) {
    CRTransferScreenServices services;
    services.documentsPath = (m_dir / "area").string();
    services.center = &m_center;
    services.defaults = &m_defaults;
    services.deviceLinks = m_links;
    auto split = std::make_shared<CRTransferSplitViewController>(services);
    m_window->setRootViewController(split);
    ui::runMainLoopUntilIdle();
    // Asks for the buttons again at each call, so the second check sees tcp switched on without
    // the screen being rebuilt.
    auto hasConnect = [&] {
        for (const auto& button : split->defaultLeftBarButtons())
            if (button->accessibilityIdentifier() == "transfer.connect") return true;
        return false;
    };
    EXPECT_FALSE(hasConnect()) << "no link switched on: no connect button";
    m_links->tcp = true;
    EXPECT_TRUE(hasConnect());
    split->connectAction();
    ui::runMainLoopUntilIdle();
    auto* navigation = dynamic_cast<ui::NavigationController*>(split->presentedViewController());
    ASSERT_TRUE(navigation);
    EXPECT_TRUE(std::dynamic_pointer_cast<CRDeviceConnectionViewController>(navigation->viewControllers().front()));
    // The sheet has to be gone first, or presentedViewController would still give it instead of
    // the alert expected below.
    split->dismissViewController(false);
    ui::runMainLoopUntilIdle();
    // Connected already: looking again would close the link, so the crew are told instead.
    m_links->linked = true;
    split->connectAction();
    ui::runMainLoopUntilIdle();
    auto* alert = dynamic_cast<ui::AlertController*>(split->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Connected");
}

} // namespace
} // namespace corvane

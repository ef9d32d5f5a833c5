/*
 * Drives the sheet that offers the present peers, from the titles it shows to the peer it hands
 * back. The fixture puts a root controller into a visible window, show() presents the sheet on it,
 * and each pick ends in the chosen list as a peer key. Presentation and dismissal finish on the
 * main loop, so it is run until idle before a result is checked.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "peersync/peers/CRPeerStoreDeviceChooser.h"
#include "ui/AlertAction.h"
#include "ui/AlertController.h"
#include "ui/Application.h"
#include "ui/MainThread.h"
#include "ui/ViewController.h"
#include "ui/Window.h"

// The sheet that lets the crew pick which present device gets the briefing.

namespace corvane {
namespace chooser {
namespace {

using docstore::PresencePeer;

PresencePeer peer(const std::string& key, const std::string& name, const std::string& address) {
    PresencePeer p;
    p.deviceName = name;
    p.peerKeyString = key;
    p.address = address;
    return p;
}

class PeerStoreDeviceChooser : public ::testing::Test {
protected:
    // The application object is shared by all tests, so it is reset here as well as in TearDown.
    void SetUp() override {
        ui::Application::shared().resetForTests();
        scene = ui::Application::shared().connectScene();
        window = ui::Window::create(scene.get());
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        ui::runMainLoopUntilIdle();
    }
    // Work still queued runs while the window exists; only then is it released.
    void TearDown() override {
        ui::runMainLoopUntilIdle();
        window.reset();
        ui::Application::shared().resetForTests();
    }
    std::shared_ptr<ui::AlertController> show() {
        auto sheet = CRPeerStoreDeviceChooser::present(*root, peers, [this](const PresencePeer& p) {
            chosen.push_back(p.peerKeyString);
        });
        ui::runMainLoopUntilIdle();
        return sheet;
    }
    std::vector<std::string> titlesOf(const ui::AlertController& sheet) {
        std::vector<std::string> out;
        for (const auto& action : sheet.actions()) out.push_back(action->title());
        return out;
    }

    std::shared_ptr<ui::WindowScene> scene;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::ViewController> root = std::make_shared<ui::ViewController>();
    // Two peers share the name "Tablet C", so their titles need the address to tell them apart.
    // The last has neither name nor address and is listed by its key.
    std::vector<PresencePeer> peers{peer("site-b", "Tablet B", "10.0.0.2:4040"), peer("site-c", "Tablet C", "10.0.0.3:4040"),
                                    peer("site-d", "Tablet C", "10.0.0.4:4040"), peer("site-e", "", "")};
    std::vector<std::string> chosen;
};

TEST_F(PeerStoreDeviceChooser, NamesEachDeviceAndHandsOnThePickedOneOnce) {
    auto sheet = show();
    EXPECT_EQ(root->presentedViewController(), sheet.get());
    EXPECT_EQ(sheet->preferredStyle(), ui::AlertControllerStyle::ActionSheet);
    EXPECT_EQ(titlesOf(*sheet), (std::vector<std::string>{"Tablet B", "Tablet C (10.0.0.3:4040)",
                                                          "Tablet C (10.0.0.4:4040)", "site-e", "Cancel"}));
    ASSERT_TRUE(sheet->pickAction("Tablet C (10.0.0.4:4040)"));
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(chosen, std::vector<std::string>{"site-d"});
    // A second pick of the same sheet (a double tap) sends nothing more.
    sheet->actions()[0]->runHandler();
    EXPECT_EQ(chosen, std::vector<std::string>{"site-d"});
}

TEST_F(PeerStoreDeviceChooser, CancelHandsOnNothing) {
    auto sheet = show();
    ASSERT_TRUE(sheet->pickAction("Cancel"));
    ui::runMainLoopUntilIdle();
    // Runs a device's handler after the cancel: the sheet is spent and must report no choice.
    sheet->actions()[0]->runHandler();
    EXPECT_TRUE(chosen.empty());
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

} // namespace
} // namespace chooser
} // namespace corvane

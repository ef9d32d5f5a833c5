/*
 * Shows a sheet on a visible window's root screen and checks that dismiss acts through the main
 * loop and not within the call. The fixture resets the shared application before and after a test,
 * so no scene or window carries over. Running the loop until idle is what moves a test from a
 * queued request to its result.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/screens/ViewControllerDismiss.h"
#include "ui/Application.h"
#include "ui/MainThread.h"
#include "ui/ViewController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

namespace corvane {
namespace {

class ViewControllerDismissTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Application::shared().resetForTests();
        m_scene = ui::Application::shared().connectScene();
        m_window = ui::Window::create(m_scene.get());
        m_window->setRootViewController(m_root);
        m_window->makeKeyAndVisible();
    }
    void TearDown() override {
        // Work still queued runs here, while the window and its root screen exist, before both the
        // window and the application state are dropped.
        ui::runMainLoopUntilIdle();
        m_window.reset();
        ui::Application::shared().resetForTests();
    }
    std::shared_ptr<ui::WindowScene> m_scene;
    std::shared_ptr<ui::Window> m_window;
    std::shared_ptr<ui::ViewController> m_root = std::make_shared<ui::ViewController>();
};

TEST_F(ViewControllerDismissTest, DismissesLaterWithTheCompletionAndLeavesAScreenAlreadyGone) {
    auto sheet = std::make_shared<ui::ViewController>();
    m_root->presentViewController(sheet, false);
    ui::runMainLoopUntilIdle();
    ASSERT_EQ(m_root->presentedViewController(), sheet.get());

    bool completed = false;
    dismiss(*sheet, [&] { completed = true; });
    EXPECT_EQ(m_root->presentedViewController(), sheet.get()) << "not before the caller returned";
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(m_root->presentedViewController(), nullptr);
    EXPECT_TRUE(completed);

    bool ranForGone = false;
    auto gone = std::make_shared<ui::ViewController>();
    dismiss(*gone, [&] { ranForGone = true; });
    // The dismissal is still queued at this point, so dropping the last owner leaves it without
    // its screen. The completion must then stay uncalled too.
    gone.reset();
    ui::runMainLoopUntilIdle();
    EXPECT_FALSE(ranForGone);
}

} // namespace
} // namespace corvane

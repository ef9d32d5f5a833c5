/*
 * Presents a navigation controller on a window's root and checks what its stack accepts. An
 * ordinary screen is pushed and popped first, then a screen that the navigation controller itself
 * presents is offered to the same stack and must be turned away.
 */
#include <gtest/gtest.h>

#include "ui/Application.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/ViewController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

namespace ui {
namespace {

// A navigation controller shown as a sheet still pushes and pops, while a
// screen that is itself presented cannot be pushed.
TEST(PresentedNavigation, PushesOntoAPresentedStackButNotAPresentedScreen) {
    Application::shared().resetForTests();
    auto scene = Application::shared().connectScene();
    auto window = Window::create(scene.get());
    auto root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();

    auto first = std::make_shared<ViewController>();
    auto navigation = std::make_shared<NavigationController>(first);
    navigation->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
    root->presentViewController(navigation, false);
    ASSERT_EQ(navigation->presentingViewController(), root.get());

    auto second = std::make_shared<ViewController>();
    navigation->pushViewController(second, false);
    // The main loop is drained before the top is read, so that work posted by the push has run.
    runMainLoopUntilIdle();
    EXPECT_EQ(navigation->topViewController(), second.get());
    navigation->popViewController(false);
    runMainLoopUntilIdle();
    EXPECT_EQ(navigation->topViewController(), first.get());

    auto sheet = std::make_shared<ViewController>();
    navigation->presentViewController(sheet, false);
    ASSERT_TRUE(sheet->presentingViewController());
    // The sheet already has a presenter, so this push must leave the stack as it was, with the
    // first screen on top.
    navigation->pushViewController(sheet, false);
    EXPECT_EQ(navigation->topViewController(), first.get());
    // The application object is shared by the whole process, so it is reset for the tests that
    // follow.
    Application::shared().resetForTests();
}

} // namespace
} // namespace ui

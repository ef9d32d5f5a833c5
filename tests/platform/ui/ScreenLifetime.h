#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ui/Application.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/ViewController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

namespace uitest {

// A screen controller as its owner makes it, and what a person typically
// does with it once it shows (a tap, a search, a refresh that starts a
// callback), if anything. Containers (split views, tab bars) are shown as the
// window's root; other screens in a navigation controller, as the app shows
// them.
struct ScreenCase {
    std::string name;
    std::function<std::shared_ptr<ui::ViewController>()> make;
    std::function<void(ui::ViewController&)> act = nullptr;
    bool inNavigation = true;
};

// Lets the main queue's posted work run, so that what it holds is let go.
inline void settleMainQueue() {
    for (int i = 0; i < 4; ++i) ui::runMainLoopUntilIdle();
}

// Settles the main queue until `weak` expires, waiting a little between
// rounds: a screen's background work (a widget counting its rows) may hold
// it until that work ends and hands it back to the main queue. Real time,
// not the run loop's clock, which a test may have stopped. A screen that
// something keeps for good still fails, after about two seconds.
template <class T>
inline bool settleUntilExpired(const std::weak_ptr<T>& weak) {
    settleMainQueue();
    for (int round = 0; round < 100 && !weak.expired(); ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        settleMainQueue();
    }
    return weak.expired();
}

// A key window of a tablet's size in a clean application, for fixtures that
// have none of their own.
class ScreenWindow {
public:
    ScreenWindow() {
        ui::Application::shared().resetForTests();
        m_scene = ui::Application::shared().connectScene();
        m_window = ui::Window::create(m_scene.get());
        m_window->setFrame(ui::Rect(0, 0, 1024, 768));
        m_window->setRootViewController(std::make_shared<ui::ViewController>());
        m_window->makeKeyAndVisible();
    }
    ~ScreenWindow() {
        m_window.reset();
        settleMainQueue();
        ui::Application::shared().resetForTests();
    }
    ScreenWindow(const ScreenWindow&) = delete;
    ScreenWindow& operator=(const ScreenWindow&) = delete;
    ui::Window& operator*() const { return *m_window; }
    const std::shared_ptr<ui::Window>& window() const { return m_window; }

private:
    std::shared_ptr<ui::WindowScene> m_scene;
    std::shared_ptr<ui::Window> m_window;
};

// A screen is freed once its owner drops it: made and dropped; shown in
// `window` (view loaded, appeared) and dropped with its owner; and the same
// after its typical action. A callback, observer or child that holds the
// screen strongly keeps it alive here, and the weak handle does not expire.
inline void expectFreedByItsOwner(ui::Window& window, const ScreenCase& screenCase) {
    SCOPED_TRACE(screenCase.name);
    std::weak_ptr<ui::ViewController> weak;
    {
        auto screen = screenCase.make();
        ASSERT_TRUE(screen);
        weak = screen;
    }
    EXPECT_TRUE(settleUntilExpired(weak)) << screenCase.name << " outlives its owner without being shown";

    for (bool act : {false, true}) {
        if (act && !screenCase.act) continue;
        {
            auto screen = screenCase.make();
            ASSERT_TRUE(screen);
            weak = screen;
            std::shared_ptr<ui::ViewController> owner = screen;
            if (screenCase.inNavigation) owner = std::make_shared<ui::NavigationController>(screen);
            window.setRootViewController(owner);
            settleMainQueue();
            EXPECT_TRUE(screen->isViewLoaded()) << screenCase.name << " was not shown";
            if (act) {
                screenCase.act(*screen);
                settleMainQueue();
            }
        }
        window.setRootViewController(std::make_shared<ui::ViewController>());
        EXPECT_TRUE(settleUntilExpired(weak)) << screenCase.name << " outlives its owner after being shown"
                                    << (act ? " and used" : "");
    }
}

inline void expectEachFreedByItsOwner(ui::Window& window, const std::vector<ScreenCase>& cases) {
    for (const auto& c : cases) expectFreedByItsOwner(window, c);
}

} // namespace uitest

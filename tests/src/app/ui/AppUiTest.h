#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/CRFavoritesItem.h"
#include "core/services/CRContainerPaths.h"
#include "support/TempDir.h"
#include "ui/Application.h"
#include "ui/MainThread.h"
#include "ui/ViewController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

namespace corvane::apptest {

// A library item in memory: its mark, its last change and how often it was saved.
class FakeItem : public CRFavoritesItem {
public:
    explicit FakeItem(bool favorite = false) : favorite(favorite) {}
    bool isFavorite() const override { return favorite; }
    base::Result<void> setFavoriteMark(bool mark, base::Date when) override {
        favorite = mark;
        lastChange = when;
        ++saves;
        return {};
    }
    bool favorite;
    std::optional<base::Date> lastChange;
    int saves = 0;
};

// A clean application with a key window of 1024 × 768 and a plain root screen,
// on the shipped resources.
class AppUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Application::shared().resetForTests();
        scene = ui::Application::shared().connectScene();
        window = ui::Window::create(scene.get());
        window->setFrame(ui::Rect(0, 0, 1024, 768));
        root = std::make_shared<ui::ViewController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        ui::runMainLoopUntilIdle();
        window.reset();
        ui::Application::shared().resetForTests();
    }
    // The test's container, on the shipped resources.
    CRContainerPaths paths() const { return CRContainerPaths((dir.path() / "container").string(), CORVANE_RESOURCES_DIR); }
    void show(std::shared_ptr<ui::ViewController> screen) {
        root = std::move(screen);
        window->setRootViewController(root);
        ui::runMainLoopUntilIdle();
    }

    testsupport::TempDir dir;
    std::shared_ptr<ui::WindowScene> scene;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::ViewController> root;
};

} // namespace corvane::apptest

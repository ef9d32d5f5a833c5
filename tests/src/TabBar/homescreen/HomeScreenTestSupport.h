/*
 * Gives each test a fresh application, window, theme set, preferences and datastore, all kept
 * under one temporary folder. Setup builds them from the bottom up, since preferences need the
 * defaults, themes need the preferences, and the context needs the coordinator. Derived fixtures
 * call this setup first and then put their screens into the window through one helper, which also
 * runs the main loop.
 */
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/theme/CRThemeManager.h"
#include "base/UserDefaults.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRPreferences.h"
#include "core/services/DatastoreModel.h"
#include "app/model/DatastoreEntities.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "support/TempDir.h"
#include "ui/Application.h"
#include "ui/MainThread.h"
#include "ui/ViewController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

namespace corvane::hometest {

// A clean application with a key window of 1024 × 768 on the shipped
// resources and themes, settings in a temporary file, and a store of the
// whole model.
class HomeScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = std::make_unique<base::UserDefaults>((dir.path() / "defaults.plist").string());
        preferences = std::make_unique<CRPreferences>(defaults.get(), paths(), paths().openKeychain());
        themes = std::make_shared<CRThemeManager>(*preferences, CORVANE_RESOURCES_DIR);
        themes->configureThemes();
        themes->setCurrentTheme(themes->dayTheme());
        // The application object is shared by the whole process, so what an earlier test left in
        // it is cleared before a scene is connected.
        ui::Application::shared().resetForTests();
        scene = ui::Application::shared().connectScene();
        window = ui::Window::create(scene.get());
        window->setFrame(ui::Rect(0, 0, 1024, 768));
        window->setRootViewController(std::make_shared<ui::ViewController>());
        window->makeKeyAndVisible();

        registerDatastoreEntities();
        auto model = DatastoreModel::makeModel(DatastoreModel::kCurrentVersion);
        ASSERT_TRUE(model.ok());
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model);
        ASSERT_TRUE(coordinator->addPersistentStore((dir.path() / "store.sqlite").string()).ok());
        context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator);
    }
    // Queued work runs while the window and the stores still exist. The window goes before the
    // application is reset.
    void TearDown() override {
        ui::runMainLoopUntilIdle();
        window.reset();
        ui::Application::shared().resetForTests();
    }
    // The test's container, on the shipped resources.
    CRContainerPaths paths() const { return CRContainerPaths((dir.path() / "container").string(), CORVANE_RESOURCES_DIR); }
    // Makes the screen the window's root, replacing the former one, and returns once the main loop
    // is idle.
    void show(std::shared_ptr<ui::ViewController> screen) {
        window->setRootViewController(std::move(screen));
        ui::runMainLoopUntilIdle();
    }

    // Declared first and so destroyed last, after the defaults, preferences and store whose files
    // lie in it.
    testsupport::TempDir dir;
    // Preferences hold a plain pointer to these defaults, so this member has to stay declared
    // above them.
    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<CRPreferences> preferences;
    std::shared_ptr<CRThemeManager> themes;
    std::shared_ptr<ui::WindowScene> scene;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<store::ManagedObjectContext> context;
};

} // namespace corvane::hometest

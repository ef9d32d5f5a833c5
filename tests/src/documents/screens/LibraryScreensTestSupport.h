/*
 * Gives the library tests a complete small app: settings, themes, a store with seeded folders and
 * documents, and a key window. SetUp builds these in order of need, and seed() saves the library
 * before the window exists. Tests pass the result of services() to a screen, put it in the window
 * with show(), and call settle() or runUntil() before reading what changed.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/Date.h"
#include "base/Localization.h"
#include "base/RunLoop.h"
#include "core/services/CRPersistency.h"
#include "documents/model/CRDocumentManager.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Folder.h"
#include "documents/screens/CRDocumentScreenServices.h"
#include "app/model/DatastoreEntities.h"
#include "src/core/services/CRPreferencesTestSupport.h"
#include "store/ManagedObjectContext.h"
#include "ui/Application.h"
#include "ui/MainThread.h"
#include "ui/ScreenDriver.h"
#include "ui/ViewController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

namespace corvane::testing {

// Settings, the day theme, a key window and a store of the whole model with
// a small library:
//   Manuals                      (root)
//     Aircraft
//       A320                     "A320 FCOM" (downloaded PDF, file on disk)
//     "Operations Manual Part A" (downloaded, priority 2, to confirm, overdue)
//     "Cabin Safety"             (not downloaded)
//   Training                     (root)
//     "CRM Guide"                (confirmed on the device, waiting for upload)
//   Empty                        (root, nothing visible inside)
class LibraryScreensTest : public ::testing::Test {
protected:
    // The order matters: the themes are made from the settings, the entities are registered before
    // the store is made, and the seed needs the store's context.
    void SetUp() override {
        // The settings read the shipped global plist (the themes' names) when made.
        env.useBundle(CORVANE_RESOURCES_DIR);
        prefs = env.start();
        (void)base::setLocalizationTable(std::string(CORVANE_RESOURCES_DIR) + "/Localizable.strings");
        ui::Application::shared().resetForTests();
        themes = std::make_shared<CRThemeManager>(*prefs, CORVANE_RESOURCES_DIR);
        themes->configureThemes();
        themes->setCurrentTheme(themes->dayTheme());
        registerDatastoreEntities();
        persistency = std::make_shared<CRPersistency>(env.paths());
        context = persistency->managedObjectContext();
        ASSERT_TRUE(context);
        seed();
        scene = ui::Application::shared().connectScene();
        window = ui::Window::create(scene.get());
        window->setFrame(ui::Rect(0, 0, 1024, 768));
        // An empty screen holds the place until a test calls show().
        window->setRootViewController(std::make_shared<ui::ViewController>());
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        // Queued work runs while the window and the store still exist. Then the window goes, and
        // the application is reset last.
        settle();
        window.reset();
        ui::Application::shared().resetForTests();
    }

    // A new set at each call, but around the same context, settings and themes. The settings are
    // passed as a plain pointer, so no screen may outlive the fixture.
    CRDocumentScreenServices services() {
        CRDocumentScreenServices s;
        s.paths = env.paths();
        s.preferences = prefs.get();
        s.themeManager = themes;
        s.mainContext = context;
        // Held weakly so that a screen's services do not keep the store alive. Once it is gone,
        // asking for a child context gives null.
        std::weak_ptr<CRPersistency> weak = persistency;
        s.makeChildContext = [weak] {
            auto p = weak.lock();
            return p ? p->createChildManagedObjectContext() : nullptr;
        };
        auto ctx = context;
        // Captures the context and paths by copy instead of the fixture. Each call makes a
        // separate document manager, so two screens do not share an active folder.
        s.makeDocumentManager = [ctx, paths = env.paths()] {
            CRDocumentManager::Services managerServices;
            managerServices.paths = paths;
            return std::make_shared<CRDocumentManager>(ctx, std::move(managerServices), CRDocumentManager::Settings{});
        };
        return s;
    }

    void show(std::shared_ptr<ui::ViewController> screen) {
        window->setRootViewController(std::move(screen));
        settle();
    }
    // Runs the loop several times, since work done in one round can queue more for the next.
    static void settle() {
        for (int i = 0; i < 4; ++i) ui::runMainLoopUntilIdle();
    }
    // For changes that settle() may not see finished. The result tells whether the condition was
    // met, so callers must check it.
    static bool runUntil(const std::function<bool()>& condition) {
        return base::RunLoop::main().runUntil(condition, base::Duration(5.0));
    }

    // Inserts without saving. The ID is made from the name, Aircraft giving "id-Aircraft", so
    // names must differ.
    Folder* folder(const std::string& name, Folder* parent = nullptr) {
        auto* f = context->insertNewObject<Folder>(Folder::kEntityName);
        f->setFolderID("id-" + name);
        f->setFolderName(name);
        f->setFolderMenuName(name);
        f->setParentFolder(parent);
        return f;
    }
    // Makes the document with one version, linked in both directions. The downloaded flag is only
    // a mark here: no file is written.
    Document* document(const std::string& name, Folder* parent, bool downloaded) {
        auto* d = context->insertNewObject<Document>(Document::kEntityName);
        d->setDisplayName(name);
        d->setFileName(name + ".pdf");
        d->setParentFolder(parent);
        auto* v = context->insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
        v->setVersion(std::string("1"));
        v->setRevisionNumber(std::string("A"));
        v->setIsDownloaded(downloaded);
        v->setDocument(d);
        d->setLastVersion(v);
        return d;
    }

    // Parents come before their children, because each child is given its parent's pointer.
    void seed() {
        manuals = folder("Manuals");
        aircraft = folder("Aircraft", manuals);
        a320 = folder("A320", aircraft);
        training = folder("Training");
        empty = folder("Empty");
        fcom = document("A320 FCOM", a320, true);
        fcom->lastVersion()->setFileHash(std::string("0123456789abcdef0123456789abcdef"));
        omA = document("Operations Manual Part A", manuals, true);
        omA->setPriority(2);
        omA->setConfirmationRequired(1);
        // One day in the past, which makes the confirmation overdue.
        omA->setConfirmBy(base::Date::now().addingTimeInterval(-86400.0));
        omA->lastVersion()->setModifiedDate(base::Date::fromTimeIntervalSince1970(1790000000));
        cabin = document("Cabin Safety", manuals, false);
        crm = document("CRM Guide", training, true);
        crm->setConfirmationRequired(1);
        crm->lastVersion()->setLocalConfirmationDate(base::Date::now());
        crm->lastVersion()->setConfirmationPending(true);
        ASSERT_TRUE(context->save().ok());
        // The FCOM's file exists, so its version rows open.
        if (auto path = fcom->lastVersion()->filePath(env.paths())) {
            std::filesystem::create_directories(std::filesystem::path(*path).parent_path());
            std::ofstream(*path) << "%PDF-1.4\n";
        }
    }

    // Members are destroyed in reverse order, so the window and the store go before the settings,
    // and the environment goes last.
    PreferencesEnvironment env;
    std::unique_ptr<CRPreferences> prefs;
    std::shared_ptr<CRThemeManager> themes;
    std::shared_ptr<CRPersistency> persistency;
    std::shared_ptr<store::ManagedObjectContext> context;
    std::shared_ptr<ui::WindowScene> scene;
    std::shared_ptr<ui::Window> window;
    // The context owns these objects; the pointers are valid from seed() until a test deletes the
    // object.
    Folder *manuals = nullptr, *aircraft = nullptr, *a320 = nullptr, *training = nullptr, *empty = nullptr;
    Document *fcom = nullptr, *omA = nullptr, *cabin = nullptr, *crm = nullptr;
};

} // namespace corvane::testing

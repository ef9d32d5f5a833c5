/*
 * Checks that three synchronisation screens are freed with their owner, each after it has been
 * through a complete run. The fixture puts a key window on a fresh application and builds a step
 * machine with one scripted documents module. The test hands that window a table of rows, each
 * with a name, a factory and a step to carry out on the made screen. Every step starts a run and
 * pumps the queue until the machine's state shows an end, so that callbacks left over from a run
 * get their chance to hold on to a screen.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/services/CRPreferences.h"
#include "platform/ui/ScreenLifetime.h"
#include "server/CRCurrentServer.h"
#include "src/core/services/CRPreferencesTestSupport.h"
#include "src/sync/engine/SyncServicesTestSupport.h"
#include "src/sync/engine/SyncTestSupport.h"
#include "sync/engine/CRSynchronization.h"
#include "sync/screens/CRSynchronizeObserverViewController.h"
#include "sync/screens/CRSynchronizeStatisticViewController.h"
#include "sync/screens/CRSynchronizeViewController.h"
#include "ui/Application.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

namespace corvane {
namespace {

using testing::ScriptedModule;
using testing::pumpUntil;

// The synchronisation screens over a real step machine whose services all
// succeed at once, in a key window.
class SynchronizeScreenLifetimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Application::shared().resetForTests();
        scene = ui::Application::shared().connectScene();
        window = ui::Window::create(scene.get());
        window->setFrame(ui::Rect(0, 0, 1024, 768));
        window->makeKeyAndVisible();
        currentServer->setEndpoint(CRServerEndpoint{"http://127.0.0.1:1/"});
        prefs->setSignedInUser(std::string("crew"));
        auto services = testing::servicesSucceedingAtOnce(prefs.get());
        services.endpoint = currentServer;
        services.hasCredentials = [] { return true; };
        engine = testing::createEngine(services);
        engine->registerSynchronizeModule(docs);
    }
    void TearDown() override {
        // The window goes before the queue settles, so that work its going leaves on the main
        // queue runs before the application is reset.
        window.reset();
        uitest::settleMainQueue();
        ui::Application::shared().resetForTests();
    }
    CRSynchronizeScreenServices screenServices() {
        CRSynchronizeScreenServices s;
        s.preferences = prefs.get();
        s.documentsFolder = env.paths().applicationDocumentsFolderPath();
        s.stepMachine = engine;
        s.hasCredentials = [] { return true; };
        // Answers at once, so no step can hang on a login; with hasCredentials true the button is
        // expected to synchronise anyway.
        s.displayLogin = [](std::function<void(bool, bool)> done) { done(true, false); };
        s.currentSSID = [] { return std::optional<std::string>(); };
        s.synchronizerClassNameOfModule = [](const std::string&) { return std::string("CRSynchronizeDocuments"); };
        return s;
    }

    // The order of these members matters: env makes prefs, and currentServer is built on *prefs.
    // Members are initialised from top to bottom and destroyed from bottom to top, so moving env
    // or prefs down would use them before they exist.
    testing::PreferencesEnvironment env;
    std::unique_ptr<CRPreferences> prefs = env.start();
    std::shared_ptr<CRCurrentServer> currentServer = std::make_shared<CRCurrentServer>(*prefs);
    std::shared_ptr<ScriptedModule> docs = std::make_shared<ScriptedModule>("CRSynchronizeDocuments");
    std::shared_ptr<CRSynchronization> engine;
    std::shared_ptr<ui::WindowScene> scene;
    std::shared_ptr<ui::Window> window;
};

TEST_F(SynchronizeScreenLifetimeTest, EachScreenIsFreedWithItsOwnerAlsoAfterARun) {
    auto runToTheEnd = [this](auto start) {
        start();
        // The end states are those from CRSyncStateCancelled upwards, so one comparison covers
        // cancelled, finished and failed. ASSERT_TRUE returns from this lambda alone: a timeout
        // fails the test, but the caller carries on.
        ASSERT_TRUE(pumpUntil([&] { return engine->syncState() >= CRSyncStateCancelled; }));
    };
    // The fixture keeps no pointer to a made screen, as each factory hands its shared pointer
    // straight out; a pointer stored here would itself keep the screen alive.
    uitest::expectEachFreedByItsOwner(
        *window,
        {{"observer", [this] { return std::make_shared<CRSynchronizeObserverViewController>(engine); },
          [&](ui::ViewController&) { runToTheEnd([this] { engine->synchronize(); }); }},
         {"statistics", [this] { return std::make_shared<CRSynchronizeStatisticViewController>(engine, nullptr); },
          [&](ui::ViewController&) { runToTheEnd([this] { engine->synchronize(); }); }},
         {"synchronize",
          [this]() -> std::shared_ptr<ui::ViewController> {
              // create gives a screen or an error; an error is passed on as a null pointer.
              auto made = CRSynchronizeViewController::create(screenServices());
              return made ? *made : nullptr;
          },
          [&](ui::ViewController& screen) {
              // The cast holds because the factory of this same row makes a
              // CRSynchronizeViewController. The run starts through the button, not the engine, so
              // the screen's own path is covered too.
              runToTheEnd([&] { static_cast<CRSynchronizeViewController&>(screen).synchronizeButtonAction(); });
          }}});
}

} // namespace
} // namespace corvane

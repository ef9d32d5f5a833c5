#pragma once

#include <map>
#include <memory>

#include "app/theme/CRThemeManager.h"
#include "base/Base64.h"
#include "base/Data.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRPreferences.h"
#include "net/HTTPURLResponse.h"
#include "net/URLRequest.h"
#include "server/CRCurrentServer.h"
#include "server/CRResponse.h"
#include "server/CRSynchronizationManager.h"
#include "signin/screens/CRLoginViewController.h"
#include "signin/screens/CRSignInScreenContext.h"
#include "signin/services/CRAuthenticationController.h"
#include "src/signin/services/SigninTestSupport.h"
#include "ui/AlertController.h"
#include "ui/Application.h"
#include "ui/MainThread.h"
#include "ui/ScreenDriver.h"
#include "ui/ViewController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

namespace corvane::testing {

// A main window, a settings store and keychain of their own, and an
// authentication controller over them that the sign-in screens use.
class SigninScreenEnvironment {
public:
    explicit SigninScreenEnvironment(CRAuthenticationController::Services services = {}) {
        env.prefs->setStringForKey(base::Base64::encode(std::string(32, 'k')), "classicCredentialKey");
        env.prefs->setStringForKey(base::Base64::encode(std::string(16, 'i')), "classicCredentialIV");
        themes = std::make_shared<CRThemeManager>(*env.prefs, CORVANE_RESOURCES_DIR);
        themes->configureThemes();
        ui::Application::shared().resetForTests();
        scene = ui::Application::shared().connectScene();
        window = ui::Window::create(scene.get());
        window->setFrame(ui::Rect(0, 0, 1180, 820));
        window->setRootViewController(std::make_shared<ui::ViewController>());
        window->makeKeyAndVisible();
        services.moduleDataWarning = CRModuleDataWarning([this] { return moduleDataWarning; });
        // The one owner of the server, as the start-up hands it in.
        if (!services.currentServer) services.currentServer = std::make_shared<CRCurrentServer>(*env.prefs);
        if (!services.keychain) services.keychain = env.keychain();
        controller = CRAuthenticationController::create(*env.prefs, std::move(services));
    }
    ~SigninScreenEnvironment() {
        ui::runMainLoopUntilIdle();
        ui::Application::shared().resetForTests();
    }

    CRPreferences& prefs() { return *env.prefs; }
    // The environment's container with the app's shipped resources.
    CRContainerPaths paths() const { return CRContainerPaths(env.container().string(), CORVANE_RESOURCES_DIR); }
    // What the screens under test are made with.
    CRSignInScreenContext context() const { return CRSignInScreenContext(controller, *env.prefs, paths(), synchronization, themes); }

    // The login screen a person is looking at, if any.
    CRLoginViewController* loginScreen() const {
        return dynamic_cast<CRLoginViewController*>(driver.topViewController());
    }
    // The top alert's title and message, then taps its button.
    std::pair<std::string, std::string> takeAlert(const std::string& button = "OK") {
        auto* alert = driver.currentAlert();
        if (!alert) return {"<no alert>", ""};
        std::pair<std::string, std::string> shown{alert->title(), alert->message()};
        (void)driver.pickAlertAction(button);
        ui::runMainLoopUntilIdle();
        return shown;
    }

    SigninEnvironment env;
    // What the modules report before a sign-out; nothing by default.
    std::optional<std::string> moduleDataWarning;
    std::shared_ptr<CRThemeManager> themes;
    std::shared_ptr<ui::WindowScene> scene;
    std::shared_ptr<ui::Window> window;
    // The synchronisation state the screens follow.
    std::shared_ptr<CRSynchronizationManager> synchronization = std::make_shared<CRSynchronizationManager>();
    std::shared_ptr<CRAuthenticationController> controller;
    ui::ScreenDriver driver;
};

// A reply of `status` with a JSON body, as the transfer layer hands it over.
inline std::shared_ptr<CRResponse> jsonReply(const net::URLRequest& request, int status, const std::string& body) {
    auto head = std::make_shared<net::HTTPURLResponse>(request.url(), status, std::map<std::string, std::string>{},
                                                       static_cast<std::int64_t>(body.size()));
    return std::make_shared<CRResponse>(request, head, base::dataFromString(body), std::nullopt);
}

} // namespace corvane::testing

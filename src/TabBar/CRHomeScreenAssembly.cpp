/*
 * Turns what the running app hands over into the set of callbacks the home screen works with.
 * Registration verifies the context first, then stores a factory that builds the services and the
 * home screen each time the tab's root is asked for. Most services are closures that create their
 * screen on demand, so modules, server status and preferences are read when a screen opens or
 * asks, not at start-up. Members left unset in the context mostly become empty callbacks or null
 * pointers, which the home screen checks before use.
 */
#include "TabBar/CRHomeScreenAssembly.h"

#include "TabBar/CRBrightnessPopUpViewController.h"

#include "TabBar/CRMessageCenterViewController.h"
#include "TabBar/CRModuleRootScreens.h"
#include "TabBar/CRNewContentView.h"
#include "TabBar/CRQRCodeScanner.h"
#include "TabBar/CRTabManager.h"
#include "app/modules/CRAppModuleManager.h"
#include "app/modules/CRModuleBase.h"
#include "app/ui/CRWidgetManagerViewController.h"
#include "base/PropertyList.h"
#include "base/RequiredMembers.h"
#include "base/UserDefaults.h"
#include "core/services/CRBundleInfo.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRPersistency.h"
#include "core/screens/CRSettingsViewController.h"
#include "server/CRServerStatus.h"
#include "ui/NavigationController.h"

namespace corvane {

namespace {

// Pairs each module's enabled flag with its widget. Disabled modules are listed too, so choosing
// among them is left to the receiver.
std::vector<CRWidgetManagerViewController::ModuleWidget> moduleWidgets(
    const std::function<std::shared_ptr<CRAppModuleManager>()>& modules) {
    std::vector<CRWidgetManagerViewController::ModuleWidget> widgets;
    // Both an unset callback and one that returns no manager yet give an empty list.
    auto manager = modules ? modules() : nullptr;
    if (!manager) return widgets;
    for (auto& module : manager->allModules())
        widgets.push_back({module->isEnabled(), std::dynamic_pointer_cast<CRWidgetViewController>(module->widgetViewController())});
    return widgets;
}

} // namespace

std::function<std::shared_ptr<ui::ViewController>()> makeSettingsScreenFactory(const CRHomeScreenAppContext& app) {
    // Made once per factory and captured, so the settings screens this factory creates share one
    // scanner.
    auto scanner = CRQRCodeScanner::make();
    return [preferences = app.preferences, scanner, open = app.openConfigurationLink,
            schema = app.bundlePath + "/Settings.bundle/Root.plist",
            themes = app.themeManager]() -> std::shared_ptr<ui::ViewController> {
        auto settings = std::make_shared<CRSettingsViewController>(preferences, themes, schema);
        settings->setQRCodeScannerPresenter(CRQRCodeScanner::settingsScreenPresenter(scanner));
        // Left unset when no link handler was given, so an empty function is never handed to the
        // screen.
        if (open) settings->setAppURLHandler(open);
        return settings;
    };
}

// Closures take copies of the members they need, not the context itself. The preferences are
// captured as a plain pointer, so they must outlive the returned services.
CRHomeScreenServices makeHomeScreenServices(CRHomeScreenAppContext app) {
    CRHomeScreenServices services;
    services.preferences = app.preferences;
    services.utcTimer = app.utcTimer;
    services.themeManager = app.themeManager;
    if (app.persistency) services.managedObjectContext = app.persistency->managedObjectContext();
    services.makeUserInfoViewController = app.makeUserInfoViewController;
    services.makeSynchronizeViewController = app.makeSynchronizeViewController;
    services.makeNewsViewController = app.makeNewsViewController;
    services.makeHelpPopover = app.makeHelpPopover;
    services.makeBrightnessViewController = [themes = app.themeManager] {
        return CRBrightnessPopUpViewController::brightnessViewController(themes);
    };
    // The widget list is passed as a function and not as a value, so modules that load after the
    // pager was made can still appear when it asks again.
    services.makeWidgetManagerViewController = [context = services.managedObjectContext, modules = app.modules,
                                                themes = app.themeManager] {
        return std::make_shared<CRWidgetManagerViewController>(
            [modules] { return moduleWidgets(modules); }, themes,
            [context, modules, themes](std::function<void()> dismiss) -> std::shared_ptr<ui::ViewController> {
                return CRHostingBridge::createNewContentViewControllerWithDismiss(context, modules, std::move(dismiss),
                                                                                  themes);
            });
    };
    services.makeSettingsViewController = makeSettingsScreenFactory(app);
    services.makeMessageCenterView = [context = services.managedObjectContext, preferences = app.preferences,
                                      viewer = app.makeMessageViewer,
                                      themes = app.themeManager]() -> std::shared_ptr<ui::ViewController> {
        CRMessageCenterServices center;
        center.context = context;
        center.themeManager = themes;
        // The last server status as it stands when asked: a message it no longer lists may go.
        center.listedMessageIDs = [preferences] {
            std::vector<std::optional<std::string>> ids;
            // Without preferences there is no status to read, and the list is empty, the same as
            // when no status was stored.
            if (!preferences) return ids;
            if (auto status = CRServerStatus::lastServerStatus(*preferences))
                for (const auto& message : status->statusMessages) ids.push_back(message.messageID);
            return ids;
        };
        center.makeMessageViewer = viewer;
        // A null screen makes the messages button do nothing, since the home screen checks for it
        // before presenting.
        if (!center.verify()) return nullptr;
        return std::make_shared<CRMessageCenterViewController>(std::move(center));
    };
    // The app's own message center, when the start-up hands one, in place of the table.
    if (app.makeMessageCenterView) services.makeMessageCenterView = app.makeMessageCenterView;
    services.infoValue = [bundle = app.bundlePath](const std::string& key) { return CRBundleInfo::infoString(key, bundle); };
    // Without preferences these three callbacks stay unset. The home screen then takes new content
    // as known but not announced, so its button shows with the title "Available for download".
    if (auto* preferences = app.preferences) {
        // A past successful synchronisation is enough by itself; before the first one, the stored
        // server status has to announce new content.
        services.isNewContentKnown = [preferences] {
            if (preferences->synchronizeLastSuccessfulSyncDate()) return true;
            auto status = CRServerStatus::lastServerStatus(*preferences);
            return status && status->isNewContentAvailable(*preferences);
        };
        services.isNewContentAnnounced = [preferences] {
            auto status = CRServerStatus::lastServerStatus(*preferences);
            return status && status->isNewContentAvailable(*preferences);
        };
        // The settings the answer reads: the last successful run's date and
        // the server status the status managers keep.
        services.observeNewContentKnown = [preferences](std::function<void()> changed) {
            auto& defaults = preferences->userDefaults();
            // Two observations stand behind the one token returned. The shared vector keeps both
            // alive, and ending the outer token clears them together.
            auto tokens = std::make_shared<std::vector<base::ObserverToken>>();
            for (const char* key : {"SynchronizeLastSuccessfulSyncDate", "lastServerStatus"})
                tokens->push_back(
                    defaults.addObserver(key, [changed](const base::Value&, const base::Value&) { changed(); }));
            return base::ObserverToken([tokens] { tokens->clear(); });
        };
    }
    return services;
}

base::Result<void> CRHomeScreenAppContext::verify() const {
    return base::RequiredMembers("CRHomeScreenAppContext", "The home screen was given without")
        .require(preferences, "preferences")
        .requireThat(!bundlePath.empty(), "bundlePath")
        .require(makeUserInfoViewController, "makeUserInfoViewController")
        .require(openConfigurationLink, "openConfigurationLink")
        .require(makeSynchronizeViewController, "makeSynchronizeViewController")
        .result();
}

base::Result<void> registerHomeRootScreen(CRModuleRootScreens& screens, CRHomeScreenAppContext app) {
    // Checked before anything is registered, so a failure leaves the root screens as they were.
    if (auto complete = app.verify(); !complete) return complete.error();
    // The factory owns a copy of the context, and every call builds fresh services and a new home
    // screen.
    screens.registerRootScreen(CRTabManager::tabIdHome, [app] {
        return std::make_shared<CRHomeViewController>(makeHomeScreenServices(app));
    });
    return {};
}

} // namespace corvane

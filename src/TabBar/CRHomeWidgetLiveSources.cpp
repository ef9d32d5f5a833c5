/*
 * Binds each question the home widget asks to an object of the running app, as closures that keep
 * no answers of their own. The preferences are captured by reference and must outlive every copy
 * of the returned sources. The authentication controller and status manager are held weakly, so
 * the widget does not keep them alive. The theme manager is not set here and stays null unless the
 * caller assigns it.
 */
#include "TabBar/CRHomeWidgetLiveSources.h"

#include "app/modules/CRAppModuleManager.h"
#include "app/modules/CRModuleBase.h"
#include "core/services/CRPreferences.h"
#include "server/CRServerStatusManager.h"
#include "signin/services/CRAuthenticationController.h"
#include "ui/TabBarItem.h"

namespace corvane {

CRHomeWidgetSources makeHomeWidgetLiveSources(CRPreferences& preferences,
                                              std::weak_ptr<CRAuthenticationController> authentication,
                                              std::weak_ptr<CRServerStatusManager> statusManager,
                                              std::function<std::shared_ptr<CRAppModuleManager>()> modules,
                                              std::function<bool()> isAppUpdateAvailable) {
    CRHomeWidgetSources sources;
    sources.checkServerStatusEnabled = [&preferences] { return preferences.checkServerStatusEnabled(); };
    sources.latestServerStatus = [&preferences, statusManager]() -> std::optional<CRServerStatus> {
        // The lock keeps the manager alive for the length of this call.
        if (auto manager = statusManager.lock()) return manager->latestServerStatus();
        return CRServerStatus::lastServerStatus(preferences);
    };
    sources.isNewContentAvailable = [&preferences](const CRServerStatus& status) {
        return status.isNewContentAvailable(preferences);
    };
    sources.isCorvane20 = [&preferences] { return preferences.isCorvane20(); };
    sources.hasSuccessfulSync = [&preferences] { return preferences.synchronizeLastSuccessfulSyncDate().has_value(); };
    sources.hasCredentials = [authentication] {
        auto controller = authentication.lock();
        return controller && controller->hasCredentials();
    };
    // No provider, manager or memo module gives nullopt, while a module without a tab item gives
    // an empty string; calculateRows labels the two cases differently.
    sources.memoTabTitle = [modules = std::move(modules)]() -> std::optional<std::string> {
        auto manager = modules ? modules() : nullptr;
        auto memo = manager ? manager->moduleByName("moduleMemo") : nullptr;
        if (!memo) return std::nullopt;
        auto item = memo->tabItem();
        return item ? item->title() : std::string();
    };
    sources.isAppUpdateAvailable = std::move(isAppUpdateAvailable);
    return sources;
}

} // namespace corvane

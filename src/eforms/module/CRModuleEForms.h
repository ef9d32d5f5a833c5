#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/modules/CRModuleBase.h"
#include "base/ObserverToken.h"
#include "core/services/CRContainerPaths.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class CRThemeManager;

class CREFormsWidgetViewController;
class CRIndexManager;
class CRSynchronizeModule;
class CRPersistency;
class CRPreferences;

// The eForms module ("moduleEReporting"): its synchroniser
// ("CRSynchronizeEReports", made by name), its full-text indexer over the
// forms' field text, the tab title and badge (the server status's new
// eForms), the repair of the stored forms at start-up, the outbox warning
// before a sign-out, and the removal of every eForm (with its files) when
// the user signs out; its home widget counts the forms by state. Main thread.
class CRModuleEForms : public CRModuleBase {
public:
    static constexpr const char* kClassName = "CRModuleEForms";
    static constexpr const char* kModuleName = "moduleEReporting";
    static constexpr const char* kSynchronizerClassName = "CRSynchronizeEReports";

    // `persistency`: the store of the forms (none: no store yet); `paths`:
    // the container whose eForms folder holds their archives;
    // `indexManager`: the app's full-text index (none: no search).
    // `themeManager`: the app's themes, which colour the widget (none: the platform's colours).
    CRModuleEForms(CRPreferences& preferences, CRPersistency* persistency, CRContainerPaths paths,
                   std::shared_ptr<CRIndexManager> indexManager, std::shared_ptr<CRThemeManager> themeManager,
                   base::NotificationCenter& center = base::NotificationCenter::defaultCenter());
    ~CRModuleEForms() override;

    static void registerClass(CRPreferences& preferences, CRPersistency* persistency, CRContainerPaths paths,
                              std::shared_ptr<CRIndexManager> indexManager,
                              std::shared_ptr<CRThemeManager> themeManager,
                              base::NotificationCenter& center = base::NotificationCenter::defaultCenter());

    void setTabItem(std::shared_ptr<ui::TabBarItem> item) override;
    void setupModuleWithAppUpdateState(std::uint64_t appUpdateState) override;
    std::optional<std::string> checkModuleDataBeforeLogout() override;
    // Main thread; a call from elsewhere moves itself there.
    void updateBadge() override;
    // The forms whose archive is not on the device.
    std::int64_t calculateBadgeNumber() override;
    // Only a notification whose object is a text (the user's name) clears.
    void userWillLogoutNotification(const std::optional<std::string>& userName) override;
    void syncStateDidChange(std::int64_t oldValue, std::int64_t newValue) override;

    // The start-up repair on `context` (its queue): second-generation
    // templates that neither the list nor a download made are deleted, and
    // every filled form gets its own archive and an update date.
    static void repairEReports(const CRContainerPaths& paths, store::ManagedObjectContext& context, bool isCorvane20);

    // The home widget of the forms in `persistency`'s store, following `synchronizer`.
    static std::shared_ptr<CREFormsWidgetViewController> makeWidget(
        CRPersistency& persistency, const std::shared_ptr<CRSynchronizeModule>& synchronizer,
        std::shared_ptr<CRThemeManager> themeManager, base::NotificationCenter& center);

private:
    void configureTabTitle();
    void setupObserver();

    CRPreferences& m_preferences;
    CRPersistency* m_persistency;
    const CRContainerPaths m_paths;
    base::ObserverToken m_serverStatusObservation;
    base::ObserverToken m_syncStateObservation;
};

} // namespace corvane

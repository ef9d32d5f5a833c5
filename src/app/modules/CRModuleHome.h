#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/modules/CRModuleBase.h"
#include "base/ObserverToken.h"
#include "core/services/CRContainerPaths.h"

namespace corvane {

class CRPersistency;
class CRPreferences;

// Makes the home widget by its class name ("CRHomeWidgetViewController");
// the home screen registers it.
using CRHomeWidgetRegistry = base::FactoryRegistry<ui::ViewController, class CRModuleHome>;

// The module of the home tab ("moduleHome"): the home widget and the news
// synchroniser when the settings ask for them, the news-ticker folder
// refreshed from the app's resources after an update, the tab badge of new
// news-ticker items (and status messages on the second-generation back end)
// from the last server status, and the news data cleared at sign-out.
class CRModuleHome : public CRModuleBase {
public:
    static constexpr const char* kClassName = "CRModuleHome";
    // The classes it asks the registries for.
    static constexpr const char* kWidgetClassName = "CRHomeWidgetViewController";
    static constexpr const char* kNewsSynchronizerClassName = "CRNewsSynchronizer";

    // `persistency`: the store whose news a sign-out clears (none: no store
    // yet); `paths`: the container holding the news-ticker folder.
    CRModuleHome(CRPreferences& preferences, CRPersistency* persistency, CRContainerPaths paths,
                 base::NotificationCenter& center = base::NotificationCenter::defaultCenter());
    ~CRModuleHome() override;

    // Registers the class under "CRModuleHome" with these collaborators.
    static void registerClass(CRPreferences& preferences, CRPersistency* persistency, CRContainerPaths paths,
                              base::NotificationCenter& center = base::NotificationCenter::defaultCenter());

    void setupModuleWithAppUpdateState(std::uint64_t appUpdateState) override;
    void setTabItem(std::shared_ptr<ui::TabBarItem> item) override;
    // Main thread; a call from elsewhere moves itself there.
    void updateBadge() override;
    // News items whose last version has not been downloaded.
    std::int64_t calculateBadgeNumber() override;
    void userWillLogoutNotification(const std::optional<std::string>& userName) override;
    void syncStateDidChange(std::int64_t oldValue, std::int64_t newValue) override;
    void syncProgressDidChange() override;

    // The news files that survive a refresh of the folder.
    static bool isKeptNewsFile(const std::string& fileName);
    // Refreshes the news-ticker folder from the resources on a first start,
    // after an update, or when it is empty; leaves the news files alone.
    void setupNewstickerFolder(std::uint64_t appUpdateState);

private:
    void configureTabTitle();
    void copyNewstickerConfig(const std::string& folder);
    void setupObserver();

    CRPreferences& m_preferences;
    CRPersistency* m_persistency;
    const CRContainerPaths m_paths;
    base::ObserverToken m_serverStatusObservation;
};

} // namespace corvane

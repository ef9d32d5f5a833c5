#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/modules/CRModuleBase.h"
#include "base/ObserverToken.h"
#include "base/Result.h"
#include "core/services/CRContainerPaths.h"

namespace corvane {

class CRBriefingAutomatedSync;
class CRLoadsheetAutomatedSync;
class CRPersistency;
class CRPreferences;

// The briefings module ("moduleBriefing"): hands the briefings synchroniser
// ("CRSynchronizeBriefings") to the synchronisation engine, gives the home
// page its widget, keeps the tab badge at the number of new briefings the
// server reported, warns once at a time when new briefing data waits while a
// briefing is active, repairs briefing data after an app update, clears the
// briefing descriptions at a sign-out, and names the unsent briefing data a
// sign-out would lose. Main thread.
class CRModuleBriefing : public CRModuleBase {
public:
    static constexpr const char* kClassName = "CRModuleBriefing";
    static constexpr const char* kSynchronizerClassName = "CRSynchronizeBriefings";

    struct Services {
        // Required: the store whose briefings the module counts and clears.
        CRPersistency* persistency = nullptr;
        // Required: the container whose briefing folders the module tidies.
        CRContainerPaths paths;
        // Required: the home widget.
        std::function<std::shared_ptr<ui::ViewController>()> makeWidget;
        // Required: an alert with one button; `dismissed` runs when it went.
        std::function<void(const std::string& title, const std::string& message, std::function<void()> dismissed)>
            showAlert;
        // Optional: the automated briefing upload the start-up runs (none
        // before it started); the list pauses it during its own upload.
        std::function<std::shared_ptr<CRBriefingAutomatedSync>()> briefingsAutomatedSync;

        base::Result<void> verify() const;
    };

    static base::Result<void> registerClass(CRPreferences& preferences, Services services,
                                            base::NotificationCenter& center = base::NotificationCenter::defaultCenter());
    CRModuleBriefing(CRPreferences& preferences, Services services,
                     base::NotificationCenter& center = base::NotificationCenter::defaultCenter());
    ~CRModuleBriefing() override;

    void setTabItem(std::shared_ptr<ui::TabBarItem> item) override;
    void setupModuleWithAppUpdateState(std::uint64_t appUpdateState) override;
    std::optional<std::string> checkModuleDataBeforeLogout() override;
    void updateBadge() override;
    std::int64_t calculateBadgeNumber() override;
    void userWillLogoutNotification(const std::optional<std::string>& userName) override;
    void syncStateDidChange(std::int64_t oldValue, std::int64_t newValue) override;
    void syncProgressDidChange() override;

    void notifyUserIfRequired();
    void receiveServerStatusDidChangeNotification();

    std::shared_ptr<CRBriefingAutomatedSync> briefingsAutomatedSync() const;
    const std::shared_ptr<CRLoadsheetAutomatedSync>& loadsheetAutomatedSync() const { return m_loadsheet; }
    bool briefingUpdateAlertVisible() const { return m_alertVisible; }

    // The steps after an app update.
    void addUUpdateInfo();
    void migrateBriefingDocumentFavorites();
    void moveCacheFolderContent();

private:
    void configureTabTitle();
    void setupObserver();

    CRPreferences& m_preferences;
    Services m_services;
    std::shared_ptr<CRLoadsheetAutomatedSync> m_loadsheet;
    bool m_alertVisible = false;
    base::ObserverToken m_syncStateObservation, m_progressObservation, m_serverStatusObservation;
};

} // namespace corvane

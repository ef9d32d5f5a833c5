#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/modules/CRModuleBase.h"
#include "base/ObserverToken.h"
#include "base/Result.h"
#include "ui/Color.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class CRPersistency;
class CRPreferences;
class CRSynchronizationManager;

// The confirmations module ("moduleConfirmation"): its tab badge tells how
// many documents await a read confirmation, or "WARNING" once one is past
// its deadline, and whenever the app becomes active or a synchronisation
// ends it alerts the user to overdue confirmations, offering the tab where
// they can be given. Main thread.
class CRModuleConfirmation : public CRModuleBase {
public:
    static constexpr const char* kClassName = "CRModuleConfirmation";
    static constexpr const char* kSynchronizerClassName = "CRConfirmationsSynchronizer";
    static constexpr const char* kWidgetClassName = "CRConfirmationWidgetViewController";
    static constexpr const char* kModuleConfirmation = "moduleConfirmation";
    static constexpr const char* kModuleNotices = "moduleNotices";
    static constexpr const char* kModuleMemo = "moduleMemo";

    // One button of the overdue alert.
    struct AlertAction {
        std::string title;
        std::function<void()> handler;
    };

    // What the module reaches outside itself; all required but the theme
    // colour (`verify` names those missing).
    struct Services {
        // The store whose documents are counted.
        CRPersistency* persistency = nullptr;
        // Whose run state stands for the documents synchroniser's.
        std::shared_ptr<CRSynchronizationManager> synchronization;
        // The module of a key ("moduleNotices", ...); answers none when there is none.
        std::function<std::shared_ptr<CRModule>(const std::string& name)> moduleByName;
        // Optional: a colour of the current theme (none: the badge has the
        // platform's badge colour).
        std::function<std::optional<ui::Color>(const std::string& name)> themeColor;
        // Shows an alert. With no actions it has one plain dismiss button and
        // `dismissed` runs when the user closes it; otherwise the actions are
        // its buttons.
        std::function<void(const std::string& title, const std::string& message, std::vector<AlertAction> actions,
                           std::function<void()> dismissed)>
            showAlert;
        // Selects the tab of the module of that key.
        std::function<void(const std::string& moduleName)> switchToModuleTab;

        // An error naming every required service that is not set.
        base::Result<void> verify() const;
    };

    // The three counts of overdue documents.
    struct OverdueCounts {
        std::int64_t notices = 0;
        std::int64_t memos = 0;
        std::int64_t documents = 0;
        std::int64_t total() const { return notices + memos + documents; }
    };

    // An error when `services` lack a required one.
    static base::Result<std::shared_ptr<CRModuleConfirmation>> create(
        CRPreferences& preferences, Services services,
        base::NotificationCenter& center = base::NotificationCenter::defaultCenter());
    ~CRModuleConfirmation() override;

    // An error, and nothing registered, when `services` lack a required one.
    static base::Result<void> registerClass(
        CRPreferences& preferences, Services services,
        base::NotificationCenter& center = base::NotificationCenter::defaultCenter());

    void setTabItem(std::shared_ptr<ui::TabBarItem> item) override;
    void setupModuleWithAppUpdateState(std::uint64_t appUpdateState) override;
    void updateBadge() override;
    void userDidLogoutNotification(const std::optional<std::string>& userName) override;
    void handleDataModelChange(const store::ObjectsDidChangeNotification& change) override;
    void syncStateDidChange(std::int64_t oldValue, std::int64_t newValue) override;

    void appDidBecomeActive();
    void checkForExpiredConfirmationsAndShowAlert();
    OverdueCounts overdueCounts();
    // Whether an overdue alert is shown now.
    bool isShowingConfirmationAlert() const { return m_alertShown; }

private:
    CRModuleConfirmation(CRPreferences& preferences, Services services, base::NotificationCenter& center);
    void configureTabTitle();
    void setupObserver();
    std::shared_ptr<store::ManagedObjectContext> mainContext() const;
    std::shared_ptr<CRModule> moduleByName(const std::string& name) const;
    bool isModuleEnabled(const std::string& name) const;
    void showAlert(const std::string& message, std::optional<std::string> targetModule);

    CRPreferences& m_preferences;
    Services m_services;
    bool m_alertShown = false;
    base::ObserverToken m_syncStateObservation;
    base::ObserverToken m_becomeActiveObservation;
};

} // namespace corvane

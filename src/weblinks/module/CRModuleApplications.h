#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/modules/CRModuleBase.h"
#include "base/ObserverToken.h"

namespace corvane {

class CRPersistency;
class CRPreferences;

// The apps module ("moduleApplications"): the crew's catalogue of deployment
// items. It owns the classic applications synchroniser (made by class name,
// "CRSynchronizeApplications"), titles its tab "VIR UduDudaz", badges it
// with the server's count of new catalogue content, and drops the catalogue
// (with the weblinks) at every sign-out. Main thread.
class CRModuleApplications : public CRModuleBase {
public:
    static constexpr const char* kClassName = "CRModuleApplications";
    static constexpr const char* kSynchronizerClassName = "CRSynchronizeApplications";

    CRModuleApplications(CRPreferences& preferences, CRPersistency* persistency,
                         base::NotificationCenter& center = base::NotificationCenter::defaultCenter());
    ~CRModuleApplications() override;
    static void registerClass(CRPreferences& preferences, CRPersistency* persistency,
                              base::NotificationCenter& center = base::NotificationCenter::defaultCenter());

    void setTabItem(std::shared_ptr<ui::TabBarItem> item) override;
    void setupModuleWithAppUpdateState(std::uint64_t appUpdateState) override;
    void updateBadge() override;
    void userWillLogoutNotification(const std::optional<std::string>& userName) override;
    void syncStateDidChange(std::int64_t oldValue, std::int64_t newValue) override;

private:
    CRPreferences& m_preferences;
    CRPersistency* m_persistency;
    base::ObserverToken m_syncStateObservation;
    base::ObserverToken m_serverStatusObservation;
};

} // namespace corvane

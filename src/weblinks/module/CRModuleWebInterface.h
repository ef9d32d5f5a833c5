#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/modules/CRModuleBase.h"
#include "base/ObserverToken.h"

namespace corvane {

class CRIndexManager;
class CRPersistency;
class CRPreferences;

// The weblinks module ("moduleWebInterface"). It owns the weblink
// synchroniser (made by class name, "CRWeblinkSynchronizer"), names its tab
// after the home link (a link whose homeTabURL is neither missing nor empty)
// or "Web-Interface" (or what a classic reply names it), keeps the links in
// the full-text index (CRIndexerWebLinks), badges it with the server's count of new weblinks and
// recomputes both whenever a run ends. At every sign-out, whichever server
// generation, it drops the stored weblinks and the app catalogue, so that
// the next crew member never sees them. Main thread.
class CRModuleWebInterface : public CRModuleBase {
public:
    static constexpr const char* kClassName = "CRModuleWebInterface";
    static constexpr const char* kSynchronizerClassName = "CRWeblinkSynchronizer";

    // Opens an app URL ("corvane://weblinks/viewer?..."); none: nothing opens.
    using OpenAppURL = std::function<void(const std::string& url)>;

    // `index`: the full-text index the module's indexer writes to (none: no indexer).
    CRModuleWebInterface(CRPreferences& preferences, CRPersistency* persistency, OpenAppURL openAppURL = nullptr,
                         std::shared_ptr<CRIndexManager> index = nullptr,
                         base::NotificationCenter& center = base::NotificationCenter::defaultCenter());
    ~CRModuleWebInterface() override;
    static void registerClass(CRPreferences& preferences, CRPersistency* persistency, OpenAppURL openAppURL,
                              std::shared_ptr<CRIndexManager> index,
                              base::NotificationCenter& center = base::NotificationCenter::defaultCenter());

    void setTabItem(std::shared_ptr<ui::TabBarItem> item) override;
    void configureTabTitle();
    void setupModuleWithAppUpdateState(std::uint64_t appUpdateState) override;
    void updateBadge() override;
    void userWillLogoutNotification(const std::optional<std::string>& userName) override;
    void syncStateDidChange(std::int64_t oldValue, std::int64_t newValue) override;

    // The home link's title; none without a home link (or a store).
    std::optional<std::string> homeLinkTitle() const;
    // Deletes every weblink and deployment item of the main context and
    // saves; false when the store could not be read or saved.
    static bool dropWeblinksAndCatalogue(CRPersistency& persistency);

private:
    CRPreferences& m_preferences;
    CRPersistency* m_persistency;
    base::ObserverToken m_syncStateObservation;
    base::ObserverToken m_serverStatusObservation;
};

} // namespace corvane

#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/Clock.h"
#include "base/Result.h"
#include "base/SequenceChecker.h"
#include "core/services/CRContainerPaths.h"
#include "server/CRDataTransferManager.h"
#include "server/CRRequestBuilder.h"
#include "signin/services/CRAuthenticationController.h"

namespace corvane {

class CRAccessTokenSource;
class CRConnectivity;
class CRCurrentServer;
class CRPersistency;
class CRPreferences;
class CRRequestManager;
class CRServerStatusManager;
class CRServerStatusManager20;
class CRSynchronizationManager;
class CRThemeManager;

// The app's services: made once by the start-up, before the app core that
// then owns them, it creates the services and hands each its collaborators
// as explicit values (settings, token source, transfer services, request
// builder). Code above reaches them only through what the start-up hands it
// from here, and `verify` tells when one is missing. Lives as long as the
// process runs the app; main thread only.
class CRCoreServices {
public:
    struct Options {
        // Whether the network path is satisfied; by default each service's own monitor.
        std::function<bool()> networkAvailable;
        // What the sign-in reaches outside itself (defaults as the controller's own).
        CRAuthenticationController::Services authenticationServices;
        // The synchronisation state the server-change checks follow;
        // required (`verify` names it when missing).
        std::shared_ptr<CRSynchronizationManager> synchronizationManager;
        // The owner of the current server (by default one made here, seeded
        // from what the last launch remembered).
        std::shared_ptr<CRCurrentServer> currentServer;
        // The object store's stack (by default one over the settings' app group).
        std::shared_ptr<CRPersistency> persistency;
        // The clock the services read the time on: status stamps, token
        // expiry, the device owner's reuse window (by default the system's).
        std::shared_ptr<base::Clock> clock;
        // The container's folders; required (`verify` names them when missing).
        CRContainerPaths paths;
        // The periodic status check's interval in place of the settings'
        // minutes (the end-to-end tests); none: the settings'.
        std::optional<std::chrono::seconds> statusCheckInterval;
    };

    explicit CRCoreServices(CRPreferences& preferences, Options options = {});
    // Stops the status managers' checks.
    ~CRCoreServices();
    CRCoreServices(const CRCoreServices&) = delete;
    CRCoreServices& operator=(const CRCoreServices&) = delete;

    // An error naming every service that is missing.
    base::Result<void> verify() const;

    CRPreferences& preferences() const { return m_preferences; }
    const std::shared_ptr<CRAuthenticationController>& authenticationController() const { return m_authentication; }
    std::shared_ptr<CRAccessTokenSource> tokenSource() const;
    const CRDataTransferManager::Services& transferServices() const { return m_transferServices; }
    std::shared_ptr<CRDataTransferManager> makeDataTransferManager(
        CRDataTransferManager::CompletionHandler handler = nullptr) const;
    std::shared_ptr<CRRequestManager> makeRequestManager(
        CRDataTransferManager::CompletionHandler handler = nullptr) const;
    // The one owner of the current server, handed to every service below.
    const std::shared_ptr<CRCurrentServer>& currentServer() const { return m_currentServer; }
    // To the current server, or to `endpoint`.
    CRRequestBuilder requestBuilder() const;
    CRRequestBuilder requestBuilder(CRServerEndpoint endpoint) const;
    const std::shared_ptr<CRServerStatusManager>& serverStatusManager() const { return m_serverStatusManager; }
    const std::shared_ptr<CRServerStatusManager20>& serverStatusManager20() const { return m_serverStatusManager20; }
    const std::shared_ptr<CRThemeManager>& themeManager() const { return m_themeManager; }
    const std::shared_ptr<CRConnectivity>& connectivity() const { return m_connectivity; }
    CRPersistency& persistency() const { return *m_persistency; }
    const std::shared_ptr<CRPersistency>& persistencyShared() const { return m_persistency; }
    const std::shared_ptr<base::Clock>& clock() const { return m_clock; }
    const CRContainerPaths& containerPaths() const { return m_paths; }

private:
    CRPreferences& m_preferences;
    std::shared_ptr<CRCurrentServer> m_currentServer;
    CRDataTransferManager::Services m_transferServices;
    std::shared_ptr<CRAuthenticationController> m_authentication;
    std::shared_ptr<CRConnectivity> m_connectivity;
    std::shared_ptr<CRServerStatusManager> m_serverStatusManager;
    std::shared_ptr<CRServerStatusManager20> m_serverStatusManager20;
    std::shared_ptr<CRThemeManager> m_themeManager;
    std::shared_ptr<CRPersistency> m_persistency;
    std::shared_ptr<base::Clock> m_clock;
    CRContainerPaths m_paths;
    bool m_followsSynchronization = false;
    base::SequenceChecker m_sequence{"CRCoreServices"};
};

} // namespace corvane

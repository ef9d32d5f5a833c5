/*
 * Builds the app's services in one constructor pass, each step feeding the next. The current
 * server comes first, then the transfer services that point at it, then the sign-in, whose token
 * source and classic credentials go back into those transfer services before the connectivity and
 * status objects take them. The constructor reports no failure itself; `verify` names afterwards
 * what is missing. The manager and builder factories draw on the same members, so what they make
 * shares one server and one set of credentials.
 */
#include "app/core/CRCoreServices.h"

#include <string>

#include "app/theme/CRThemeManager.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "server/CRConnectivity.h"
#include "server/CRCurrentServer.h"
#include "server/CRRequestManager.h"
#include "server/CRServerConnectionSetup.h"
#include "server/CRServerStatusManager.h"
#include "server/CRServerStatusManager20.h"

namespace corvane {

// A server given directly in the options wins over the one inside the authentication services; a
// new one is made from the preferences when neither is set.
CRCoreServices::CRCoreServices(CRPreferences& preferences, Options options)
    : m_preferences(preferences),
      m_currentServer(options.currentServer                          ? options.currentServer
                      : options.authenticationServices.currentServer ? options.authenticationServices.currentServer
                                                                     : std::make_shared<CRCurrentServer>(preferences)) {
    m_transferServices.sessionConfiguration = CRServerConnectionSetup::sessionConfiguration(preferences);
    // Every request goes to the server of the moment, which the sign-in and
    // the back-end checks change through the owner.
    m_transferServices.endpoint = m_currentServer;

    // Settled before the sign-in is made, because the sign-in's clock falls back to this one.
    m_clock = options.clock ? std::move(options.clock) : std::make_shared<base::SystemClock>();
    auto authServices = std::move(options.authenticationServices);
    // Overwrites what the caller put there: if the two servers in the options differ, the sign-in
    // still works on the one chosen above, as the other services do.
    authServices.currentServer = m_currentServer;
    if (!authServices.clock) authServices.clock = m_clock;
    if (!authServices.isNetworkAvailable && options.networkAvailable)
        authServices.isNetworkAvailable = options.networkAvailable;
    if (!authServices.sendRequest) {
        // The sign-in's own requests go over sessions of the app's configuration.
        CRDataTransferManager::Services transfer;
        // This set has no token source and no classic credentials, since both come from the
        // sign-in that is still to be made. The lambda keeps its own copy, so filling them in on
        // m_transferServices later does not change it.
        transfer.sessionConfiguration = m_transferServices.sessionConfiguration;
        transfer.endpoint = m_currentServer;
        authServices.sendRequest = [transfer](const net::URLRequest& request,
                                              CRAuthenticationController::ResponseCompletion completion) {
            CRRequestManager::create(nullptr, transfer)->addWithRequestCompletionBlock(request, std::move(completion));
        };
    }
    m_authentication = CRAuthenticationController::create(preferences, std::move(authServices));
    // Every request that needs a bearer token takes it from the sign-in, which
    // refreshes it; classic requests carry the credentials it keeps.
    m_transferServices.tokenSource = m_authentication;
    // Both fields must be set before the lines below, which pass on the credentials and the token
    // source as they stand at that moment.
    m_transferServices.classicCredentials = m_authentication->classicCredentialsSource();

    m_connectivity =
        std::make_shared<CRConnectivity>(preferences, m_currentServer, m_transferServices.classicCredentials);
    m_serverStatusManager =
        CRServerStatusManager::create(preferences, m_transferServices, options.networkAvailable, m_clock,
                                      options.statusCheckInterval);
    m_serverStatusManager20 = CRServerStatusManager20::create(preferences, m_transferServices.tokenSource,
                                                              options.networkAvailable, options.synchronizationManager,
                                                              {}, m_clock);
    m_themeManager = std::make_shared<CRThemeManager>(preferences, options.paths.bundleResourcesPath());
    m_themeManager->configureThemes();
    // Moved no earlier, because the theme manager above still reads options.paths, and no later,
    // because the default persistency below reads m_paths.
    m_paths = std::move(options.paths);
    m_persistency = options.persistency ? std::move(options.persistency)
                                        : std::make_shared<CRPersistency>(m_paths, preferences.appGroupName());
    // Keeps just the fact that a manager was given, which `verify` reports on.
    m_followsSynchronization = options.synchronizationManager != nullptr;
}

CRCoreServices::~CRCoreServices() {
    m_sequence.check();
    if (m_serverStatusManager20) m_serverStatusManager20->stopChecking();
    if (m_serverStatusManager) m_serverStatusManager->stopPeriodicCheck();
}

base::Result<void> CRCoreServices::verify() const {
    std::string missing;
    // Collects the names instead of stopping at the first gap, so one error lists them all,
    // separated by commas.
    auto check = [&missing](bool set, const char* name) {
        if (set) return;
        if (!missing.empty()) missing += ", ";
        missing += name;
    };
    check(m_authentication != nullptr, "CRAuthenticationController");
    check(m_serverStatusManager != nullptr, "CRServerStatusManager");
    check(m_serverStatusManager20 != nullptr, "CRServerStatusManager20");
    check(m_connectivity != nullptr, "CRConnectivity");
    check(m_themeManager != nullptr, "CRThemeManager");
    check(m_persistency != nullptr, "CRPersistency");
    check(!m_paths.empty(), "the container's folders (CRContainerPaths)");
    check(m_transferServices.tokenSource != nullptr, "the access token source");
    check(m_transferServices.endpoint != nullptr, "the current server");
    // The null test comes first, so a missing sign-in does not crash the check; it is then named
    // twice, here and by the first check.
    check(m_authentication && m_authentication->verify(), "the sign-in's current server and keychain");
    check(m_followsSynchronization, "the synchronisation state (CRSynchronizationManager)");
    if (missing.empty()) return {};
    return base::Error("CRCoreServices", 1, "The start-up left services unmade: " + missing);
}

std::shared_ptr<CRAccessTokenSource> CRCoreServices::tokenSource() const { return m_transferServices.tokenSource; }

std::shared_ptr<CRDataTransferManager> CRCoreServices::makeDataTransferManager(
    CRDataTransferManager::CompletionHandler handler) const {
    return CRDataTransferManager::create(std::move(handler), m_transferServices);
}

std::shared_ptr<CRRequestManager> CRCoreServices::makeRequestManager(
    CRDataTransferManager::CompletionHandler handler) const {
    return CRRequestManager::create(std::move(handler), m_transferServices);
}

CRRequestBuilder CRCoreServices::requestBuilder() const {
    // The current endpoint is asked for at each call, so a builder made after a change of server
    // aims at the new one.
    CRRequestBuilder builder(m_preferences, m_currentServer->currentEndpoint());
    builder.setClassicCredentials(m_transferServices.classicCredentials);
    return builder;
}

CRRequestBuilder CRCoreServices::requestBuilder(CRServerEndpoint endpoint) const {
    CRRequestBuilder builder(m_preferences, std::move(endpoint));
    // The classic credentials are the same ones whichever endpoint the caller names.
    builder.setClassicCredentials(m_transferServices.classicCredentials);
    return builder;
}

} // namespace corvane

#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/modules/CRAppModuleManager.h"
#include "base/Data.h"
#include "base/Error.h"
#include "base/NotificationCenter.h"
#include "base/Value.h"
#include "net/URLRequest.h"
#include "server/CRDataTransferManager.h"

namespace corvane {

class CRPreferences;

// Asks the identity service of the second-generation back end which modules
// the signed-in user may see ("modules.<word>.show" permissions), turns the
// answer into the enabled flags of the module list in the settings, stores a
// changed list and then posts "CRAvailableModulesDidChange" on the main
// queue. An answer that cannot be read changes nothing and is logged. Made
// anew for each check; the running request keeps it alive until the answer
// has been handled, which happens on the transfer layer's queue.
class CRPermissionManager : public std::enable_shared_from_this<CRPermissionManager> {
public:
    // Larger answers are refused unread; a real one is a few kilobytes.
    static constexpr std::size_t kMaximumResponseSize = 1024 * 1024;
    // JSON nested deeper than this is refused unread.
    static constexpr int kMaximumNesting = 32;

    static std::shared_ptr<CRPermissionManager> create(
        CRPreferences& preferences, CRDataTransferManager::Services transferServices = {},
        base::NotificationCenter& center = base::NotificationCenter::defaultCenter());

    // Starts the request with a fresh token of the transfer services' token
    // source (or, without a source, the stored access token); nothing without one.
    void switchModulesOnOrOffViaPermissions();
    // GET <identity host of the tenant>/permissions with the bearer token;
    // none when the current server (from the transfer services) is not a server address.
    std::optional<net::URLRequest> createSwitchModulesOnOrOffViaPermissionsRequest(
        const std::string& accessToken) const;
    // The reply of the request: its validation error, then its body.
    void handlePermissionsResponse(const std::optional<base::Error>& validationError,
                                   const std::optional<base::Data>& data);
    // Applies a parsed answer to the module list.
    void processPermissionsResponse(const base::ValueDictionary& response);

    // The word of a module key in its permission name ("moduleDocumentation"
    // -> "document"); none for modules that permissions never switch.
    static std::optional<std::string> permissionWordForModule(const std::string& moduleKey);

private:
    void askWithToken(const std::optional<std::string>& token);
    CRPermissionManager(CRPreferences& preferences, CRDataTransferManager::Services transferServices,
                        base::NotificationCenter& center);

    CRPreferences& m_preferences;
    CRDataTransferManager::Services m_transferServices;
    base::NotificationCenter& m_center;
};

} // namespace corvane

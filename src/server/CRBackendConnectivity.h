#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Error.h"
#include "server/CRServerEndpoint.h"

namespace base {
class OperationQueue;
}

namespace corvane {

class CRCurrentServer;
class CRPreferences;

// Settles which server is valid for the configured back-end generation and
// answers it as an endpoint (base URL, tenant, service version). It writes
// nothing into the settings: whoever asked makes the endpoint the current
// one (CRCurrentServer) when it wants to, so a failed check changes nothing.
// The second generation accepts a URL with a scheme and a host; the classic
// one asks the server for its service version, and its answer comes on the
// main queue. An answer that comes after this object is gone reaches the
// completion as a cancellation.
class CRBackendConnectivity {
public:
    using Completion = std::function<void(std::optional<CRServerEndpoint> endpoint, std::optional<base::Error> error)>;
    using CheckCompletion = std::function<void(std::optional<std::string> url, std::optional<std::string> version,
                                               std::optional<base::Error> error)>;

    explicit CRBackendConnectivity(CRPreferences& preferences);
    ~CRBackendConnectivity();

    void configureConnectionWithServerURLTenantCompletionHandler(const std::string& serverURL,
                                                                 const std::string& tenant, Completion completion);
    // With the address the user chose and the tenant ("default" when none),
    // as the current server's owner keeps them; it leaves `server` as it was.
    void configureConnectionWithCompletionHandler(const CRCurrentServer& server, Completion completion);
    // The same check, logging nothing, with the URL and version as they came.
    void checkConnectionWithServerURLTenantCompletionHandler(const std::string& serverURL, const std::string& tenant,
                                                             CheckCompletion completion);
    // The second generation's check of a server address: no request, only a
    // scheme and a host; the URL as it will be stored, or none.
    static std::optional<std::string> secondGenerationServerURL(const std::string& serverURL);
    // Whether the identity provider's discovery document behind an
    // authorisation URL (cut before its first "/protocol/") answers 200.
    static void probeOpenIDConfiguration(const std::string& authorizationURL, std::function<void(bool)> completion);
    // The discovery document's URL for an authorisation URL, none when it has no "/protocol/".
    static std::optional<std::string> openIDConfigurationURL(const std::string& authorizationURL);

private:
    struct Anchor {};
    void check(const std::string& serverURL, const std::string& tenant, CheckCompletion completion);

    CRPreferences& m_preferences;
    // The checks' answers hold it weakly: an answer reaches its completion
    // as an endpoint only while this object lives.
    std::shared_ptr<Anchor> m_anchor;
    std::shared_ptr<base::OperationQueue> m_operationQueue;
};

} // namespace corvane

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Error.h"

namespace base {
class OperationQueue;
}

namespace corvane {

class CRPreferences;

// Settles which server URL is valid for the configured back-end generation
// and remembers it (last valid and default server URL, back-end version).
// The second generation accepts a URL with a scheme and a host; the classic
// one asks the server for its service version, and its answer comes on the
// main queue. An answer that comes after this object is gone writes nothing
// into the settings and reaches the completion as a cancellation.
class CRBackendConnectivity {
public:
    using Completion = std::function<void(std::optional<std::string> url, std::optional<base::Error> error)>;
    using CheckCompletion = std::function<void(std::optional<std::string> url, std::optional<std::string> version,
                                               std::optional<base::Error> error)>;

    CRBackendConnectivity();
    explicit CRBackendConnectivity(CRPreferences& preferences);
    ~CRBackendConnectivity();

    void configureConnectionWithServerURLTenantCompletionHandler(const std::string& serverURL,
                                                                 const std::string& tenant, Completion completion);
    // With the stored default server URL and tenant ("default" when none).
    void configureConnectionWithCompletionHandler(Completion completion);
    // The same check, storing and logging nothing.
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
    struct Anchor {
        CRPreferences& preferences;
    };
    void check(const std::string& serverURL, const std::string& tenant, CheckCompletion completion);

    CRPreferences& m_preferences;
    // The checks' answers hold it weakly: the settings are reached through it
    // on the main queue, and only while this object lives.
    std::shared_ptr<Anchor> m_anchor;
    std::shared_ptr<base::OperationQueue> m_operationQueue;
};

} // namespace corvane

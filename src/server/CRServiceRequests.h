#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/URLRequest.h"
#include "server/CRServerEndpoint.h"

namespace corvane {

class CRPreferences;

// The requests of the second-generation services, built in one place for
// every synchroniser: a service's host on the server of the moment, ids from
// outside as one path segment each, and the access token as bearer (in the
// header only, never in the URL).
//
// A plain value over the settings, the server and the token it is made with
// (the token its caller has just been handed by the token source); make one
// for each request so that the server and token of the moment are the ones
// sent. No settings (a null `preferences`) means no stored release and
// production content only.
class CRServiceRequests {
public:
    CRServiceRequests(const CRPreferences* preferences, CRServerEndpoint endpoint, std::string token)
        : m_preferences(preferences), m_endpoint(std::move(endpoint)), m_token(std::move(token)) {}

    // An id from outside as one request path segment: percent-encoded so that
    // it stays one segment ("/" included); none for "", ".", ".." and for an
    // id holding NUL.
    static std::optional<std::string> pathSegment(std::string_view id);

    // "<service>.<tenant>.<host>" of the server, its path kept, with `path`
    // appended one segment an element; none without a server or for an
    // element that cannot be one segment.
    std::optional<std::string> hostURL(const std::string& service, const std::vector<std::string>& path) const;
    // A GET of `url` with the token as bearer.
    net::URLRequest bearerRequest(const std::string& url) const;
    // A bearer GET of `path` on `service`'s host with the query items (in
    // name order); none where hostURL gives none.
    std::optional<net::URLRequest> get(const std::string& service, const std::vector<std::string>& path,
                                       const std::map<std::string, std::string>& query = {}) const;
    // The one change check of every module: a bearer GET of
    // "<base>/changes/check", with "since" = the release stored under
    // `releaseIDKey` when one is; none without a token or a base.
    std::optional<net::URLRequest> checkChangesRequestBelow(const std::optional<std::string>& base,
                                                            const std::string& releaseIDKey) const;
    // The change check on the identity service's host.
    std::optional<net::URLRequest> checkChangesRequest(const std::string& releaseIDKey) const;
    // The value of the lists' "state" query: "test|prod" when the user sees
    // test content, else "prod".
    std::string contentState() const;

private:
    // `base` with `path` appended one segment an element, its own path kept.
    static std::optional<std::string> below(const std::string& base, const std::vector<std::string>& path);

    const CRPreferences* m_preferences;
    CRServerEndpoint m_endpoint;
    std::string m_token;
};

} // namespace corvane

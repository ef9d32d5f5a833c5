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
// outside as one path segment each, and the stored access token as bearer
// (in the header only, never in the URL).
//
// A plain value over the settings and the server it is made with; make one
// for each request so that the server of the moment is the one asked. No
// settings (a null `preferences`) means no token, no stored release and
// production content only.
class CRServiceRequests {
public:
    CRServiceRequests(const CRPreferences* preferences, CRServerEndpoint endpoint)
        : m_preferences(preferences), m_endpoint(std::move(endpoint)) {}

    // An id from outside as one request path segment: percent-encoded so that
    // it stays one segment ("/" included); none for "", ".", ".." and for an
    // id holding NUL.
    static std::optional<std::string> pathSegment(std::string_view id);

    // "<service>.<tenant>.<host>" of the server, its path kept, with `path`
    // appended one segment an element; none without a server or for an
    // element that cannot be one segment.
    std::optional<std::string> hostURL(const std::string& service, const std::vector<std::string>& path) const;
    // A GET of `url` with the stored access token as bearer (an empty one
    // when none is stored).
    net::URLRequest bearerRequest(const std::string& url) const;
    // A bearer GET of `path` on `service`'s host with the query items (in
    // name order); none where hostURL gives none.
    std::optional<net::URLRequest> get(const std::string& service, const std::vector<std::string>& path,
                                       const std::map<std::string, std::string>& query = {}) const;
    // The identity service's "changes/check", with "since" = the release
    // stored under `releaseIDKey` when one is; none without a stored token.
    std::optional<net::URLRequest> checkChangesRequest(const std::string& releaseIDKey) const;
    // The value of the lists' "state" query: "test|prod" when the user sees
    // test content, else "prod".
    std::string contentState() const;

private:
    const CRPreferences* m_preferences;
    CRServerEndpoint m_endpoint;
};

} // namespace corvane

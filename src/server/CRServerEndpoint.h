#pragma once

#include <string>

namespace corvane {

class CRPreferences;

// The server that requests go to: its base URL (empty when none is known)
// and the tenant the second generation's service hosts carry. A plain value:
// the start-up and the back-end check hand it to the request builder, which
// never reads the server back from the settings when it is given one.
struct CRServerEndpoint {
    std::string baseURL;
    std::string tenant = "default";

    // The server the settings remember as valid, with the credentials' tenant.
    static CRServerEndpoint fromPreferences(const CRPreferences& preferences);
    bool isEmpty() const { return baseURL.empty(); }
    // The base URL followed directly by `path`; empty when there is no base URL.
    std::string urlForPath(const std::string& path) const { return baseURL.empty() ? std::string() : baseURL + path; }
};

} // namespace corvane

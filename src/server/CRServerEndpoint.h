#pragma once

#include <optional>
#include <string>

namespace corvane {

// The server that requests go to: its base URL (empty when none is known),
// the tenant the second generation's service hosts carry, and the classic
// service version the server reported (none or empty when it reported none,
// as a second-generation server does). A plain value: the back-end check
// answers one, the current server's owner hands it out, and the request
// builder never reads the server back from the settings.
struct CRServerEndpoint {
    std::string baseURL;
    std::string tenant = "default";
    std::optional<std::string> backendVersion = std::nullopt;

    bool isEmpty() const { return baseURL.empty(); }
    bool backendVersionKnown() const { return backendVersion && !backendVersion->empty(); }
    // The base URL followed directly by `path`; empty when there is no base URL.
    std::string urlForPath(const std::string& path) const { return baseURL.empty() ? std::string() : baseURL + path; }
};

} // namespace corvane

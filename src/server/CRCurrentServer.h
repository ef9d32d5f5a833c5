#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "server/CRServerEndpointSource.h"

namespace corvane {

class CRPreferences;

// The one owner of the server the app talks to. The start-up makes it, seeds
// it from what the last launch remembered, and hands it (as the narrow
// CRServerEndpointSource) to every service that builds requests. It changes
// only when a back-end check or a sign-in succeeds, or at a sign-out: a failed
// attempt leaves it as it was.
//
// It alone writes and reads the remembered server ("lastValidServerUrl",
// "backendVersion"), so that a user upgrading keeps their server. The tenant
// stays the user's choice in the settings and is read at each call. Any
// thread; the settings are written outside the lock, since writing them
// notifies observers.
class CRCurrentServer : public CRServerEndpointSource {
public:
    explicit CRCurrentServer(CRPreferences& preferences);

    CRServerEndpoint currentEndpoint() const override;
    // The checked or signed-in server becomes the current one and is
    // remembered across launches. An empty base URL is the same as `clear`.
    void setEndpoint(const CRServerEndpoint& endpoint);
    // No server is current (a sign-out); the remembered one is forgotten. The
    // service version stays, as it did in the settings.
    void clear();

private:
    CRPreferences& m_preferences;
    mutable std::mutex m_mutex;
    std::string m_baseURL;
    std::optional<std::string> m_backendVersion;
};

} // namespace corvane

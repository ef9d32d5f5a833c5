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
// "backendVersion"), so that a user upgrading keeps their server, and it is
// where services read the address the user chose (the settings' default
// server URL, which the user types in the login screen or a configuration
// gives) rather than reading it from the settings themselves. The tenant
// stays the user's choice in the settings and is read at each call, as is the
// chosen address. Any thread; the settings are written outside the lock,
// since writing them notifies observers.
class CRCurrentServer : public CRServerEndpointSource {
public:
    explicit CRCurrentServer(CRPreferences& preferences);

    CRServerEndpoint currentEndpoint() const override;
    // The checked or signed-in server becomes the current one and is
    // remembered across launches. An empty base URL is the same as `clear`.
    void setEndpoint(const CRServerEndpoint& endpoint);
    // The address given for this start (on the command line) is the current
    // server until a check or a sign-in sets one: what the start-up asks
    // before its own back-end check goes there, not to the address
    // remembered from the run before. Nothing is remembered of it; the
    // service version stays the remembered one until the check.
    void useForThisStart(const std::string& url);
    // No server is current (a sign-out); the remembered one is forgotten. The
    // service version stays, as it did in the settings.
    void clear();

    // The address the user chose, which the back-end checks try; empty when
    // none is set. It becomes the current server only through a check or a
    // sign-in there.
    std::string chosenServerURL() const;
    // Keeps `url` as the user's choice: what they typed, once a server answered there.
    void setChosenServerURL(const std::string& url);
    // The current server's URL, else the chosen one; empty when neither is set.
    std::string knownServerURL() const;

    // The known server as the information screen shows it: without its
    // "http://" (every one, when it begins with one), then without its
    // "https://" likewise; none when no server is known.
    std::optional<std::string> serverName() const;
    // The classic upload address of the current server (its URL followed by
    // "/CorvaneDownload/PutData"); none without a current server or when the
    // text is no URL with a scheme and a host.
    std::optional<std::string> putDataAbsoluteUrl() const;

private:
    CRPreferences& m_preferences;
    mutable std::mutex m_mutex;
    std::string m_baseURL;
    std::optional<std::string> m_backendVersion;
};

} // namespace corvane

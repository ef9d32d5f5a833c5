#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/Error.h"
#include "oidc/ExternalUserAgent.h"

namespace oidc {

// A flow waiting in the browser for the provider's redirect back to the app.
// The app's URL handler offers every incoming URL to the running sessions;
// the one whose redirect URL it matches consumes it. The flow's callback is
// called exactly once: from the redirect, from cancel(), or on failure.
class AuthorizationSession : public std::enable_shared_from_this<AuthorizationSession> {
public:
    using RedirectHandler = std::function<void(const std::map<std::string, std::string>& query)>;
    using FailureHandler = std::function<void(const base::Error&)>;

    AuthorizationSession(std::string redirectURL, std::shared_ptr<ExternalUserAgent> agent,
                         RedirectHandler onRedirect, FailureHandler onFailure);

    const std::string& redirectURL() const { return m_redirectURL; }
    // True when `url` is this session's redirect (scheme, host and path equal;
    // the scheme and host without regard to case); the session then ends with it.
    bool resumeExternalUserAgentFlowWithURL(const std::string& url);
    // Ends the flow as cancelled by the user (general domain, code -3).
    void cancel();
    // Ends the flow with `error`.
    void failWithError(const base::Error& error);
    bool isFinished() const { return m_finished.load(); }

    static bool urlMatchesRedirect(const std::string& url, const std::string& redirectURL);

private:
    bool finish();

    std::string m_redirectURL;
    std::shared_ptr<ExternalUserAgent> m_agent;
    RedirectHandler m_onRedirect;
    FailureHandler m_onFailure;
    std::atomic<bool> m_finished{false};
};

} // namespace oidc

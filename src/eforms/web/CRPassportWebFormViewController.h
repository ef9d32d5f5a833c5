#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "eforms/web/CRWebLinkWebFormViewController.h"

namespace corvane {

// A web link that signs the device in to an operator service for the crew:
// the service account answers the page's login without asking, and the form
// closes itself when the server answers 204 (no content).
//
// Trust: the service account goes only to Basic, NTLM and Digest logins of
// the link's own host, over TLS unless that host is loopback, and only once:
// after a refusal the form answers no more and the page shows the server's
// answer. A server's certificate gets the engine's own evaluation. The
// credential lives in memory for this run and is never logged.
class CRPassportWebFormViewController : public CRWebLinkWebFormViewController {
public:
    // The service account: the first-generation sign-in's service user and
    // password where they are set, else the settings' defaults.
    using CredentialSource = std::function<std::optional<web::URLCredential>()>;

    CRPassportWebFormViewController(CRWebFormServices services, CredentialSource credential);
    const char* typeName() const override { return "CRPassportWebFormViewController"; }

    // The stored value where it is set and not empty, else the default (each apart).
    static web::URLCredential serviceCredential(const std::optional<std::string>& storedUser,
                                                const std::optional<std::string>& storedPassword,
                                                const std::string& defaultUser, const std::string& defaultPassword);

    bool hasStoppedAnswering() const { return m_failed; }

    void setUpBarButtonItems() override;
    web::NavigationResponsePolicy decidePolicyForNavigationResponse(const web::NavigationResponse& response) override;
    bool stoppedOnPurpose() const override { return m_signedIn; }
    void didReceiveAuthenticationChallenge(const web::AuthenticationChallenge& challenge,
                                           web::AuthenticationChallengeCompletion completion) override;

private:
    CredentialSource m_credential;
    // Protection spaces already given the credential ("host\nrealm\nmethod").
    std::set<std::string> m_answered;
    bool m_failed = false;
    // The service answered 204: the form refused the empty page and closes.
    bool m_signedIn = false;
};

} // namespace corvane

/*
 * Answers a linked page's logins with a service account and closes the form once the server
 * replies 204. Each challenge is reduced to facts, remembered by host, realm and method, and put
 * to decidePassportChallenge. m_failed is not reset once set, so a refusal holds across later page
 * loads.
 */
#include "eforms/web/CRPassportWebFormViewController.h"

#include "base/RunLoop.h"
#include "eforms/web/CRWebNavigationPolicy.h"
#include "log/Log.h"
#include "ui/BarButtonItem.h"

namespace corvane {

CRPassportWebFormViewController::CRPassportWebFormViewController(CRWebFormServices services,
                                                                 CredentialSource credential)
    : CRWebLinkWebFormViewController(std::move(services)), m_credential(std::move(credential)) {}

web::URLCredential CRPassportWebFormViewController::serviceCredential(const std::optional<std::string>& storedUser,
                                                                      const std::optional<std::string>& storedPassword,
                                                                      const std::string& defaultUser,
                                                                      const std::string& defaultPassword) {
    web::URLCredential credential;
    // User and password fall back separately: a stored user "ops" with an empty stored password
    // gives "ops" with the default password.
    credential.user = storedUser && !storedUser->empty() ? *storedUser : defaultUser;
    credential.password = storedPassword && !storedPassword->empty() ? *storedPassword : defaultPassword;
    return credential;
}

void CRPassportWebFormViewController::setUpBarButtonItems() {
    navigationItem().setRightBarButtonItems({makeCloseButton()});
}

web::NavigationResponsePolicy CRPassportWebFormViewController::decidePolicyForNavigationResponse(
    const web::NavigationResponse& response) {
    if (response.statusCode != 204) return web::NavigationResponsePolicy::Allow;
    // Signed in: the service answers without content, and the form has done its work.
    m_signedIn = true;
    std::weak_ptr<CRPassportWebFormViewController> weak =
        std::static_pointer_cast<CRPassportWebFormViewController>(shared_from_this());
    // Posted rather than called, since closing here would take the form down while the web view
    // still waits for this method's answer.
    base::RunLoop::main().post([weak] {
        if (auto self = weak.lock()) self->closeAction();
    });
    return web::NavigationResponsePolicy::Cancel;
}

void CRPassportWebFormViewController::didReceiveAuthenticationChallenge(
    const web::AuthenticationChallenge& challenge, web::AuthenticationChallengeCompletion completion) {
    using Disposition = web::AuthenticationChallengeDisposition;
    auto facts = challengeFacts(challenge);
    // The line breaks keep the parts apart, so host "a" with realm "bc" differs from host "ab"
    // with realm "c".
    std::string space =
        facts.host + "\n" + challenge.protectionSpace.realm + "\n" + std::to_string(static_cast<int>(facts.method));
    // Asked again where the credential went: it was refused.
    if (m_answered.count(space) && !m_failed) {
        // One refusal stops the answers for all spaces, not just for this one.
        m_failed = true;
        LOG_WARN("[passport] %@ refused the service account; the form answers no more", facts.host);
    }
    std::string linkHost = url() ? hostOfURL(*url()) : std::string();
    switch (decidePassportChallenge(facts, linkHost, m_failed)) {
    case CRChallengeAnswer::UseServiceCredential: {
        auto credential = m_credential ? m_credential() : std::nullopt;
        // The space is not recorded when there is no credential, so a later challenge there may
        // still be answered.
        if (!credential) return completion(Disposition::RejectProtectionSpace, std::nullopt);
        // Recorded before the answer goes out, so a repeated challenge is recognised as a refusal.
        m_answered.insert(space);
        return completion(Disposition::UseCredential, std::move(credential));
    }
    case CRChallengeAnswer::DefaultHandling: return completion(Disposition::PerformDefaultHandling, std::nullopt);
    case CRChallengeAnswer::AskUser:
    case CRChallengeAnswer::Reject: return completion(Disposition::RejectProtectionSpace, std::nullopt);
    }
}

} // namespace corvane

// fuzz-deps: platform_oidc
// What the identity provider sends: the token endpoint's reply, the
// discovery document, and the redirect back to the app after sign-in. The
// first byte picks the reader. A redirect is taken only when it matches the
// session's own, and then once; its query's first value of a name counts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "oidc/AuthorizationSession.h"
#include "oidc/ServiceConfiguration.h"
#include "oidc/TokenResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0:
        (void)oidc::TokenResponse::fromJSON(text);
        break;
    case 1:
        (void)oidc::ServiceConfiguration::fromDiscoveryDocument(text);
        (void)oidc::ServiceConfiguration::discoveryURLForIssuer(text);
        break;
    default: {
        int redirects = 0, failures = 0;
        auto session = std::make_shared<oidc::AuthorizationSession>(
            "com.corvane.app:/oauth2redirect", nullptr,
            [&](const std::map<std::string, std::string>&) { ++redirects; },
            [&](const base::Error&) { ++failures; });
        const bool matches = oidc::AuthorizationSession::urlMatchesRedirect(text, session->redirectURL());
        const bool taken = session->resumeExternalUserAgentFlowWithURL(text);
        if (taken != matches || redirects != (taken ? 1 : 0)) std::abort();
        if (session->resumeExternalUserAgentFlowWithURL(text)) std::abort();  // once only
        session->cancel();
        if (failures != (taken ? 0 : 1)) std::abort();
        break;
    }
    }
    return 0;
}

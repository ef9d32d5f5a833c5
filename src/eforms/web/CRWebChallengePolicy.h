#pragma once

#include <string>
#include <string_view>

#include "web/WebTypes.h"

namespace corvane {

// How a web page's host answers a sign-in challenge. Pure functions, so the
// rules read as tables.
enum class CRChallengeAnswer {
    AskUser,              // the login alert
    UseServiceCredential, // the passport form's service account, without asking
    Reject,               // go on without a login: the page shows the server's refusal
    DefaultHandling,      // the engine's own evaluation (server trust)
};

struct CRChallengeFacts {
    web::AuthenticationMethod method = web::AuthenticationMethod::Other;
    // A server-trust evaluation rather than a login.
    bool isServerTrust = false;
    std::string protocol; // "http" or "https"
    std::string host;
    bool isProxy = false;
    int previousFailureCount = 0;
};

CRChallengeFacts challengeFacts(const web::AuthenticationChallenge& challenge);

// Every page: Basic, NTLM and Digest logins are asked of the user; a server's
// certificate gets the default evaluation; anything else goes on without.
CRChallengeAnswer decideHostChallenge(const CRChallengeFacts& facts);

// The passport form: the service account answers Basic, NTLM and Digest of
// the link's own host only, over TLS unless the host is loopback, and only
// until one answer failed (`alreadyFailed` holds across the form's loads).
CRChallengeAnswer decidePassportChallenge(const CRChallengeFacts& facts, std::string_view linkHost, bool alreadyFailed);

} // namespace corvane

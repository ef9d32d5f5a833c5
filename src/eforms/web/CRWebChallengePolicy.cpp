/*
 * Sorts sign-in challenges by rules without state: challengeFacts copies what matters out of the
 * engine's challenge, and one decision serves ordinary pages, the other the passport form. That
 * form therefore has to pass in itself whether an earlier answer failed.
 */
#include "eforms/web/CRWebChallengePolicy.h"

#include "base/AsciiCase.h"
#include "eforms/web/CRWebNavigationPolicy.h"

namespace corvane {

namespace {

bool isLogin(web::AuthenticationMethod method) {
    return method == web::AuthenticationMethod::HTTPBasic || method == web::AuthenticationMethod::HTTPDigest ||
           method == web::AuthenticationMethod::NTLM;
}

} // namespace

CRChallengeFacts challengeFacts(const web::AuthenticationChallenge& challenge) {
    CRChallengeFacts facts;
    facts.method = challenge.protectionSpace.authenticationMethod;
    // Protocol and host are lower-cased because the decisions compare them exactly, while URLs
    // ignore case in both.
    facts.protocol = base::asciiLowercase(challenge.protectionSpace.protocol);
    facts.host = base::asciiLowercase(challenge.protectionSpace.host);
    facts.isProxy = challenge.protectionSpace.isProxy;
    facts.previousFailureCount = challenge.previousFailureCount;
    return facts;
}

CRChallengeAnswer decideHostChallenge(const CRChallengeFacts& facts) {
    if (facts.isServerTrust) return CRChallengeAnswer::DefaultHandling;
    if (isLogin(facts.method)) return CRChallengeAnswer::AskUser;
    return CRChallengeAnswer::Reject;
}

CRChallengeAnswer decidePassportChallenge(const CRChallengeFacts& facts, std::string_view linkHost,
                                          bool alreadyFailed) {
    if (facts.isServerTrust) return CRChallengeAnswer::DefaultHandling;
    if (!isLogin(facts.method) || facts.isProxy) return CRChallengeAnswer::Reject;
    if (alreadyFailed || facts.previousFailureCount > 0) return CRChallengeAnswer::Reject;
    std::string link = base::asciiLowercase(std::string(linkHost));
    // An IPv6 host stands in brackets in a URL, so "[::1]" becomes "::1" before the comparison.
    // The size test comes first because front() needs a string that is not empty.
    if (link.size() > 1 && link.front() == '[' && link.back() == ']') link = link.substr(1, link.size() - 2);
    if (link.empty() || facts.host != link) return CRChallengeAnswer::Reject;
    if (facts.protocol != "https" && !(facts.protocol == "http" && isLoopbackHost(facts.host)))
        return CRChallengeAnswer::Reject;
    return CRChallengeAnswer::UseServiceCredential;
}

} // namespace corvane

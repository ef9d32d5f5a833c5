// fuzz-sources: src/eforms/web/CRWebNavigationPolicy.cpp src/eforms/web/CRWebChallengePolicy.cpp
// fuzz-headers: corvane_eforms_web
// Addresses a web page navigates to and the challenges its servers send, as
// the web-page host reads them: scheme, host, file path, loopback, and the
// navigation and passport decisions. Checks that a scheme and a host come out
// in lower case, that a file path never holds NUL, that a navigation from a
// frame never reaches the app or the system, and that the passport form never
// answers another host's or a plain-text challenge.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "eforms/web/CRWebChallengePolicy.h"
#include "eforms/web/CRWebNavigationPolicy.h"

using namespace corvane;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool hasUpperCase(std::string_view text) {
    for (char c : text)
        if (c >= 'A' && c <= 'Z') return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 4096) return 0;
    const unsigned flags = data[0];
    std::string_view url(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string scheme = schemeOfURL(url);
    std::string host = hostOfURL(url);
    std::string path = filePathOfURL(url);
    check(!hasUpperCase(scheme) && !hasUpperCase(host));
    check(path.find('\0') == std::string::npos);
    (void)isLoopbackHost(host);

    web::NavigationAction action;
    action.url = std::string(url);
    action.isMainFrame = flags & 1;
    action.httpMethod = flags & 2 ? "POST" : "GET";
    action.navigationType = static_cast<web::NavigationType>((flags >> 2) % 6);
    auto decision = decideNavigation(navigationFacts(action, flags & 32), "corvane", {"maps"});
    if (!action.isMainFrame) check(decision == CRNavigationDecision::Load || decision == CRNavigationDecision::Refuse);

    CRChallengeFacts facts;
    facts.method = static_cast<web::AuthenticationMethod>((flags >> 6) % 5);
    facts.protocol = scheme;
    facts.host = host;
    facts.previousFailureCount = flags & 1;
    if (decidePassportChallenge(facts, "sso.example.org", false) == CRChallengeAnswer::UseServiceCredential)
        check(host == "sso.example.org" && scheme == "https");
    return 0;
}

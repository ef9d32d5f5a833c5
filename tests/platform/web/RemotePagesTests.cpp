/*
 * Feeds header text to parseAuthenticateHeader() and compares the schemes and parameters it finds,
 * then passes parsed Digest challenges to digestAuthorization() and looks for the expected parts
 * in the header it builds. Malformed input must give fewer or no challenges, and the output for a
 * huge header must stay within fixed limits.
 */
#include <gtest/gtest.h>

#include "web/internal/RemotePages.h"

// What the frames' forwarder reads of a server's login challenge and how it answers a Digest one.

using web::internal::AuthChallengeHeader;
using web::internal::digestAuthorization;
using web::internal::parseAuthenticateHeader;

TEST(RemotePages, ReadsTheChallengesOfAWWWAuthenticateHeader) {
    struct Case {
        std::string header;
        std::vector<std::string> schemes;
        std::string realmOfFirst;
    };
    // Commas separate both parameters and challenges, so the parser must tell them apart. In the
    // row with two realms, nonce=1 still belongs to Digest, while Basic, followed by a space and a
    // parameter, opens a second challenge. A comma inside quotes separates nothing, a parameter
    // before any scheme is dropped, and an unclosed value keeps its opening quote.
    const std::vector<Case> cases = {
        {"Basic realm=\"Crew\"", {"Basic"}, "Crew"},
        {"Digest realm=\"a, b\", qop=\"auth,auth-int\", nonce=\"n\", algorithm=MD5", {"Digest"}, "a, b"},
        {"Negotiate, NTLM", {"Negotiate", "NTLM"}, ""},
        {"Negotiate abc==, Basic realm=x", {"Negotiate", "Basic"}, ""},
        {"Digest realm=\"q\\\"uote\", nonce=1, Basic realm=\"b\"", {"Digest", "Basic"}, "q\"uote"},
        {"", {}, ""},
        {"realm=\"orphan\"", {}, ""},
        {",,, ,", {}, ""},
        {"Basic realm=\"unterminated", {"Basic"}, "\"unterminated"},
    };
    for (const auto& c : cases) {
        auto parsed = parseAuthenticateHeader(c.header);
        std::vector<std::string> schemes;
        for (auto& p : parsed) schemes.push_back(p.scheme);
        EXPECT_EQ(schemes, c.schemes) << c.header;
        if (!parsed.empty()) {
            // at() throws on a missing key, so count() is asked first. A challenge without a
            // realm, such as Negotiate, compares as "".
            auto realm = parsed[0].parameters.count("realm") ? parsed[0].parameters.at("realm") : "";
            EXPECT_EQ(realm, c.realmOfFirst) << c.header;
        }
    }
    // A long header of parameters stays bounded.
    std::string many = "Basic ";
    // Builds "Basic p0=v, X0, p1=v, X1, " and so on. A lone X0 reads as a scheme just as NTLM
    // does, so the text offers thousands of challenges as well as parameters.
    for (int i = 0; i < 10000; ++i) many += "p" + std::to_string(i) + "=v, X" + std::to_string(i) + ", ";
    auto parsed = parseAuthenticateHeader(many);
    EXPECT_LE(parsed.size(), 16u);
    for (auto& p : parsed) EXPECT_LE(p.parameters.size(), 32u);
}

TEST(RemotePages, AnswersADigestChallengeAsRFC2617Computes) {
    auto challenge = parseAuthenticateHeader("Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                                             "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                                             "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    ASSERT_EQ(challenge.size(), 1u);
    // The nonce, the client nonce and the count are all fixed, so the hash can be compared with a
    // known value. The count 1 is written as eight digits, and opaque goes back unchanged. This
    // challenge names no algorithm and is still answered.
    auto header =
        digestAuthorization(challenge[0], {"Mufasa", "Circle Of Life"}, "GET", "/dir/index.html", 1, "0a4f113b");
    EXPECT_NE(header.find("response=\"6629fae49393a05397450978507c4ef1\""), std::string::npos) << header;
    EXPECT_NE(header.find("nc=00000001"), std::string::npos);
    EXPECT_NE(header.find("opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""), std::string::npos);
    // An algorithm it does not know gets no answer rather than a wrong one.
    auto unknown = parseAuthenticateHeader("Digest realm=r, nonce=n, algorithm=SHA-512-256");
    EXPECT_EQ(digestAuthorization(unknown[0], {"u", "p"}, "GET", "/", 1, "c"), "");
    // A user name with a quote cannot end the parameter early.
    auto plain = parseAuthenticateHeader("Digest realm=r, nonce=n");
    // The quote is escaped, so the name a"b is sent as "a\"b".
    EXPECT_NE(digestAuthorization(plain[0], {"a\"b", "p"}, "GET", "/", 1, "c").find("username=\"a\\\"b\""),
              std::string::npos);
}

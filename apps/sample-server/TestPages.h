#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace corvane::sampleserver {

// Pages for the app's web-page host, under "/testpages/":
//  - "basic/signin" and "digest/signin": a Basic or a Digest (MD5, qop
//    "auth") login of the service account, answered 204 once signed in, 401
//    with the challenge otherwise; "basic/page" and "digest/page" answer a
//    page instead of 204.
//  - "panels.html": a page with alert, confirm and prompt behind buttons,
//    showing what each answered.
//  - "long.html": a long text (for search and text size), `longPageParagraphs` paragraphs.
//  - "framed.html": a page that frames "elsewhere/basic/page", which is sent
//    on to the Basic page under the server's other loopback name
//    (localhost for 127.0.0.1 and back): a login asked by another host.
// Every request's Authorization header is recorded by path.
class TestPages {
public:
    void setServiceAccount(std::string user, std::string password);
    // Whether the server speaks TLS (for the addresses it sends pages on to).
    void setTLS(bool tls) { m_tls = tls; }
    // Whether the request was one of these pages (and so answered).
    bool handle(const httplib::Request& req, httplib::Response& res);
    // The Authorization header of every request of `path` ("/testpages/..."), "" when there was none.
    std::vector<std::string> authorizations(const std::string& path) const;
    void clear();

    static constexpr const char* kRealm = "Corvane Test Pages";
    static constexpr int kLongPageParagraphs = 400;

    // The page texts, for tests that load them as files.
    static std::string panelsPage();
    static std::string longPage(int paragraphs = kLongPageParagraphs);

private:
    bool basicSignedIn(const std::string& authorization) const;
    bool digestSignedIn(const std::string& authorization, const std::string& method) const;

    mutable std::mutex m_mutex;
    std::string m_user = "svc";
    std::string m_password = "passport";
    std::string m_nonce;
    bool m_tls = false;
    std::map<std::string, std::vector<std::string>> m_authorizations;
};

} // namespace corvane::sampleserver

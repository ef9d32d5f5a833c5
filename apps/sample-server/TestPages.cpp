/*
 * Records the Authorization header of each request under one path prefix, then answers with a
 * fixed page, a redirect or the outcome of a login check. The login checks work out the header a
 * client with the right password would send and compare it with the one received. One mutex guards
 * the account, the nonce and the recorded headers. It is held for the whole of a request, so the
 * private checks count on it being locked already.
 */
#include "TestPages.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/Base64.h"

namespace corvane::sampleserver {

namespace {

// Turns each digest byte into two lowercase hex digits, high half first: the byte 0x3f becomes
// "3f". The 16 bytes of an MD5 so give 32 characters, the lowercase form that Digest hashes are
// built from and compared in.
std::string md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// The parameters of a Digest header: name="value" or name=value, comma separated.
std::map<std::string, std::string> digestParameters(const std::string& header) {
    std::map<std::string, std::string> out;
    // Everything up to the first space is the scheme name. A header without a space has no
    // parameters and gives an empty map.
    size_t at = header.find(' ');
    if (at == std::string::npos) return out;
    while (at < header.size()) {
        while (at < header.size() && (header[at] == ' ' || header[at] == ',')) ++at;
        auto eq = header.find('=', at);
        if (eq == std::string::npos) break;
        std::string name = header.substr(at, eq - at);
        at = eq + 1;
        std::string value;
        // A quoted value runs to its closing quote, so a comma inside it, as in uri="/a,b", does
        // not end it. Without a closing quote the parsing stops, and the parameters read so far
        // are kept.
        if (at < header.size() && header[at] == '"') {
            auto close = header.find('"', at + 1);
            if (close == std::string::npos) break;
            value = header.substr(at + 1, close - at - 1);
            at = close + 1;
        } else {
            auto comma = header.find(',', at);
            value = header.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            at = comma == std::string::npos ? header.size() : comma;
        }
        // When a name comes twice, the later value wins.
        out[name] = value;
    }
    return out;
}

} // namespace

void TestPages::setServiceAccount(std::string user, std::string password) {
    std::lock_guard lock(m_mutex);
    m_user = std::move(user);
    m_password = std::move(password);
}

// Returns a copy made under the lock, so the caller can read it while requests go on. A path never
// requested gives an empty list, whereas one requested without the header gives a list holding "".
std::vector<std::string> TestPages::authorizations(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    auto it = m_authorizations.find(path);
    return it == m_authorizations.end() ? std::vector<std::string>{} : it->second;
}

// Forgets the recorded headers only. The account and the nonce stay, so a client can go on using
// the Digest challenge it already has.
void TestPages::clear() {
    std::lock_guard lock(m_mutex);
    m_authorizations.clear();
}

// Compares the whole header, scheme name included, with the one built from the account. Call it
// with m_mutex held; locking it again here would deadlock, as std::mutex is not recursive.
bool TestPages::basicSignedIn(const std::string& authorization) const {
    return authorization == "Basic " + base::Base64::encode(m_user + ":" + m_password);
}

// Needs m_mutex held and m_nonce filled, both of which handle sees to. Parameters that the client
// left out read as empty strings, so a missing nonce cannot equal the server's.
bool TestPages::digestSignedIn(const std::string& authorization, const std::string& method) const {
    if (!authorization.starts_with("Digest ")) return false;
    auto p = digestParameters(authorization);
    if (p["username"] != m_user || p["realm"] != kRealm || p["nonce"] != m_nonce) return false;
    std::string ha1 = md5Hex(m_user + ":" + kRealm + ":" + m_password);
    std::string ha2 = md5Hex(method + ":" + p["uri"]);
    // With qop "auth" the client's counter and its own nonce go into the hash; without qop the
    // shorter form of the scheme applies. Both start from the same ha1 (account) and ha2 (method
    // and address).
    std::string expected = p["qop"] == "auth"
                               ? md5Hex(ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2)
                               : md5Hex(ha1 + ":" + p["nonce"] + ":" + ha2);
    return p["response"] == expected;
}

// Returns false only for paths outside the prefix and then leaves the response alone. An unknown
// page under the prefix counts as handled and gets a 404.
bool TestPages::handle(const httplib::Request& req, httplib::Response& res) {
    static const std::string kPrefix = "/testpages/";
    if (!req.path.starts_with(kPrefix)) return false;
    std::string page = req.path.substr(kPrefix.size());
    std::string authorization = req.get_header_value("Authorization");
    std::lock_guard lock(m_mutex);
    // Recorded before the page is chosen, so redirects, refused logins and unknown pages show up
    // in authorizations too.
    m_authorizations[req.path].push_back(authorization);
    if (page == "panels.html") {
        res.set_content(panelsPage(), "text/html; charset=utf-8");
        return true;
    }
    if (page == "long.html") {
        res.set_content(longPage(), "text/html; charset=utf-8");
        return true;
    }
    if (page == "framed.html") {
        // The Basic page of this server shown in a frame from another host name of it.
        res.set_content("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Framed</title></head>"
                        "<body><h1>Framed</h1><iframe title=\"elsewhere\" src=\"elsewhere/basic/page\"></iframe>"
                        "</body></html>",
                        "text/html; charset=utf-8");
        return true;
    }
    if (page.starts_with("elsewhere/")) {
        // The same page of this server under its other loopback name: another host.
        std::string host = req.get_header_value("Host");
        auto colon = host.rfind(':');
        std::string port = colon == std::string::npos ? "" : host.substr(colon);
        std::string other = host.starts_with("localhost") ? "127.0.0.1" : "localhost";
        std::string scheme = m_tls ? "https" : "http";
        res.status = 302;
        res.set_header("Location", scheme + "://" + other + port + kPrefix + page.substr(10));
        return true;
    }
    bool basic = page == "basic/signin" || page == "basic/page";
    bool digest = page == "digest/signin" || page == "digest/page";
    if (!basic && !digest) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return true;
    }
    // Made at the first login request and then kept, so that the answer to one challenge can be
    // checked on a later request. Hashing turns the random bytes into hex digits, which can stand
    // inside the quoted header value.
    if (m_nonce.empty()) {
        unsigned char bytes[16];
        RAND_bytes(bytes, sizeof bytes);
        m_nonce = md5Hex(std::string(reinterpret_cast<char*>(bytes), sizeof bytes));
    }
    bool signedIn = basic ? basicSignedIn(authorization) : digestSignedIn(authorization, req.method);
    // A first request without credentials also ends here: an empty header matches neither scheme,
    // and the challenge tells the client what to send.
    if (!signedIn) {
        res.status = 401;
        res.set_header("WWW-Authenticate", basic ? std::string("Basic realm=\"") + kRealm + "\""
                                                 : std::string("Digest realm=\"") + kRealm +
                                                       "\", qop=\"auth\", nonce=\"" + m_nonce + "\", algorithm=MD5");
        res.set_content("<title>Refused</title><p>Sign-in required</p>", "text/html; charset=utf-8");
        return true;
    }
    if (page.ends_with("/signin")) {
        res.status = 204;
        return true;
    }
    res.set_content("<title>Signed in</title><p>Signed in to the operator service</p>", "text/html; charset=utf-8");
    return true;
}

// Each button writes its result into the "answer" paragraph, for example "confirm true", or
// "prompt null" after a cancel. The text is a raw string, so the markup must not contain a closing
// parenthesis directly followed by a double quote.
std::string TestPages::panelsPage() {
    return R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Panels</title></head>
<body>
<h1>Panels</h1>
<button id="alert" onclick="alert('Fuel order sent'); document.getElementById('answer').textContent = 'alert done';">Alert</button>
<button id="confirm" onclick="document.getElementById('answer').textContent = 'confirm ' + confirm('Send the fuel order?');">Confirm</button>
<button id="prompt" onclick="var v = prompt('Fuel in kg?', '4200'); document.getElementById('answer').textContent = 'prompt ' + (v === null ? 'null' : v);">Prompt</button>
<p id="answer" aria-live="polite">none</p>
</body></html>
)";
}

// Heading and paragraph carry the same running number from 1, which gives a search distinct places
// to find. A count of zero or less leaves just the title heading.
std::string TestPages::longPage(int paragraphs) {
    std::string html =
        "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Long text</title></head><body>"
        "<h1>Operations manual</h1>\n";
    for (int i = 1; i <= paragraphs; ++i)
        html += "<h2>Section " + std::to_string(i) + "</h2><p>Paragraph " + std::to_string(i) +
                ": before each flight the crew checks the fuel, the weather and the NOTAMs. The captain signs the "
                "load sheet; the first officer reads back the clearance. Fuel figures are in kilograms.</p>\n";
    html += "</body></html>\n";
    return html;
}

} // namespace corvane::sampleserver

/*
 * Forwards http and https pages to a web view: each site origin gets a random host under
 * .localhost, and requests to that host are sent on by curl and their answers rewritten for the
 * frame. frameURLFor registers a site and announces a navigation; a request then goes through
 * begin, send, perform on a worker thread, and answered back on the main loop, where challenge may
 * send it once more with a login. The cookie jar, the logins, the site maps and the expected
 * navigation have no lock, so the code that touches them must stay on the main loop.
 */
#include "web/internal/RemotePages.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include <curl/curl.h>
#include <openssl/evp.h>

#include "base/AsciiCase.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/SequenceChecker.h"
#include "base/URL.h"
#include "log/Log.h"
#include "ui/frontend/DocumentRegistry.h"
#include "ui/frontend/FrameRequestHandler.h"
#include "web/ResponseInfo.h"
#include "web/ScriptCall.h"
#include "web/internal/Json.h"
#include "web/internal/PageScripts.h"

namespace web::internal {

namespace {

using Registry = ui::frontend::DocumentRegistry;
using ui::frontend::FrameReply;
using ui::frontend::FrameRequest;

// Sign-ins one request may go through before the forwarder gives the page
// the server's refusal: a handler that keeps answering never loops.
constexpr int kMaxLoginsPerRequest = 3;
// Cookies a site may keep in a view's jar, and the size of each.
constexpr size_t kMaxCookiesPerHost = 64;
// Measured on the whole Set-Cookie value, attributes included.
constexpr size_t kMaxCookieBytes = 4096;
// Headers of the site's answer passed on at most.
constexpr size_t kMaxHeaders = 128;
// The title of the page shown for a site that could not be had.
constexpr const char* kNotLoaded = "The page could not be loaded";

// Key of the sites map, compared by all three parts: http and https on one host, or two ports of
// it, are separate sites with separate labels.
struct Origin {
    std::string scheme; // "http" or "https"
    std::string host;   // lower case; an IPv6 address without brackets
    int port = 0;
    std::string text() const {
        std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
        bool standard = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
        return scheme + "://" + h + (standard ? "" : ":" + std::to_string(port));
    }
    bool operator<(const Origin& o) const { return std::tie(scheme, host, port) < std::tie(o.scheme, o.host, o.port); }
};

// Lower-cases scheme and host and fills in the default port, so that different spellings of one
// address find the same site. None for another scheme, an empty host or a port outside 1 to 65535.
std::optional<Origin> originOf(const base::URL& url) {
    Origin origin;
    origin.scheme = base::asciiLowercase(url.scheme().value_or(""));
    if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
    origin.host = base::asciiLowercase(url.host().value_or(""));
    // The brackets of an IPv6 host come off so that isLoopbackName can compare with a plain "::1".
    if (origin.host.size() > 2 && origin.host.front() == '[' && origin.host.back() == ']')
        origin.host = origin.host.substr(1, origin.host.size() - 2);
    if (origin.host.empty()) return std::nullopt;
    origin.port = url.port().value_or(origin.scheme == "https" ? 443 : 80);
    if (origin.port <= 0 || origin.port > 65535) return std::nullopt;
    return origin;
}

// Path, query and fragment of an absolute address, as written ("/" when none).
std::string pathAndAfter(const std::string& url) {
    auto authority = url.find("://");
    if (authority == std::string::npos) return "/";
    auto rest = url.find_first_of("/?#", authority + 3);
    if (rest == std::string::npos) return "/";
    std::string out = url.substr(rest);
    return out[0] == '/' ? out : "/" + out;
}

// Judges the name as written and resolves nothing. A different name that leads to the loopback
// address is seen by onConnect, once the address is known.
bool isLoopbackName(const std::string& host) {
    return host == "localhost" || host.ends_with(".localhost") || host == "::1" || host.starts_with("127.");
}

// The host is the jar's key and a Domain attribute is not read, so a cookie goes back only to the
// very host that set it.
struct Cookie {
    std::string name, value, path;
    bool secure = false;
};

// One answer of a site, as the transfer read it.
struct Exchange {
    // Asked.
    std::string url, method, body;
    std::vector<std::string> headers;  // "Name: value"
    std::optional<URLCredential> ntlm; // a login curl carries out itself
    // Answered.
    long status = 0;
    // Holds the last answer's headers, since onHeader clears them at each status line.
    HTTPHeaders answerHeaders;
    std::string answerBody;
    size_t headerBytes = 0;
    bool tooLarge = false;
    // Empty when the site answered; answered() looks at this before it reads the status.
    std::string error;
};

// Copied into the worker's task, so a running transfer does not read the options of a view that
// may be gone by then.
struct TransferSettings {
    std::vector<std::uint16_t> ownLoopbackPorts;
    std::string trustAnchorsFile;
    size_t maxBodyBytes = 0, maxHeaderBytes = 0;
    double timeoutSeconds = 0;
};

// curl calls this for each header line, whose bytes are not null-terminated. Returning anything
// but n makes curl fail the transfer, so a line that is merely skipped must still return n.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    exchange.headerBytes += n;
    if (line.starts_with("HTTP/")) {
        // Each answer of a login's handshake starts its headers again.
        exchange.answerHeaders.clear();
        exchange.headerBytes = n;
        return n;
    }
    // Bounds the memory one answer's headers can take while they still arrive;
    // options.maxHeaderBytes is checked later, in answered().
    if (exchange.headerBytes > 4 * 1024 * 1024) return 0;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    auto colon = line.find(':');
    // The blank line that ends the headers has no colon and is skipped here too.
    if (colon == std::string_view::npos || colon == 0) return n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // Collects twice kMaxHeaders, because answered() counts to that limit only after it has
    // dropped headers such as Set-Cookie. Further headers are left out and the transfer goes on.
    if (exchange.answerHeaders.size() < kMaxHeaders * 2)
        exchange.answerHeaders.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return n;
}

// Lives on perform's stack, which lasts long enough because curl_easy_perform blocks until the
// last callback has returned.
struct WriteTarget {
    Exchange* exchange;
    size_t limit;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& target = *static_cast<WriteTarget*>(user);
    size_t n = size * count;
    // curl hands over the body already unpacked, so the limit holds for the decoded size and a
    // small compressed answer cannot grow past it. With a limit of 100 and 90 bytes held, a chunk
    // of 10 is taken and one of 11 ends the transfer. tooLarge tells perform why.
    if (target.exchange->answerBody.size() + n > target.limit) {
        target.exchange->tooLarge = true;
        return 0;
    }
    target.exchange->answerBody.append(data, n);
    return n;
}

// Refuses a connection to one of the app's own services, whatever name led there.
int onConnect(void* user, char* primaryIP, char*, int primaryPort, int) {
    // curl calls this when the connection stands and before the request is sent, so primaryIP is
    // the address really reached, not a name.
    auto& settings = *static_cast<const TransferSettings*>(user);
    std::string ip = primaryIP ? primaryIP : "";
    // "::ffff:127." is the IPv4 loopback range written as IPv6. Loopback alone is no reason to
    // refuse: the port must also be in ownLoopbackPorts, so other local servers can still be
    // shown.
    bool loopback = ip.starts_with("127.") || ip == "::1" || ip.starts_with("::ffff:127.");
    if (loopback && std::find(settings.ownLoopbackPorts.begin(), settings.ownLoopbackPorts.end(),
                              static_cast<std::uint16_t>(primaryPort)) != settings.ownLoopbackPorts.end())
        return CURL_PREREQFUNC_ABORT;
    return CURL_PREREQFUNC_OK;
}

// Runs on a worker thread; blocks until the site answered, failed or the time ran out.
void perform(Exchange& exchange, const TransferSettings& settings) {
    // A new handle for each transfer carries no cookies or logins over from an earlier one; what
    // has to last is kept in Impl. On return either error is set or status holds the site's
    // answer.
    CURL* easy = curl_easy_init();
    if (!easy) {
        exchange.error = base::localized("The app could not start the request");
        return;
    }
    char errorText[CURL_ERROR_SIZE] = {};
    // curl keeps a pointer to this list and does not copy it, so it is freed only after the
    // transfer.
    curl_slist* headers = nullptr;
    for (auto& h : exchange.headers) headers = curl_slist_append(headers, h.c_str());
    curl_easy_setopt(easy, CURLOPT_URL, exchange.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is handed back, not followed, so that answered() can map its target to a frame
    // address and siteFor can refuse it.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for timeouts, which does not go together with running
    // transfers on worker threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // curl decodes compressed bodies itself here. That is why send() drops the page's own
    // Accept-Encoding and answered() drops Content-Encoding and Content-Length.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
    // Seconds become whole milliseconds, 1.5 giving 1500. A result of 0 means no time limit to
    // curl.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeoutSeconds * 1000));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
    WriteTarget target{&exchange, settings.maxBodyBytes};
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &target);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, onConnect);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &settings);
    // The first option checks the certificate's chain, the second that the certificate names the
    // host. Both are needed: a valid chain alone would also accept another site's certificate.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.trustAnchorsFile.empty()) {
        // The anchors handed down beside the system's own folder of them.
        curl_easy_setopt(easy, CURLOPT_CAINFO, settings.trustAnchorsFile.c_str());
        curl_easy_setopt(easy, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    if (exchange.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (exchange.method == "HEAD") {
        // Tells curl that no body follows. With HEAD set as a mere custom method, curl would wait
        // for the body its Content-Length announces.
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
        // The size is given explicitly so that a zero byte in the body does not end it. curl does
        // not copy the bytes, so exchange.body must stay unchanged until the transfer is over.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, exchange.body.data());
    }
    // NTLM signs in a connection over several round trips, so it cannot be sent as one ready
    // header like Basic and Digest; curl runs the whole handshake inside this one transfer.
    if (exchange.ntlm) {
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_NTLM);
        curl_easy_setopt(easy, CURLOPT_USERNAME, exchange.ntlm->user.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, exchange.ntlm->password.c_str());
    }
    CURLcode code = curl_easy_perform(easy);
    if (code == CURLE_OK) {
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &exchange.status);
    } else if (exchange.tooLarge) {
        exchange.error = base::localized("The page is larger than the app takes");
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
        exchange.error = base::localized("The address is one of the app's own services");
    } else if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE) {
        exchange.error = base::localized("The server's certificate is not trusted:") + " " +
                         (errorText[0] ? errorText : curl_easy_strerror(code));
    } else {
        exchange.error = errorText[0] ? errorText : curl_easy_strerror(code);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
}

// Gives lower-case hex, high half of each byte first: byte 0xA5 gives "a5". Digest hashes the hex
// text of its inner digests, not their raw bytes, so the letter case matters. Empty when OpenSSL
// fails.
std::string hexDigest(const EVP_MD* md, const std::string& text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), out, &length, md, nullptr) != 1) return {};
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        hex += digits[out[i] >> 4];
        hex += digits[out[i] & 15];
    }
    return hex;
}

// Makes a quoted string for a header: a quote or backslash gets a backslash before it. Line breaks
// are dropped, since the realm and nonce come from the server and a break would end the
// Authorization line early.
std::string quotedParameter(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\r' || c == '\n') continue;
        out += c;
    }
    return out + "\"";
}

// Fits element text and attributes in double quotes. The single quote stays as it is, so the
// result does not belong in an attribute quoted that way.
std::string htmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// A page the person sees in place of the site's: the texts are the app's
// own (the strings table), a transfer's error text follows them as it came.
FrameReply errorPage(int status, const std::string& titleKey, const std::string& detailKey) {
    std::string title = base::localized(titleKey), detail = base::localized(detailKey);
    FrameReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    // Both texts are escaped after the lookup, because a detail can be curl's error text and hold
    // markup characters.
    reply.body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + htmlText(title) +
                 "</title></head><body><h1>" + htmlText(title) + "</h1><p>" + htmlText(detail) + "</p></body></html>\n";
    return reply;
}

// The document's title, from the start of its markup.
std::string titleOf(const std::string& html) {
    // The search runs on a lower-cased copy of the first 64 KiB, and its offsets are then used on
    // html itself. This relies on the lower-casing keeping the length.
    std::string head = base::asciiLowercase(html.substr(0, std::min<size_t>(html.size(), 64 * 1024)));
    auto open = head.find("<title");
    if (open == std::string::npos) return {};
    auto start = head.find('>', open);
    if (start == std::string::npos) return {};
    auto end = head.find("</title", start);
    if (end == std::string::npos) return {};
    // In "<title>Hi</title>" start is 6 and end is 9, so 9 - 6 - 1 = 2 characters are taken.
    // Entities stay as written.
    std::string title = html.substr(start + 1, std::min<size_t>(end - start - 1, 1024));
    while (!title.empty() && std::isspace(static_cast<unsigned char>(title.back()))) title.pop_back();
    while (!title.empty() && std::isspace(static_cast<unsigned char>(title.front()))) title.erase(0, 1);
    return title;
}

// Puts the tag as near the front as the markup allows, so that it runs before the page's own
// scripts: behind the opening head tag, else html, else the doctype, else before everything. It
// must not go before a doctype, which would switch the browser to quirks mode.
std::string injectScript(const std::string& html, const std::string& tag) {
    std::string lower = base::asciiLowercase(html.substr(0, std::min<size_t>(html.size(), 4096)));
    for (const char* open : {"<head", "<html"}) {
        auto at = lower.find(open);
        if (at == std::string::npos) continue;
        size_t after = at + std::strlen(open);
        // "<head" also begins "<header", so the character after the name must close the tag or be
        // a space; otherwise the next name is tried.
        if (after < lower.size() && lower[after] != '>' && !std::isspace(static_cast<unsigned char>(lower[after])))
            continue;
        auto close = lower.find('>', at);
        if (close == std::string::npos) break;
        return html.substr(0, close + 1) + tag + html.substr(close + 1);
    }
    if (lower.starts_with("<!doctype")) {
        auto close = lower.find('>');
        if (close != std::string::npos) return html.substr(0, close + 1) + tag + html.substr(close + 1);
    }
    return tag + html;
}

// Gives at most 32 digits however many are asked for, since no more are cut from the prefix.
std::string randomHex(size_t digits) {
    // The registry's prefixes carry 32 random hex digits.
    std::string part = Registry::newPrefix(Registry::Scope::Frame).substr(7, 32);
    return part.substr(0, digits);
}

} // namespace

// Works in two passes: the value is split at commas outside quotes, then each item starts a scheme
// or adds a parameter to the last one. So Digest realm="a, b", qop="auth", Basic realm="c" gives
// Digest with the realm "a, b" and the qop "auth", then Basic with the realm "c". Input is bounded
// to 16 KiB, 16 schemes and 32 parameters for each.
std::vector<AuthChallengeHeader> parseAuthenticateHeader(const std::string& value) {
    // Items between commas outside quotes: "Scheme", "Scheme name=value",
    // "Scheme token68" or "name=value" (a further parameter of the last scheme).
    std::vector<std::string> items;
    std::string item;
    bool inQuotes = false;
    size_t n = std::min<size_t>(value.size(), 16 * 1024);
    for (size_t i = 0; i < n; ++i) {
        char c = value[i];
        // An escaped character is taken over together with its backslash, so an escaped quote does
        // not end the quoted text; unquote removes the backslash later.
        if (inQuotes && c == '\\' && i + 1 < n) {
            item += c;
            item += value[++i];
            continue;
        }
        if (c == '"') inQuotes = !inQuotes;
        if (c == ',' && !inQuotes) {
            items.push_back(std::move(item));
            item.clear();
            continue;
        }
        item += c;
    }
    items.push_back(std::move(item));
    auto trim = [](std::string t) {
        // For a text of blanks alone both searches give npos: this line erases all of it, and npos
        // + 1 wraps to 0 in the next, so the result is empty.
        t.erase(0, t.find_first_not_of(" \t"));
        t.erase(t.find_last_not_of(" \t") + 1);
        return t;
    };
    auto unquote = [](const std::string& t) {
        if (t.size() < 2 || t.front() != '"' || t.back() != '"') return t;
        std::string out;
        for (size_t i = 1; i + 1 < t.size(); ++i) {
            // The bound keeps a backslash that stands right before the closing quote from skipping
            // onto that quote.
            if (t[i] == '\\' && i + 2 < t.size()) ++i;
            out += t[i];
        }
        return out;
    };
    std::vector<AuthChallengeHeader> out;
    auto addParameter = [&](const std::string& text) {
        auto eq = text.find('=');
        // A parameter that comes before any scheme belongs to nothing and is dropped. For a
        // repeated name the last value stays.
        if (eq == std::string::npos || out.empty() || out.back().parameters.size() >= 32) return;
        std::string name = base::asciiLowercase(trim(text.substr(0, eq)));
        std::string parameter = trim(text.substr(eq + 1));
        // A token68 ends in "=" signs and has no name before them.
        if (name.empty()) return;
        out.back().parameters[name] = unquote(parameter);
    };
    for (auto& raw : items) {
        std::string text = trim(raw);
        if (text.empty()) continue;
        auto space = text.find_first_of(" \t");
        // An "=" before the first blank marks a lone parameter: qop="auth" goes to the last
        // scheme, while Digest realm="x" has its blank first and starts a new one.
        auto eq = text.find('=');
        if (eq != std::string::npos && (space == std::string::npos || eq < space)) {
            addParameter(text);
            continue;
        }
        if (out.size() >= 16) break;
        out.push_back({text.substr(0, space), {}});
        if (space != std::string::npos) {
            std::string rest = trim(text.substr(space));
            // Tells a parameter from a token68: something other than "=" must follow the first
            // "=". realm="x" passes; "abc==" does not and is left out, leaving the scheme without
            // parameters.
            if (rest.find('=') != std::string::npos && rest.find('=') + 1 < rest.size() &&
                rest.find_first_not_of('=', rest.find('=')) != std::string::npos)
                addParameter(rest);
        }
    }
    return out;
}

// Builds the Authorization value of HTTP Digest. `uri` has to be the path and query as they are
// sent, and `method` the request's own, because the server hashes both again and compares. A
// missing algorithm means MD5; one other than MD5 or SHA-256, in any letter case, gives an empty
// result.
std::string digestAuthorization(const AuthChallengeHeader& challenge, const URLCredential& credential,
                                const std::string& method, const std::string& uri, unsigned nonceCount,
                                const std::string& clientNonce) {
    auto param = [&](const char* name) {
        auto it = challenge.parameters.find(name);
        return it == challenge.parameters.end() ? std::string() : it->second;
    };
    std::string algorithm = param("algorithm");
    std::string upper = base::asciiUppercase(algorithm);
    const EVP_MD* md = upper == "SHA-256" ? EVP_sha256() : EVP_md5();
    if (!algorithm.empty() && upper != "MD5" && upper != "SHA-256") return {};
    std::string realm = param("realm"), nonce = param("nonce"), opaque = param("opaque");
    bool qopAuth = false;
    // qop is a list such as "auth,auth-int". Only "auth" is taken up, since auth-int would also
    // need a hash of the body. Without it the response uses the older formula, which has no count
    // and no client nonce.
    for (auto& q : [&] {
             std::vector<std::string> list;
             std::string qop = param("qop");
             size_t start = 0;
             while (start <= qop.size()) {
                 auto comma = qop.find(',', start);
                 std::string item = qop.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                 item.erase(0, item.find_first_not_of(' '));
                 item.erase(item.find_last_not_of(' ') + 1);
                 list.push_back(item);
                 if (comma == std::string::npos) break;
                 start = comma + 1;
             }
             return list;
         }())
        if (base::asciiLowercase(q) == "auth") qopAuth = true;
    std::string ha1 = hexDigest(md, credential.user + ":" + realm + ":" + credential.password);
    std::string ha2 = hexDigest(md, method + ":" + uri);
    char nc[9];
    // Eight hex digits and the ending zero fill nc exactly; a count of 10 gives "0000000a". The
    // same text must stand in the hash and in the header.
    std::snprintf(nc, sizeof nc, "%08x", nonceCount);
    std::string response = qopAuth ? hexDigest(md, ha1 + ":" + nonce + ":" + nc + ":" + clientNonce + ":auth:" + ha2)
                                   : hexDigest(md, ha1 + ":" + nonce + ":" + ha2);
    std::string header = "Digest username=" + quotedParameter(credential.user) + ", realm=" + quotedParameter(realm) +
                         ", nonce=" + quotedParameter(nonce) + ", uri=" + quotedParameter(uri) +
                         ", response=" + quotedParameter(response);
    // The algorithm goes back in the server's own spelling, and, like qop and nc below, without
    // quotes.
    if (!algorithm.empty()) header += ", algorithm=" + algorithm;
    if (!opaque.empty()) header += ", opaque=" + quotedParameter(opaque);
    if (qopAuth) header += ", qop=auth, nc=" + std::string(nc) + ", cnonce=" + quotedParameter(clientNonce);
    return header;
}

// ---- the forwarder

struct RemotePages::Impl {
    // One site of the view, at a host of its own on the frame port.
    class Site : public ui::frontend::FrameRequestHandler {
    public:
        Site(std::weak_ptr<RemotePages> owner, Origin origin, std::string label, base::RunLoop& loop)
            : owner(std::move(owner)), origin(std::move(origin)), label(std::move(label)), loop(loop) {}
        void handleFrameRequest(FrameRequest request, std::function<void(FrameReply)> reply) override {
            // Decisions are the view's, on the main loop.
            loop.post([owner = owner, label = label, request = std::move(request), reply = std::move(reply)]() mutable {
                // A view that closed before this task ran still gets its request answered, so the
                // frame is not left waiting.
                auto self = owner.lock();
                if (!self) return reply(errorPage(502, "Not available", "The web view closed."));
                self->m_impl->begin(label, std::move(request), std::move(reply));
            });
        }
        // Weak, because the view's Impl owns its sites: a strong pointer would make a ring that
        // keeps the view alive for good.
        std::weak_ptr<RemotePages> owner;
        Origin origin;
        std::string label;
        // Held by reference, so the run loop must outlive the sites and their requests.
        base::RunLoop& loop;
    };

    // What one request of the frame goes through.
    struct Pending {
        // Shared by the worker's task, the client's login callback and each new try, so the
        // request lives until the last of them lets go.
        std::string label;
        FrameRequest request;
        std::function<void(FrameReply)> reply;
        std::string siteURL;
        bool navigation = false;
        bool mainFrame = false;
        // Counts the tries with a remembered login as well as those the client was asked for.
        int logins = 0;
        // The login sent with the latest try, and for which space.
        std::optional<std::string> authorization;
        std::optional<URLCredential> ntlm;
        // With the credential below, lets challenge() see that a new 401 refuses the login just
        // sent for the same space.
        std::string spaceKey;
        std::optional<URLCredential> credential;
    };

    std::shared_ptr<Registry> documents;
    RemotePageOptions options;
    base::RunLoop& loop;
    std::weak_ptr<RemotePageClient> client;
    std::weak_ptr<RemotePages> self;
    // This map and labels are filled together by siteFor and lose no entry while the view lives.
    // So labels.at() finds the label of a pending request, and references to its Origin stay
    // valid, as std::map does not move its entries.
    std::map<Origin, std::shared_ptr<Site>> sites;
    std::map<std::string, Origin> labels;
    // Where the panels of the sites' documents are asked, and their script.
    std::string nonce = randomHex(32);
    std::map<std::string, std::vector<Cookie>> jar; // by host
    // Logins that worked, by protection space: sent again when it asks again.
    std::map<std::string, std::pair<AuthChallengeHeader, URLCredential>> logins;
    unsigned digestCount = 0;
    base::SequenceChecker sequence{"web::internal::RemotePages"};
    // The next navigation of the view's own frame, as the frame will ask it.
    std::string expectedLabel, expectedTarget;

    Impl(std::shared_ptr<Registry> documents, RemotePageOptions options, base::RunLoop& loop,
         std::weak_ptr<RemotePageClient> client)
        : documents(std::move(documents)), options(std::move(options)), loop(loop), client(std::move(client)) {}

    ~Impl() {
        // Takes the hosts back out of the registry, which would otherwise go on listing sites of a
        // view that is gone.
        for (auto& [label, origin] : labels) documents->removeHost(label);
    }

    // These two paths are answered by the forwarder on the site's own host. The random part keeps
    // them from hiding a path of the site.
    std::string panelsPath() const { return "/__corvane-" + nonce + "/panels.js"; }
    std::string panelPath() const { return "/__corvane-" + nonce + "/panel"; }
    // A host for each label gives each site a browser origin of its own, which keeps their
    // documents and storage apart. siteURLForFrameAddress takes this exact form apart again, so
    // the two must change together.
    std::string frameOrigin(const std::string& label) const {
        return "http://" + label + ".localhost:" + std::to_string(options.framePort);
    }

    // Finds the origin's label or makes and publishes a new site. First addresses and redirect
    // targets both come through here, so this is where a target is refused before any request to
    // it exists.
    base::Result<std::string> siteFor(const Origin& origin) {
        // Names under .localhost are the form of the forwarder's own frame hosts, so forwarding to
        // one could lead a request back into the app. "localhost." with its final dot is named
        // because isLoopbackName does not match it.
        if (origin.host.ends_with(".localhost") || origin.host == "localhost.")
            return webError(kWebErrorAccessDenied, "The app does not forward to " + origin.host);
        if (isLoopbackName(origin.host) &&
            std::find(options.ownLoopbackPorts.begin(), options.ownLoopbackPorts.end(),
                      static_cast<std::uint16_t>(origin.port)) != options.ownLoopbackPorts.end())
            return webError(kWebErrorAccessDenied, "The address is one of the app's own services");
        if (auto it = sites.find(origin); it != sites.end()) return it->second->label;
        std::string label = randomHex(32);
        auto site = std::make_shared<Site>(self, origin, label, loop);
        sites[origin] = site;
        // Entered before the host is published, since begin() answers 404 for a label it does not
        // find.
        labels[label] = origin;
        documents->publishHost(label, site);
        return label;
    }

    // A frame-origin address for a site's address; none for what is not forwarded.
    std::optional<std::string> frameURL(const std::string& url, std::string* label = nullptr,
                                        std::string* target = nullptr) {
        auto parsed = base::URL::fromString(url);
        if (!parsed) return std::nullopt;
        auto origin = originOf(*parsed);
        if (!origin) return std::nullopt;
        auto site = siteFor(*origin);
        if (!site) return std::nullopt;
        std::string rest = pathAndAfter(parsed->absoluteString());
        // A browser does not send the fragment with a request, so the target that begin() compares
        // must lack it, while the returned address keeps it: "/a?b#c" gives the target "/a?b".
        std::string withoutFragment = rest.substr(0, rest.find('#'));
        if (label) *label = *site;
        if (target) *target = withoutFragment;
        return frameOrigin(*site) + rest;
    }

    // Gives the first header of that name in any letter case; a missing header and an empty one
    // look the same to the caller.
    static std::string header(const FrameRequest& request, std::string_view name) {
        for (auto& [n, v] : request.headers)
            if (base::asciiEqualsIgnoringCase(n, name)) return v;
        return {};
    }

    void begin(const std::string& label, FrameRequest request, std::function<void(FrameReply)> reply) {
        sequence.check();
        auto site = labels.find(label);
        if (site == labels.end()) return reply(errorPage(404, "Not found", "This page is no longer forwarded."));
        const Origin& origin = site->second;
        std::string target = request.target.empty() || request.target[0] != '/' ? "/" + request.target : request.target;
        // The forwarder's own two paths are answered before anything is sent, so the site does not
        // see them.
        if (target == panelsPath()) {
            std::string endpoint = panelPath();
            FrameReply script;
            script.headers = {{"Content-Type", "text/javascript; charset=utf-8"}};
            script.body = std::string(scripts::panels()) + "(" + ScriptCall::stringLiteral(endpoint) + ");\n";
            return reply(std::move(script));
        }
        if (target == panelPath()) return answerPanel(label, origin, request, std::move(reply));
        static const char* methods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"};
        if (std::none_of(std::begin(methods), std::end(methods), [&](const char* m) { return request.method == m; }))
            return reply(errorPage(405, "Not allowed", "The app does not forward this method."));
        auto pending = std::make_shared<Pending>();
        pending->label = label;
        pending->siteURL = origin.text() + target;
        std::string mode = base::asciiLowercase(header(request, "Sec-Fetch-Mode"));
        pending->navigation = mode == "navigate";
        // A frame nested in the page navigates too, so the mode alone is not enough: the request
        // must also match the address announced by frameURLFor or by the last redirect.
        pending->mainFrame = pending->navigation && label == expectedLabel && target == expectedTarget;
        // The match counts once, so that a nested frame which later asks for the same address is
        // not taken for the view's own.
        if (pending->mainFrame) expectedLabel.clear();
        pending->request = std::move(request);
        pending->reply = std::move(reply);
        // A space that signed in before is signed in again at once.
        send(pending);
    }

    // The jar goes by host, so ports of one host share their cookies, as in browsers. A secure
    // cookie is left out of an http request.
    std::string cookieHeader(const Origin& origin, const std::string& path) const {
        auto it = jar.find(origin.host);
        if (it == jar.end()) return {};
        std::string out;
        for (auto& c : it->second) {
            if (c.secure && origin.scheme != "https") continue;
            if (!path.starts_with(c.path)) continue;
            if (!out.empty()) out += "; ";
            out += c.name + "=" + c.value;
        }
        return out;
    }

    // Takes one Set-Cookie value into the jar, the only place it goes: answered() does not pass
    // the header on to the frame.
    void keepCookie(const Origin& origin, const std::string& setCookie) {
        if (setCookie.size() > kMaxCookieBytes) return;
        Cookie cookie;
        cookie.path = "/";
        bool remove = false;
        size_t start = 0;
        bool first = true;
        while (start <= setCookie.size()) {
            auto semi = setCookie.find(';', start);
            std::string part = setCookie.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
            // After the last part the start lies one past the end, which stops the loop.
            start = semi == std::string::npos ? setCookie.size() + 1 : semi + 1;
            part.erase(0, part.find_first_not_of(" \t"));
            part.erase(part.find_last_not_of(" \t") + 1);
            auto eq = part.find('=');
            // Only the first "=" splits, so "a=b=c" has the name "a" and the value "b=c".
            std::string name = part.substr(0, eq), value = eq == std::string::npos ? "" : part.substr(eq + 1);
            // The first part is the cookie itself and later ones are attributes. Without a name or
            // an "=" the whole value is ignored.
            if (first) {
                first = false;
                if (name.empty() || eq == std::string::npos) return;
                cookie.name = name;
                cookie.value = value;
                continue;
            }
            std::string key = base::asciiLowercase(name);
            if (key == "path" && value.starts_with("/"))
                cookie.path = value;
            else if (key == "secure")
                cookie.secure = true;
            else if (key == "max-age")
                remove = !value.empty() && (value[0] == '-' || value == "0");
            else if (key == "expires" && value.find("1970") != std::string::npos)
                remove = true;
        }
        auto& cookies = jar[origin.host];
        // A cookie of the same name and path is replaced, so the old one goes first. For a site
        // that deletes its cookie this is all there is to do.
        std::erase_if(cookies, [&](const Cookie& c) { return c.name == cookie.name && c.path == cookie.path; });
        if (remove) return;
        // A newly set cookie goes to the back, so the front one is the one set longest ago.
        if (cookies.size() >= kMaxCookiesPerHost) cookies.erase(cookies.begin());
        cookies.push_back(std::move(cookie));
    }

    // Makes one try of the request. challenge() may call for another, so each try builds a new
    // Exchange and copies from pending->request without moving anything out of it.
    void send(const std::shared_ptr<Pending>& pending) {
        const Origin& origin = labels.at(pending->label);
        auto exchange = std::make_shared<Exchange>();
        exchange->url = pending->siteURL;
        exchange->method = pending->request.method;
        exchange->body = pending->request.body;
        std::string path = pending->siteURL.substr(origin.text().size());
        std::string ownOrigin = frameOrigin(pending->label);
        for (auto& [name, value] : pending->request.headers) {
            // Cookies come from the view's jar instead, the connection headers describe only the
            // frame's own connection, and curl sets length and encoding for what it sends. Referer
            // and the sec-fetch headers speak of the forwarder's address and not of the site.
            std::string key = base::asciiLowercase(name);
            if (key == "cookie" || key == "connection" || key == "keep-alive" || key == "upgrade" || key == "te" ||
                key == "accept-encoding" || key == "content-length" || key == "transfer-encoding" ||
                key == "proxy-authorization" || key == "proxy-connection" || key == "expect" || key == "referer" ||
                key.starts_with("sec-fetch-"))
                continue;
            // The login the forwarder sends replaces one of the page's own.
            if (key == "authorization" && (pending->authorization || pending->ntlm)) continue;
            if (key == "origin") {
                // The frame's origin is the forwarder's; the site knows only itself.
                if (value == ownOrigin) exchange->headers.push_back("Origin: " + origin.text());
                continue;
            }
            exchange->headers.push_back(name + ": " + value);
        }
        // No header of curl's own that the page did not send.
        exchange->headers.push_back("Expect:");
        if (std::string cookies = cookieHeader(origin, path); !cookies.empty())
            exchange->headers.push_back("Cookie: " + cookies);
        if (pending->authorization) exchange->headers.push_back("Authorization: " + *pending->authorization);
        exchange->ntlm = pending->ntlm;

        TransferSettings settings{options.ownLoopbackPorts, options.trustAnchorsFile, options.maxBodyBytes,
                                  options.maxHeaderBytes, options.timeoutSeconds};
        // The worker holds the view weakly, so a slow transfer does not keep a closed view alive.
        std::weak_ptr<RemotePages> weak = self;
        // Taken as a plain pointer, because the member would be reached through an Impl that may
        // be gone when the transfer ends.
        base::RunLoop* mainLoop = &loop;
        base::DispatchQueue::global().async([exchange, settings, weak, pending, mainLoop] {
            perform(*exchange, settings);
            mainLoop->post([exchange, weak, pending] {
                auto owner = weak.lock();
                if (!owner) return pending->reply(errorPage(502, "Not available", "The web view closed."));
                owner->m_impl->answered(pending, *exchange);
            });
        });
    }

    // Takes a transfer's result in a fixed order: failure, header size, cookies, login, headers
    // and redirect, then the policy for a navigation. challenge() may call it a second time with
    // the same exchange, after raising the login count so that the 401 is passed on.
    void answered(const std::shared_ptr<Pending>& pending, Exchange& exchange) {
        sequence.check();
        const Origin& origin = labels.at(pending->label);
        if (!exchange.error.empty()) {
            LOG_INFO("[web] a page of %@ could not be had: %@", origin.host, exchange.error);
            if (pending->mainFrame) notifyArrived(pending->siteURL, base::localized(kNotLoaded), exchange.error);
            return pending->reply(errorPage(502, kNotLoaded, exchange.error));
        }
        size_t headerBytes = 0;
        // The 4 stands for the ": " and the line end of each header.
        for (auto& [n, v] : exchange.answerHeaders) headerBytes += n.size() + v.size() + 4;
        if (headerBytes > options.maxHeaderBytes) {
            if (pending->mainFrame) notifyArrived(pending->siteURL, {}, "The server's answer is too large");
            return pending->reply(
                errorPage(502, "The page could not be loaded", "The server's headers are too large."));
        }
        int status = static_cast<int>(exchange.status);
        // Kept before the login is looked at, because a site may set a cookie with its 401 and
        // expect it back; the next send() then finds it in the jar.
        for (auto& [n, v] : exchange.answerHeaders)
            if (base::asciiEqualsIgnoringCase(n, "Set-Cookie")) keepCookie(origin, v);

        if (status == 401 && pending->logins < kMaxLoginsPerRequest) {
            // True means challenge() has taken over the reply and may have moved the exchange
            // away, so nothing below may touch either.
            if (challenge(pending, exchange)) return;
        }
        // Only an answer other than 401 shows that the login was accepted; from then on the space
        // gets it without asking.
        if (pending->credential && status != 401) logins[pending->spaceKey].second = *pending->credential;

        // Redirects stay with the forwarder when they lead to a site it may forward to.
        HTTPHeaders headers;
        for (auto& [n, v] : exchange.answerHeaders) {
            // Dropped are headers that would act on the frame's browser or its .localhost host,
            // such as a login request, transport security or another service address, and those
            // that describe the body as it was sent. The body is unpacked by now and may still
            // grow by a script.
            std::string key = base::asciiLowercase(n);
            if (key == "set-cookie" || key == "www-authenticate" || key == "proxy-authenticate" ||
                key == "strict-transport-security" || key == "alt-svc" || key == "content-length" ||
                key == "transfer-encoding" || key == "content-encoding" || key == "connection" || key == "keep-alive" ||
                key == "clear-site-data" || key == "public-key-pins")
                continue;
            if (key == "location") {
                // A relative Location is resolved against the site's address first and then mapped
                // to a frame address, which may register a new site. What cannot be mapped ends in
                // an error page, so the frame does not leave the forwarder.
                auto from = base::URL::fromString(pending->siteURL);
                auto next = from ? base::URL::fromString(v, *from) : std::nullopt;
                std::string label, target;
                auto mapped = next ? frameURL(next->absoluteString(), &label, &target) : std::nullopt;
                if (!mapped) {
                    if (pending->mainFrame)
                        notifyArrived(pending->siteURL, {}, "The page led to an address the app does not open");
                    return pending->reply(errorPage(502, "The page could not be loaded",
                                                    "The server sent the page to an address the app does not open."));
                }
                // The browser follows the redirect with a new request, which begin() must again
                // recognise as the view's own navigation.
                if (pending->mainFrame) {
                    expectedLabel = label;
                    expectedTarget = target;
                }
                headers.emplace_back("Location", *mapped);
                continue;
            }
            headers.emplace_back(n, v);
            if (headers.size() >= kMaxHeaders) break;
        }
        // A 3xx answer without a Location leads nowhere, so it is treated like a page.
        bool redirect = status >= 300 && status < 400 && !headerValue(exchange.answerHeaders, "Location").empty();
        FrameReply reply;
        reply.status = status;
        reply.body = std::move(exchange.answerBody);
        // The policy is asked about the answer that ends a chain of redirects; each step before it
        // passes by. Requests that are no navigation skip this too, and their bodies stay as the
        // site sent them.
        if (pending->navigation && !redirect) {
            auto response =
                makeNavigationResponse(pending->siteURL, status, exchange.answerHeaders, pending->mainFrame);
            auto owner = client.lock();
            auto policy = owner ? owner->remotePageResponse(response) : NavigationResponsePolicy::Allow;
            if (policy != NavigationResponsePolicy::Allow) {
                if (policy == NavigationResponsePolicy::Download && owner)
                    owner->remotePageDownload(DownloadedResponse{
                        response.url, response.mimeType, response.suggestedFilename, base::dataFromString(reply.body)});
                if (pending->mainFrame)
                    notifyArrived(pending->siteURL, {},
                                  policy == NavigationResponsePolicy::Download
                                      ? "The response was saved, not shown"
                                      : "The response policy refused the page");
                // A navigation answered 204 leaves the frame as it was.
                FrameReply none;
                none.status = 204;
                return pending->reply(std::move(none));
            }
            std::string mime = response.mimeType;
            if (mime == "text/html" || mime == "application/xhtml+xml") {
                // The title is read before the script goes in. The script's address has no host,
                // so it resolves to the document's own frame host.
                if (pending->mainFrame) notifyArrived(pending->siteURL, titleOf(reply.body), {});
                reply.body = injectScript(reply.body, "<script src=\"" + panelsPath() + "\"></script>");
            } else if (pending->mainFrame) {
                notifyArrived(pending->siteURL, {}, {});
            }
        }
        reply.headers = std::move(headers);
        pending->reply(std::move(reply));
    }

    void notifyArrived(const std::string& url, const std::string& title, const std::string& error) {
        if (auto owner = client.lock()) owner->remotePageArrived(url, title, error);
    }

    // Asks the view for a login the site wants; true when the request goes on.
    bool challenge(const std::shared_ptr<Pending>& pending, Exchange& exchange) {
        // Picks one scheme from the answer's headers, tries a remembered login, and otherwise asks
        // the client. Each return of false comes before the exchange is moved, so the caller can
        // still show the 401.
        const Origin& origin = labels.at(pending->label);
        std::optional<AuthChallengeHeader> chosen;
        AuthenticationMethod method = AuthenticationMethod::Other;
        for (auto& [n, v] : exchange.answerHeaders) {
            if (!base::asciiEqualsIgnoringCase(n, "WWW-Authenticate")) continue;
            for (auto& c : parseAuthenticateHeader(v)) {
                auto m = authenticationMethodFromScheme(c.scheme);
                // Digest before Basic, as browsers choose.
                auto rank = [](AuthenticationMethod a) {
                    return a == AuthenticationMethod::HTTPDigest  ? 3
                           : a == AuthenticationMethod::NTLM      ? 2
                           : a == AuthenticationMethod::HTTPBasic ? 1
                                                                  : 0;
                };
                // Being strictly greater keeps the first of two equal schemes, and a scheme of
                // rank 0 is not chosen at all.
                if (rank(m) > rank(method)) {
                    method = m;
                    chosen = c;
                }
            }
        }
        if (!chosen) return false;
        std::string realm = chosen->parameters.count("realm") ? chosen->parameters.at("realm") : "";
        // Origin and realm together, so a login given for one realm or site is not sent to
        // another.
        std::string spaceKey = origin.text() + " " + realm;
        bool failedBefore = pending->credential.has_value() && pending->spaceKey == spaceKey;
        // A login that worked for the space is sent again without asking.
        if (!failedBefore) {
            // The remembered login is used only as a request's first try; after that the client is
            // asked.
            if (auto known = logins.find(spaceKey); known != logins.end() && pending->logins == 0) {
                ++pending->logins;
                useCredential(pending, *chosen, method, spaceKey, known->second.second);
                send(pending);
                return true;
            }
        } else {
            // The site has just refused this login, so later requests must not send it again.
            logins.erase(spaceKey);
        }
        auto owner = client.lock();
        if (!owner) return false;
        AuthenticationChallenge asked;
        asked.protectionSpace = protectionSpaceFor(origin.text(), realm, method, false);
        asked.url = pending->siteURL;
        // Read before the count goes up: when the first login asked for is refused, the second
        // question reports 1.
        asked.previousFailureCount = failedBefore ? pending->logins : 0;
        ++pending->logins;
        std::weak_ptr<RemotePages> weak = self;
        // The client may answer long after the caller's exchange is gone, so the 401 is moved into
        // shared memory for the case that it has to be shown after all.
        auto exchangeCopy = std::make_shared<Exchange>(std::move(exchange));
        auto answered = std::make_shared<bool>(false);
        owner->remotePageChallenge(
            asked, [weak, pending, chosen = *chosen, method, spaceKey, exchangeCopy,
                    answered](AuthenticationChallengeDisposition disposition, std::optional<URLCredential> credential) {
                // A second call of the completion does nothing, since the request can be replied
                // to only once.
                if (std::exchange(*answered, true)) return;
                auto self = weak.lock();
                if (!self) return pending->reply(errorPage(502, "Not available", "The web view closed."));
                auto& impl = *self->m_impl;
                // UseCredential without a credential falls through to the end and is treated like
                // going on without a login.
                if (disposition == AuthenticationChallengeDisposition::UseCredential && credential) {
                    impl.useCredential(pending, chosen, method, spaceKey, *credential);
                    impl.send(pending);
                    return;
                }
                if (disposition == AuthenticationChallengeDisposition::CancelAuthenticationChallenge) {
                    if (pending->mainFrame) impl.notifyArrived(pending->siteURL, {}, "The sign-in was cancelled");
                    return pending->reply(errorPage(401, "Not signed in", "The sign-in was cancelled."));
                }
                // Goes on without a login: the page shows the server's refusal.
                pending->logins = kMaxLoginsPerRequest;
                impl.answered(pending, *exchangeCopy);
            });
        return true;
    }

    void useCredential(const std::shared_ptr<Pending>& pending, const AuthChallengeHeader& chosen,
                       AuthenticationMethod method, const std::string& spaceKey, const URLCredential& credential) {
        pending->spaceKey = spaceKey;
        pending->credential = credential;
        // Both forms are cleared first, because a new try may use another scheme than the last and
        // must not carry two logins.
        pending->authorization.reset();
        pending->ntlm.reset();
        const Origin& origin = labels.at(pending->label);
        logins[spaceKey].first = chosen;
        if (method == AuthenticationMethod::HTTPBasic) {
            pending->authorization = "Basic " + base64(credential.user + ":" + credential.password);
        } else if (method == AuthenticationMethod::HTTPDigest) {
            // What is left of siteURL behind the origin is the path and query that curl sends,
            // which is what the digest has to cover.
            std::string uri = pending->siteURL.substr(origin.text().size());
            pending->authorization =
                digestAuthorization(chosen, credential, pending->request.method, uri, ++digestCount, randomHex(16));
        } else {
            // challenge() chooses only Digest, NTLM or Basic, so this branch is NTLM.
            pending->ntlm = credential;
        }
    }

    static std::string base64(const std::string& text) {
        // EVP_EncodeBlock writes 4 characters for each 3 bytes begun, and a zero at the end. For 5
        // bytes the buffer is 4 * 2 + 1 = 9, and the resize below cuts it to the 8 that count.
        std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
        int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        out.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return out;
    }

    void answerPanel(const std::string& label, const Origin& origin, const FrameRequest& request,
                     std::function<void(FrameReply)> reply) {
        // Only a document of the site's own host here asks: another page
        // cannot make this one's host ask the person.
        if (request.method != "POST" || header(request, "Origin") != frameOrigin(label))
            return reply(errorPage(403, "Refused", "Not a question of this page."));
        auto owner = client.lock();
        if (!owner) return reply(errorPage(502, "Not available", "The web view closed."));
        // The question is handed on under the site's own origin, not the .localhost address it
        // came from.
        askPanel(*owner, request.body, FrameInfo{false, origin.text() + "/", origin.text()}, std::move(reply));
    }

    // Reads a panel question and hands it to `client`; the answer goes back as JSON.
    static void askPanel(RemotePageClient& client, const std::string& body, FrameInfo frame,
                         std::function<void(FrameReply)> reply) {
        // The body is written by a page, so its shape is checked before a value is read. A kind
        // other than "confirm" or "prompt" becomes an alert, and the texts are cut at 64 KiB.
        auto json = parseJson(body);
        if (!json || !json->is_object()) return reply(errorPage(400, "Refused", "Not a question."));
        const Json& kind = member(*json, "kind");
        const Json& message = member(*json, "message");
        const Json& defaultText = member(*json, "defaultText");
        if (!kind.is_string() || !message.is_string()) return reply(errorPage(400, "Refused", "Not a question."));
        JavaScriptPanel panel;
        std::string k = kind.get<std::string>();
        panel.kind = k == "confirm"  ? JavaScriptPanelKind::Confirm
                     : k == "prompt" ? JavaScriptPanelKind::Prompt
                                     : JavaScriptPanelKind::Alert;
        panel.message = message.get<std::string>().substr(0, 64 * 1024);
        if (panel.kind == JavaScriptPanelKind::Prompt && defaultText.is_string())
            panel.defaultText = defaultText.get<std::string>().substr(0, 64 * 1024);
        panel.frame = std::move(frame);
        // A completion dropped without a call answers Cancel.
        struct Once {
            std::function<void(FrameReply)> reply;
            void answer(bool accepted, std::optional<std::string> text) {
                if (!reply) return;
                Json out{{"accepted", accepted}};
                if (text) out["text"] = *text;
                FrameReply r;
                r.headers = {{"Content-Type", "application/json"}};
                // Text that is not valid UTF-8 gets replacement characters; the library's default
                // would throw here.
                r.body = out.dump(-1, ' ', false, Json::error_handler_t::replace);
                // The reply is emptied before it is called, so a second answer, or the one from
                // the destructor, finds nothing left to do.
                std::exchange(reply, nullptr)(std::move(r));
            }
            ~Once() { answer(false, std::nullopt); }
        };
        // Made in place: a copy's end would answer too.
        auto once = std::make_shared<Once>();
        once->reply = std::move(reply);
        client.remotePagePanel(
            panel, [once](bool accepted, std::optional<std::string> text) { once->answer(accepted, std::move(text)); });
    }
};

std::shared_ptr<RemotePages> RemotePages::make(std::shared_ptr<Registry> documents, RemotePageOptions options,
                                               base::RunLoop& loop, std::weak_ptr<RemotePageClient> client) {
    std::shared_ptr<RemotePages> pages(
        new RemotePages(std::make_unique<Impl>(std::move(documents), std::move(options), loop, std::move(client))));
    // Can be set only once the shared pointer exists, and has to be set before siteFor runs,
    // because each Site copies it to find its way back to the view.
    pages->m_impl->self = pages;
    return pages;
}

RemotePages::RemotePages(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defined here, where Impl is a complete type, as the unique_ptr needs that to delete it.
RemotePages::~RemotePages() = default;

std::optional<std::string> RemotePages::siteURLForFrameAddress(const std::string& frameOrigin,
                                                               const std::string& frameURL) const {
    m_impl->sequence.check();
    const std::string suffix = ".localhost:" + std::to_string(m_impl->options.framePort);
    constexpr std::string_view scheme = "http://";
    // The size test makes sure at least one character is left for the label and that prefix and
    // suffix do not overlap.
    if (!frameOrigin.starts_with(scheme) || !frameOrigin.ends_with(suffix) ||
        frameOrigin.size() <= scheme.size() + suffix.size())
        return std::nullopt;
    std::string label = frameOrigin.substr(scheme.size(), frameOrigin.size() - scheme.size() - suffix.size());
    auto site = m_impl->labels.find(label);
    if (site == m_impl->labels.end()) return std::nullopt;
    // The slash matters: without it an origin ending in port 80 would also match an address on
    // port 8080.
    if (!frameURL.starts_with(frameOrigin + "/")) return std::nullopt;
    std::string rest = frameURL.substr(frameOrigin.size());
    // What the frame's browser wrote is an address, not text to pass on.
    if (std::any_of(rest.begin(), rest.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; }))
        return std::nullopt;
    auto parsed = base::URL::fromString(site->second.text() + rest);
    if (!parsed) return std::nullopt;
    return parsed->absoluteString();
}

// Meant for the view's own frame: besides mapping the address it announces the navigation, so that
// begin() reports its outcome to the client. A later call replaces an announcement not yet used.
base::Result<std::string> RemotePages::frameURLFor(const std::string& url) {
    m_impl->sequence.check();
    auto parsed = base::URL::fromString(url);
    if (!parsed) return webError(kWebErrorInvalidArgument, "Not an address: " + url);
    auto origin = originOf(*parsed);
    if (!origin) return webError(kWebErrorInvalidArgument, "Only http and https pages are forwarded");
    // Asked separately first, because frameURL gives only none and the reason for a refusal would
    // be lost.
    if (auto site = m_impl->siteFor(*origin); !site) return site.error();
    std::string label, target;
    auto mapped = m_impl->frameURL(url, &label, &target);
    if (!mapped) return webError(kWebErrorInvalidArgument, "Not an address: " + url);
    m_impl->expectedLabel = label;
    m_impl->expectedTarget = target;
    return *mapped;
}

// Gives questions that do not come through a forwarded site the same reading and the same single
// answer.
void answerPanelQuestion(RemotePageClient& client, const std::string& body, FrameInfo frame,
                         std::function<void(ui::frontend::FrameReply)> reply) {
    RemotePages::Impl::askPanel(client, body, std::move(frame), std::move(reply));
}

} // namespace web::internal

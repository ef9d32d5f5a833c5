/*
 * Takes a URL apart into optional parts, lets them be changed one by one and writes them back as
 * text. The parts are stored percent-encoded; plain getters decode them and plain setters encode,
 * while an absent part differs from an empty one throughout. Setters that can refuse a value leave
 * the old one in place and answer false. string joins the parts, and url parses that text again,
 * because parts that are valid alone may not fit together.
 */
#include "base/URLComponents.h"

#include <cctype>

#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>

#include "base/URLCharacterSet.h"

namespace base {

namespace {

// Answers none only when the input is none; text that does not decode comes back as it is. Callers
// that pass a value may therefore dereference the result.
std::optional<std::string> decodedComponentOrRaw(const std::optional<std::string>& encoded) {
    if (!encoded) {
        return std::nullopt;
    }
    auto decoded = percentDecode(*encoded);
    return decoded ? decoded : encoded;
}

std::optional<std::string> encoded(const std::optional<std::string>& plain, const URLCharacterSet& allowed) {
    if (!plain) {
        return std::nullopt;
    }
    return percentEncode(*plain, allowed);
}

bool isValidScheme(std::string_view s) {
    // The casts are needed: the ctype functions are undefined for negative char values.
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) {
        return false;
    }
    for (char c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

// True when `text` holds only `allowed` characters and well-formed escapes.
bool isEncodedWith(std::string_view text, const URLCharacterSet& allowed) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                return false;
            }
            i += 2;
        } else if (!allowed.contains(c)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<URLComponents> URLComponents::fromString(std::string_view text) {
    auto url = URL::fromString(text);
    if (!url) {
        return std::nullopt;
    }
    return fromURL(*url);
}

URLComponents URLComponents::fromURL(const URL& url) {
    URLComponents c;
    // Reads the URL's text directly, as a friend class. The views in `r` point into `url`, so each
    // part is copied out.
    auto r = boost::urls::parse_uri_reference(url.m_text);
    if (!r) {
        return c;
    }
    const auto& v = *r;
    if (v.has_scheme()) {
        c.m_scheme = std::string(v.scheme());
    }
    if (v.has_authority()) {
        c.m_host = std::string(v.encoded_host());
        if (v.has_userinfo()) {
            c.m_user = std::string(v.encoded_user());
            if (v.has_password()) {
                c.m_password = std::string(v.encoded_password());
            }
        }
        c.m_port = url.port();
    }
    c.m_path = std::string(v.encoded_path());
    if (v.has_query()) {
        c.m_query = std::string(v.encoded_query());
    }
    if (v.has_fragment()) {
        c.m_fragment = std::string(v.encoded_fragment());
    }
    return c;
}

bool URLComponents::setScheme(std::optional<std::string> scheme) {
    if (scheme && !isValidScheme(*scheme)) {
        return false;
    }
    m_scheme = std::move(scheme);
    return true;
}

std::optional<std::string> URLComponents::user() const { return decodedComponentOrRaw(m_user); }
void URLComponents::setUser(std::optional<std::string> user) { m_user = encoded(user, URLCharacterSet::userAllowed()); }
std::optional<std::string> URLComponents::password() const { return decodedComponentOrRaw(m_password); }
void URLComponents::setPassword(std::optional<std::string> password) {
    m_password = encoded(password, URLCharacterSet::passwordAllowed());
}

std::optional<std::string> URLComponents::host() const { return decodedComponentOrRaw(m_host); }
bool URLComponents::setHost(std::optional<std::string> host) {
    // None removes the host. Other names are encoded, so "a b" becomes "a%20b".
    if (!host || host->find_first_of(":[]") == std::string::npos) {
        m_host = encoded(host, URLCharacterSet::hostAllowed());
        return true;
    }
    // ":", "[" and "]" belong to IP literals only; a name holding them would
    // read as a port or break the URL, so it is refused, not rewritten.
    std::string literal = *host;
    // `literal` is not empty, as it holds at least one of the characters searched for above. A
    // bare "::1" gets brackets, while "h:80" is no IPv6 address and is refused.
    if (literal.front() != '[') {
        if (!boost::urls::parse_ipv6_address(literal)) {
            return false;
        }
        literal = "[" + literal + "]";
    }
    const auto authority = boost::urls::parse_authority(literal);
    // The host must be the entire text: "[::1]:80" parses as an authority but carries a port, so
    // it is refused.
    if (!authority || authority->has_userinfo() || authority->has_port() || authority->encoded_host() != literal) {
        return false;
    }
    m_host = std::move(literal);
    return true;
}

bool URLComponents::setPort(std::optional<int> port) {
    if (port && (*port < 0 || *port > 65535)) {
        return false;
    }
    m_port = port;
    return true;
}

// Unlike URL::path, this keeps a trailing slash.
std::string URLComponents::path() const { return *decodedComponentOrRaw(m_path); }
void URLComponents::setPath(std::string_view path) { m_path = percentEncode(path, URLCharacterSet::pathAllowed()); }
// The way to put an escaped slash into the path: "%2F" is kept here, while setPath would turn its
// "%" into "%25".
bool URLComponents::setPercentEncodedPath(std::string_view path) {
    if (!isEncodedWith(path, URLCharacterSet::pathAllowed())) {
        return false;
    }
    m_path = std::string(path);
    return true;
}

// Decodes the query as a whole, so an escaped "&" in a value looks like a separator afterwards;
// queryItems splits before it decodes.
std::optional<std::string> URLComponents::query() const { return decodedComponentOrRaw(m_query); }
void URLComponents::setQuery(std::optional<std::string> query) {
    m_query = encoded(query, URLCharacterSet::queryAllowed());
}
bool URLComponents::setPercentEncodedQuery(std::optional<std::string> query) {
    if (query && !isEncodedWith(*query, URLCharacterSet::queryAllowed())) {
        return false;
    }
    m_query = std::move(query);
    return true;
}

std::optional<std::vector<URLQueryItem>> URLComponents::queryItems() const {
    if (!m_query) {
        return std::nullopt;
    }
    std::vector<URLQueryItem> items;
    // An empty query ("?" with nothing after it) gives an empty list, not none.
    if (m_query->empty()) {
        return items;
    }
    std::string_view rest = *m_query;
    while (true) {
        const auto amp = rest.find('&');
        // Without a further "&", `amp` is npos and substr takes all that is left.
        const std::string_view item = rest.substr(0, amp);
        const auto eq = item.find('=');
        URLQueryItem q;
        q.name = *decodedComponentOrRaw(std::string(item.substr(0, eq)));
        // Only the first "=" separates, and a missing one leaves the value none: "a=b=c&d&e="
        // gives "a" with "b=c", "d" with none and "e" with an empty value.
        if (eq != std::string_view::npos) {
            q.value = decodedComponentOrRaw(std::string(item.substr(eq + 1)));
        }
        items.push_back(std::move(q));
        if (amp == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(amp + 1);
    }
    return items;
}

void URLComponents::setQueryItems(std::optional<std::vector<URLQueryItem>> items) {
    if (!items) {
        m_query.reset();
        return;
    }
    const auto allowed = URLCharacterSet::queryItemAllowed();
    std::string query;
    for (const auto& item : *items) {
        // The address test covers a first item that wrote nothing: names "" and "b" without values
        // must give "&b", or the first would be lost.
        if (!query.empty() || &item != &items->front()) {
            query.push_back('&');
        }
        query += percentEncode(item.name, allowed);
        if (item.value) {
            query.push_back('=');
            query += percentEncode(*item.value, allowed);
        }
    }
    // An empty list leaves an empty query, so string still writes the "?"; only none removes it.
    m_query = std::move(query);
}

std::optional<std::string> URLComponents::fragment() const { return decodedComponentOrRaw(m_fragment); }
void URLComponents::setFragment(std::optional<std::string> fragment) {
    m_fragment = encoded(fragment, URLCharacterSet::fragmentAllowed());
}

std::string URLComponents::string() const {
    std::string out;
    if (m_scheme) {
        out += *m_scheme + ":";
    }
    // Any one of these parts needs the "//", even without a host: a port of 80 alone gives
    // "//:80".
    if (m_host || m_user || m_password || m_port) {
        out += "//";
        if (m_user || m_password) {
            out += m_user.value_or("");
            // An empty password still writes its ":", so "u:@h" and "u@h" stay different.
            if (m_password) {
                out += ":" + *m_password;
            }
            out += "@";
        }
        out += m_host.value_or("");
        if (m_port) {
            out += ":" + std::to_string(*m_port);
        }
        // A path after an authority must start with "/".
        if (!m_path.empty() && m_path.front() != '/') {
            out += "/";
        }
    }
    out += m_path;
    if (m_query) {
        out += "?" + *m_query;
    }
    if (m_fragment) {
        out += "#" + *m_fragment;
    }
    return out;
}

std::optional<URL> URLComponents::url() const {
    return URL::fromString(string());
}

} // namespace base

/*
 * Parses, resolves, reads and edits URLs that are held as encoded text. Text to be parsed passes
 * the checks of the one-argument fromString; the accessors then parse the stored text again
 * through viewOf, so no parsed parts are cached. The editing methods work on the encoded path, let
 * withPath splice it back in and return a new URL, leaving the original unchanged. The private
 * constructor checks nothing, so code that builds a URL directly must hand it text that parses.
 */
#include "base/URL.h"

#include <charconv>
#include <filesystem>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/URLCharacterSet.h"

namespace base {

namespace {

// Only texts that parsed once are stored, so this parse always succeeds.
boost::urls::url_view viewOf(const std::string& text) {
    // The view points into `text` and owns nothing, so `text` must outlive it: do not pass a
    // temporary.
    auto r = boost::urls::parse_uri_reference(text);
    return r ? *r : boost::urls::url_view();
}

// None stands for a missing, an empty and an unusable port alike, so fromString tests for the
// empty one itself before it refuses a URL.
std::optional<int> portOf(const boost::urls::url_view& v) {
    if (!v.has_port() || v.port().empty()) {
        return std::nullopt;
    }
    const auto text = v.port();
    int port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    // Too many digits for an int set `ec`; the `end` test demands that the whole text was read.
    if (ec != std::errc() || end != text.data() + text.size() || port > 65535) {
        return std::nullopt;
    }
    return port;
}

// `text` with its encoded path replaced; the other parts are kept byte for byte.
std::string withPath(const std::string& text, std::string_view newPath) {
    const auto v = viewOf(text);
    std::size_t start = 0;
    if (v.has_authority()) {
        const auto authority = v.encoded_authority();
        start = static_cast<std::size_t>(authority.data() - text.data()) + authority.size();
    } else if (v.has_scheme()) {
        // The 1 counts the ":" after the scheme. With neither scheme nor authority the path starts
        // at 0.
        start = v.scheme().size() + 1;
    }
    const std::size_t length = v.encoded_path().size();
    return text.substr(0, start) + std::string(newPath) + text.substr(start + length);
}

// Escapes that are malformed or do not decode to UTF-8 leave the whole text as it is: "%FF"
// answers "%FF".
std::string decodedOrRaw(std::string_view encoded) {
    auto decoded = percentDecode(encoded);
    return decoded ? *decoded : std::string(encoded);
}

} // namespace

std::optional<URL> URL::fromString(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    try {
        auto r = boost::urls::parse_uri_reference(boost::urls::string_view(text.data(), text.size()));
        if (!r) {
            return std::nullopt;
        }
        if (r->has_port() && !r->port().empty() && !portOf(*r)) {
            return std::nullopt;
        }
        // After an authority the path must be empty or start with "/"
        // ("http://h:12ab/" is not port 12 and path "ab/").
        if (r->has_authority() && !r->encoded_path().empty() && r->encoded_path().front() != '/') {
            return std::nullopt;
        }
        return URL(std::string(text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<URL> URL::fromString(std::string_view text, const URL& base) {
    auto ref = fromString(text);
    // Without a scheme in `base` nothing is resolved: `text` is answered unchanged if it brings
    // its own scheme, else there is no URL.
    if (!ref || !base.scheme()) {
        return ref && ref->scheme() ? ref : std::nullopt;
    }
    try {
        boost::urls::url dest;
        auto r = boost::urls::resolve(viewOf(base.m_text), viewOf(ref->m_text), dest);
        if (!r) {
            return std::nullopt;
        }
        std::string resolved(dest.buffer());
        const auto path = dest.encoded_path();
        if (!dest.has_authority() && path.size() > 1 && path[0] == '/' && path[1] == '/') {
            // Written as is, a path that starts with "//" would read back as
            // an authority: "/." keeps it a path without changing it.
            resolved.insert(dest.has_scheme() ? dest.scheme().size() + 1 : 0, "/.");
        }
        return URL(std::move(resolved));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

URL URL::fileURL(std::string_view path, bool isDirectory) {
    std::string absolute(path);
    if (absolute.empty() || absolute.front() != '/') {
        std::error_code ec;
        // Normalising works on the text alone: "." and ".." are folded without following symbolic
        // links. A path that is already absolute skips this step and keeps them.
        absolute = (std::filesystem::current_path(ec) / absolute).lexically_normal().string();
    }
    if (isDirectory && absolute.back() != '/') {
        absolute.push_back('/');
    }
    return URL("file://" + percentEncode(absolute, URLCharacterSet::pathAllowed()));
}

std::optional<std::string> URL::scheme() const {
    const auto v = viewOf(m_text);
    if (!v.has_scheme()) {
        return std::nullopt;
    }
    return std::string(v.scheme());
}

std::optional<std::string> URL::host() const {
    const auto v = viewOf(m_text);
    if (!v.has_authority() || v.encoded_host().empty()) {
        return std::nullopt;
    }
    return decodedOrRaw(v.encoded_host());
}

std::optional<int> URL::port() const {
    return portOf(viewOf(m_text));
}

std::optional<std::string> URL::user() const {
    const auto v = viewOf(m_text);
    if (!v.has_userinfo()) {
        return std::nullopt;
    }
    return decodedOrRaw(v.encoded_user());
}

std::optional<std::string> URL::password() const {
    const auto v = viewOf(m_text);
    if (!v.has_password()) {
        return std::nullopt;
    }
    return decodedOrRaw(v.encoded_password());
}

std::string URL::path() const {
    std::string p = decodedOrRaw(viewOf(m_text).encoded_path());
    // The size test keeps the root "/". At most one slash goes, so "/a//" gives "/a/".
    if (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    return p;
}

// Splits the encoded path first and decodes each segment afterwards, so an escaped slash does not
// split: "/a%2Fb/c" gives "/", "a/b" and "c".
std::vector<std::string> URL::pathComponents() const {
    std::vector<std::string> result;
    const std::string_view encoded = viewOf(m_text).encoded_path();
    std::size_t start = 0;
    if (!encoded.empty() && encoded.front() == '/') {
        result.emplace_back("/");
        start = 1;
    }
    while (start < encoded.size()) {
        std::size_t end = encoded.find('/', start);
        if (end == std::string_view::npos) {
            end = encoded.size();
        }
        // Doubled and trailing slashes make empty segments, which are skipped.
        if (end > start) {
            result.push_back(decodedOrRaw(encoded.substr(start, end - start)));
        }
        start = end + 1;
    }
    return result;
}

std::string URL::lastPathComponent() const {
    auto components = pathComponents();
    return components.empty() ? std::string() : components.back();
}

std::string URL::pathExtension() const {
    const std::string last = lastPathComponent();
    const auto dot = last.rfind('.');
    // A leading dot marks a name, not an extension, and a final dot has nothing after it:
    // ".profile" and "a." both give an empty string, "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) {
        return {};
    }
    return last.substr(dot + 1);
}

std::optional<std::string> URL::query() const {
    const auto v = viewOf(m_text);
    if (!v.has_query()) {
        return std::nullopt;
    }
    return std::string(v.encoded_query());
}

std::optional<std::string> URL::fragment() const {
    const auto v = viewOf(m_text);
    if (!v.has_fragment()) {
        return std::nullopt;
    }
    return std::string(v.encoded_fragment());
}

bool URL::isFileURL() const {
    auto s = scheme();
    if (!s || s->size() != 4) {
        return false;
    }
    std::string lower;
    for (char c : *s) {
        // Schemes ignore case, so "FILE" matches too. Adding 32 folds ASCII letters only, whatever
        // the locale.
        lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    }
    return lower == "file";
}

bool URL::hasDirectoryPath() const {
    const std::string_view p = viewOf(m_text).encoded_path();
    return !p.empty() && p.back() == '/';
}

// Joins with one slash when either side or neither brings it: "/a" or "/a/" with "b" or "/b" gives
// "/a/b". The component is taken as plain text, so "%20" in it becomes "%2520".
URL URL::appendingPathComponent(std::string_view component, bool isDirectory) const {
    const auto v = viewOf(m_text);
    std::string path(v.encoded_path());
    std::string_view piece = component;
    if (path.empty() || path.back() != '/') {
        if (piece.empty() || piece.front() != '/') {
            path.push_back('/');
        }
    } else {
        while (!piece.empty() && piece.front() == '/') {
            piece.remove_prefix(1);
        }
    }
    path += percentEncode(piece, URLCharacterSet::pathAllowed());
    // `path` cannot be empty here: it ended in "/" before, got one above, or took the one that
    // starts `piece`.
    if (isDirectory && path.back() != '/') {
        path.push_back('/');
    }
    // Without an authority a path that starts with "//" would be read as one
    // ("?q" plus "//evil.example" naming the host "evil.example"): a path must
    // never give a URL a host, so the leading slashes become one.
    if (!v.has_authority() && path.size() > 1 && path[0] == '/' && path[1] == '/') {
        // Erases all but one of the leading slashes: for "///b" `first` is 3, so 2 go and "/b" is
        // left. A path of slashes alone becomes "/".
        const auto first = path.find_first_not_of('/');
        path.erase(0, (first == std::string::npos ? path.size() : first) - 1);
    }
    return URL(withPath(m_text, path));
}

// Drops a trailing slash, then cuts after the last one left, so the result names the parent
// folder: "/a/b/" and "/a/b" both give "/a/", and "/" stays. Query and fragment are kept.
URL URL::deletingLastPathComponent() const {
    std::string path(viewOf(m_text).encoded_path());
    if (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        // A relative path's only segment leaves the current folder, not an
        // empty reference ("a" gives "./").
        const auto v = viewOf(m_text);
        path = v.has_scheme() || v.has_authority() || path.empty() ? std::string() : std::string("./");
    } else {
        path.resize(slash + 1);
    }
    return URL(withPath(m_text, path));
}

} // namespace base

namespace base {

// "localhost:80" is refused because "localhost" reads as its scheme and no host is left; "//h" has
// a host but no scheme.
std::optional<URL> serverURLFromString(std::string_view text) {
    auto url = URL::fromString(text);
    if (!url) return std::nullopt;
    auto scheme = url->scheme();
    auto host = url->host();
    if (!scheme || scheme->empty() || !host || host->empty()) return std::nullopt;
    return url;
}

} // namespace base

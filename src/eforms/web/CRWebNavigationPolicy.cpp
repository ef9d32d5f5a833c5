/*
 * Takes addresses apart and decides what becomes of a navigation. navigationFacts() reduces the
 * web layer's action to a few plain facts, with the scheme from schemeOfURL(), and
 * decideNavigation() turns those facts into one decision, the first matching rule winning. The
 * functions keep no state, and the parsers answer with an empty string for an address they cannot
 * take apart.
 */
#include "eforms/web/CRWebNavigationPolicy.h"

#include <algorithm>

#include "base/AsciiCase.h"

namespace corvane {

namespace {

bool isSchemeChar(char c, bool first) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

} // namespace

std::string schemeOfURL(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    // A colon further on does not make a scheme: "/a:b" fails at its slash and "1a:b" at its
    // leading digit.
    for (size_t i = 0; i < colon; ++i)
        if (!isSchemeChar(url[i], i == 0)) return {};
    return base::asciiLowercase(std::string(url.substr(0, colon)));
}

std::string hostOfURL(std::string_view url) {
    auto sep = url.find("://");
    if (sep == std::string_view::npos || schemeOfURL(url).empty()) return {};
    std::string_view rest = url.substr(sep + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    if (rest.starts_with("[")) {
        auto close = rest.find(']');
        if (close == std::string_view::npos) return {};
        return base::asciiLowercase(std::string(rest.substr(1, close - 1)));
    }
    return base::asciiLowercase(std::string(rest.substr(0, rest.find(':'))));
}

std::string filePathOfURL(std::string_view url) {
    std::string_view rest;
    if (url.starts_with("/"))
        rest = url;
    else if (schemeOfURL(url) == "file" && url.size() >= 7 && url.substr(5, 2) == "//") {
        rest = url.substr(7);
        // "file://localhost/..." names this machine too.
        if (!rest.starts_with("/")) {
            auto slash = rest.find('/');
            if (slash == std::string_view::npos ||
                base::asciiLowercase(std::string(rest.substr(0, slash))) != "localhost")
                return {};
            rest = rest.substr(slash);
        }
    } else {
        return {};
    }
    // Query and fragment go before decoding, so an escaped "%3F" stays in the path as a question
    // mark instead of cutting it short.
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string path;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < rest.size(); ++i) {
        // A '%' without two hex digits after it is kept as it stands; "%2F" becomes 2 * 16 + 15 =
        // 47, a slash. Each escape is decoded once, so "%2541" gives "%41".
        if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
            path += static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    // Checked after decoding, since "%00" only now shows as NUL, where a C file call would end the
    // path early.
    if (path.find('\0') != std::string::npos) return {};
    return path;
}

bool isLoopbackHost(std::string_view rawHost) {
    std::string host = base::asciiLowercase(std::string(rawHost));
    if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // A single trailing dot marks a fully qualified name, so "localhost." counts as "localhost".
    if (host.ends_with(".")) host.pop_back();
    if (host == "localhost" || host.ends_with(".localhost")) return true;
    if (host == "::1") return true;
    // 127.a.b.c with four decimal parts.
    if (!host.starts_with("127.")) return false;
    int parts = 0;
    size_t start = 0;
    while (start <= host.size()) {
        auto dot = host.find('.', start);
        std::string part = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // The length test comes before std::stoi, which therefore sees three digits at most and
        // cannot overflow.
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), ::isdigit) ||
            std::stoi(part) > 255)
            return false;
        ++parts;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

CRNavigationDecision decideNavigation(const CRNavigationFacts& f, std::string_view appScheme,
                                      const std::vector<std::string>& systemSchemes) {
    const std::string& scheme = f.scheme;
    // Only the page itself speaks for the app: a frame inside it may be another site's.
    if (scheme == appScheme) return f.isMainFrame ? CRNavigationDecision::AppLink : CRNavigationDecision::Refuse;
    // An address without a valid scheme ends here too, since schemeOfURL() gives an empty string
    // for it.
    if (scheme == "javascript" || scheme.empty()) return CRNavigationDecision::Refuse;
    bool system = scheme == "mailto" || scheme == "sms" || scheme == "tel" ||
                  std::find(systemSchemes.begin(), systemSchemes.end(), scheme) != systemSchemes.end();
    if (system) return f.isMainFrame ? CRNavigationDecision::OpenOutside : CRNavigationDecision::Refuse;
    if (scheme == "file") {
        if (!f.fileReadable) return CRNavigationDecision::Refuse;
        // Tested before the POST rule, so reloading a page that came from a form loads it and does
        // not submit the form again.
        if (f.navigationType == web::NavigationType::Reload) return CRNavigationDecision::Load;
        if (f.isPOST) return f.isMainFrame ? CRNavigationDecision::SubmitForm : CRNavigationDecision::Refuse;
        return CRNavigationDecision::Load;
    }
    if (scheme == "http" || scheme == "https" || scheme == "about" || scheme == "data" || scheme == "blob")
        return CRNavigationDecision::Load;
    // Unknown schemes open another app: never without the user, never from a frame.
    return f.isMainFrame ? CRNavigationDecision::AskBeforeOpening : CRNavigationDecision::Refuse;
}

CRNavigationFacts navigationFacts(const web::NavigationAction& action, bool fileReadable) {
    CRNavigationFacts facts;
    facts.scheme = schemeOfURL(action.url);
    facts.navigationType = action.navigationType;
    facts.isMainFrame = action.isMainFrame;
    facts.isPOST = base::asciiEqualsIgnoringCase(action.httpMethod, "POST");
    // True for every scheme but "file", whatever the caller passed.
    facts.fileReadable = facts.scheme != "file" || fileReadable;
    return facts;
}

} // namespace corvane

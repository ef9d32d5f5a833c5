/*
 * Turns link text into data in two stages and applies nothing itself. parse() sorts a URL by
 * scheme and, for the app's own schemes, yields a lower-cased resource and a query dictionary.
 * configurationChange() then turns that dictionary into proposed settings plus the keys it
 * refused, and summary() words the proposal for display. The stages meet in the lower-cased query
 * keys: the look-ups use lower-case names and rely on parseQueryString() having folded them.
 */
#include "app/modules/CRAppLinkParser.h"

#include <algorithm>

#include "base/URL.h"
#include "base/URLCharacterSet.h"
#include "base/URLComponents.h"
#include "base/Value.h"

namespace corvane {

namespace {

// Folds only ASCII letters, so the result does not depend on the locale and UTF-8 bytes pass
// unchanged.
std::string lowercaseLink(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

std::string_view firstComponent(std::string_view resource) {
    auto slash = resource.find('/');
    return slash == std::string_view::npos ? resource : resource.substr(0, slash);
}

// Keeps empty parts: "a..b" gives "a", "" and "b", and an empty text gives one empty part. The
// check for empty host labels in configurationChange() depends on this.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

// A colon marks IPv6; otherwise digits and dots alone are enough. It is a test of form, not of
// valid ranges.
bool isIPAddress(const std::string& host) {
    if (host.find(':') != std::string::npos) return true;
    return !host.empty() &&
           std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// An http or https URL with a host, from link text that may be encoded once more.
std::optional<base::URL> webURL(const std::string& text) {
    auto decoded = base::percentDecode(text);
    if (!decoded) return std::nullopt;
    auto url = base::serverURLFromString(*decoded);
    if (!url) return std::nullopt;
    auto scheme = lowercaseLink(url->scheme().value_or(""));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    return url;
}

// Treats a missing key and an empty value alike. The pointer leads into `query` and is valid only
// as long as that dictionary is unchanged.
const std::string* nonEmpty(const CRQueryDictionary& query, const char* key) {
    auto it = query.find(key);
    return it == query.end() || it->second.empty() ? nullptr : &it->second;
}

} // namespace

std::string CRConfigurationChange::summary() const {
    // Shows just the host to keep the line short, or the whole text when no host can be read from
    // it.
    auto hostOf = [](const std::string& url) {
        auto parsed = base::URL::fromString(url);
        auto host = parsed ? parsed->host() : std::nullopt;
        return host.value_or(url);
    };
    std::string out;
    auto line = [&out](const std::string& text) {
        if (!out.empty()) out += "\n";
        out += text;
    };
    // Only fields that are set get a line, so an empty change gives an empty text; refused keys
    // are not mentioned.
    if (defaultServerUrl) line("Server: " + hostOf(*defaultServerUrl));
    if (tenant) line("Tenant: " + *tenant);
    if (keycloakBaseURL) line("Sign-in server: " + hostOf(*keycloakBaseURL));
    if (oAuthClientID) line("Client ID: " + *oAuthClientID);
    if (isOAuthEnabled) line(std::string("Sign-in: ") + (*isOAuthEnabled ? "single sign-on" : "classic"));
    if (isTesting) line(std::string("Testing mode: ") + (*isTesting ? "on" : "off"));
    return out;
}

CRAppLink CRAppLinkParser::parse(std::string_view urlText) {
    CRAppLink link;
    // The length is checked before any parsing, and a link that fails here or further down comes
    // back without a resource or query.
    if (urlText.empty() || urlText.size() > kMaximumURLLength) return link;
    // The query is read item by item, so that one bad item does not cost the
    // whole link; the rest must be a valid URL.
    auto withoutFragment = urlText.substr(0, urlText.find('#'));
    // Searched after the fragment is cut off, so a "?" behind "#" does not start a query.
    auto mark = withoutFragment.find('?');
    auto components = base::URLComponents::fromString(withoutFragment.substr(0, mark));
    if (!components || !components->scheme()) return link;
    auto scheme = lowercaseLink(*components->scheme());
    if (scheme == "file") {
        link.kind = CRAppLink::Kind::File;
        return link;
    }
    // A prefix match: any scheme that begins with "corvane" counts as the app's own.
    if (!startsWith(scheme, "corvane")) {
        link.kind = CRAppLink::Kind::Other;
        return link;
    }
    auto host = base::percentDecode(components->percentEncodedHost().value_or(""));
    auto path = base::percentDecode(components->percentEncodedPath());
    if (!host || !path) return link;
    std::string resource = *host;
    std::string tail = *path;
    while (!tail.empty() && tail.back() == '/') tail.pop_back();
    if (resource.empty()) {
        while (!tail.empty() && tail.front() == '/') tail.erase(tail.begin());
        resource = tail;
    } else if (!tail.empty()) {
        resource += tail.front() == '/' ? tail : "/" + tail;
    }
    // A decoded host may itself end in "/" ("%2F").
    while (!resource.empty() && resource.back() == '/') resource.pop_back();
    link.kind = CRAppLink::Kind::AppScheme;
    link.resource = lowercaseLink(resource);
    if (mark != std::string_view::npos) link.query = parseQueryString(withoutFragment.substr(mark + 1));
    return link;
}

CRQueryDictionary CRAppLinkParser::parseQueryString(std::string_view query) {
    CRQueryDictionary out;
    for (const auto& item : split(std::string(query), '&')) {
        // Splitting comes before decoding, so an encoded "&" or "=" stays part of its key or
        // value.
        auto parts = split(item, '=');
        if (parts.size() < 2) continue;
        auto key = base::percentDecode(parts[0]);
        auto value = base::percentDecode(parts[1]);
        // An item that cannot be decoded is skipped alone; the others still count.
        if (!key || key->empty() || !value) continue;
        // Keys are folded and values keep their case, as a client ID needs. For a repeated key the
        // last one wins.
        out[lowercaseLink(*key)] = *value;
    }
    return out;
}

bool CRAppLinkParser::isConfigurationResource(std::string_view resource) {
    // Compares the whole first component: "config/x" matches, "configuration" does not. The
    // environment test below is looser and accepts any resource with that prefix.
    return firstComponent(resource) == "config";
}

bool CRAppLinkParser::isEnvironmentResource(std::string_view resource) { return startsWith(resource, "environment"); }

bool CRAppLinkParser::hasConfigurationKeys(const CRQueryDictionary& query) {
    for (const char* key : {"authurl", "states", "clientid", "forceopenid", "serverurl"})
        if (nonEmpty(query, key)) return true;
    return false;
}

// Judges each key by itself, so one refused key does not hold back the rest. `managedKeys` holds
// the names of settings, which differ from the link's keys: "KeycloakURL" guards "authurl", for
// instance.
CRConfigurationChange CRAppLinkParser::configurationChange(const CRQueryDictionary& query,
                                                           const std::set<std::string>& managedKeys) {
    CRConfigurationChange change;
    auto managed = [&](const char* key) { return managedKeys.count(key) != 0; };
    auto refuse = [&](const char* key) { change.refusedKeys.emplace_back(key); };

    if (const auto* value = nonEmpty(query, "authurl")) {
        auto url = webURL(*value);
        if (!url || managed("KeycloakURL"))
            refuse("authurl");
        else
            change.keycloakBaseURL = url->appendingPathComponent("protocol/openid-connect").absoluteString();
    }
    if (const auto* value = nonEmpty(query, "states")) {
        auto states = lowercaseLink(*value);
        // Stays empty when the value names neither kind; then nothing is changed and nothing
        // refused. "prod" is looked for first, so "prod,test" turns testing off.
        std::optional<bool> testing;
        if (states.find("prod") != std::string::npos)
            testing = false;
        else if (states.find("test") != std::string::npos)
            testing = true;
        if (testing && managed("TestingModeEnabled"))
            refuse("states");
        else
            change.isTesting = testing;
    }
    if (const auto* value = nonEmpty(query, "clientid")) {
        if (managed("ClientID"))
            refuse("clientid");
        else
            change.oAuthClientID = *value;
    }
    // A link without the key means the classic back end.
    {
        auto it = query.find("forceopenid");
        bool force = it != query.end() && base::Value::boolFromString(it->second);
        // A managed setting is reported as refused only if the link carries the key, even with an
        // empty value. Otherwise the sign-in kind is always set, so such a change is never without
        // it.
        if (managed("UseKeycloak")) {
            if (it != query.end()) refuse("forceopenid");
        } else {
            change.isOAuthEnabled = force;
        }
    }
    if (const auto* value = nonEmpty(query, "serverurl")) {
        auto url = webURL(*value);
        // A managed tenant blocks the server address as well, because the host may carry a tenant
        // and the two are changed together.
        if (!url || managed("DefaultServerUrl") || managed("Tenant")) {
            refuse("serverurl");
        } else {
            auto host = url->host().value_or("");
            auto labels = split(host, '.');
            bool emptyLabel = std::any_of(labels.begin(), labels.end(), [](const std::string& l) { return l.empty(); });
            if (labels.size() >= 3 && emptyLabel) {
                // "a..b" or "a.b.": no name to take a tenant from.
                refuse("serverurl");
            } else if (labels.size() >= 3 && !isIPAddress(host)) {
                // "<service>.<tenant>.<domain>": the tenant is the second label.
                change.tenant = labels[1];
                // Joins the labels after the tenant: "app.north.example.com" gives tenant "north"
                // and host "example.com". Only the host is replaced, so the scheme, port and path
                // of the link remain.
                std::string rest;
                for (std::size_t i = 2; i < labels.size(); ++i) rest += (rest.empty() ? "" : ".") + labels[i];
                auto components = base::URLComponents::fromURL(*url);
                if (components.setHost(rest) && base::serverURLFromString(components.string())) {
                    change.defaultServerUrl = components.string();
                } else {
                    // The tenant was set before the shortened address was tested; taking it back
                    // keeps a tenant from being proposed without its server.
                    change.tenant.reset();
                    refuse("serverurl");
                }
            } else {
                change.defaultServerUrl = url->absoluteString();
            }
        }
    }
    return change;
}

} // namespace corvane

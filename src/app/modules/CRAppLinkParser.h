#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The query of an app link: keys in lower case, values as sent.
using CRQueryDictionary = std::map<std::string, std::string>;

// A URL handed to the app, taken apart.
struct CRAppLink {
    enum class Kind {
        AppScheme, // a link of the app's scheme ("corvane..."), with resource and query
        File,      // a file handed over by another app
        Other,     // another scheme: not the app's business
        Invalid,   // text that is no URL, or a resource with a bad percent escape
    };
    Kind kind = Kind::Invalid;
    // Host and path joined, percent-decoded, in lower case ("documentation/viewer/x").
    std::string resource;
    CRQueryDictionary query;
};

// What a server-configuration link asks to change, in the order it is
// applied; keys that are absent or empty in the link stay none.
struct CRConfigurationChange {
    std::optional<std::string> keycloakBaseURL;
    std::optional<bool> isTesting;
    std::optional<std::string> oAuthClientID;
    std::optional<bool> isOAuthEnabled;
    std::optional<std::string> tenant;
    std::optional<std::string> defaultServerUrl;
    // Link keys whose value was refused: not a server address, or a setting
    // that the managed configuration holds.
    std::vector<std::string> refusedKeys;

    bool isEmpty() const {
        return !keycloakBaseURL && !isTesting && !oAuthClientID && !isOAuthEnabled && !tenant && !defaultServerUrl;
    }
    // One line per change, naming hosts, for the user to confirm.
    std::string summary() const;
};

// Parses the app's links. Pure functions over text: no state, any thread.
// Input is bounded (kMaximumURLLength), and nothing here recurses.
class CRAppLinkParser {
public:
    static constexpr std::size_t kMaximumURLLength = 64 * 1024;

    static CRAppLink parse(std::string_view urlText);
    // Items split at "&", each at "=": the key (decoded, lower case) and the
    // text up to a second "=" (decoded). Items without "=", with an empty key
    // or with a bad percent escape are skipped; a later key replaces an earlier one.
    static CRQueryDictionary parseQueryString(std::string_view query);
    // The first component of the resource is "config" (not a resource that
    // merely contains the word, such as a document called "configuration").
    static bool isConfigurationResource(std::string_view resource);
    static bool isEnvironmentResource(std::string_view resource);
    // The settings a configuration link's query asks for. `managedKeys`: the
    // keys the managed configuration sets; a link never overrides them.
    static CRConfigurationChange configurationChange(const CRQueryDictionary& query,
                                                     const std::set<std::string>& managedKeys);
    // Whether the query carries any of the five keys of a configuration link.
    static bool hasConfigurationKeys(const CRQueryDictionary& query);
};

} // namespace corvane

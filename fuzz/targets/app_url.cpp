// fuzz-sources: src/app/modules/CRAppLinkParser.cpp
// fuzz-headers: corvane_app_modules
// The app's links as other apps, pages and scanned codes hand them over: the
// URL taken apart into resource and query, and a configuration link read
// with and without managed server settings. Checks that the resource and the
// query keys come out in lower case and that a link never sets a server the
// managed configuration holds, nor one that is no web address.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/modules/CRAppLinkParser.h"
#include "base/URL.h"

using corvane::CRAppLink;
using corvane::CRAppLinkParser;

namespace {

bool hasUpperCase(std::string_view text) {
    for (char c : text)
        if (c >= 'A' && c <= 'Z') return true;
    return false;
}

void check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto link = CRAppLinkParser::parse(text);
    (void)CRAppLinkParser::parseQueryString(text);
    if (link.kind != CRAppLink::Kind::AppScheme) return 0;
    check(!hasUpperCase(link.resource));
    check(link.resource.empty() || link.resource.back() != '/');
    for (const auto& [key, value] : link.query) {
        check(!key.empty() && !hasUpperCase(key));
        (void)value;
    }
    (void)CRAppLinkParser::isEnvironmentResource(link.resource);
    if (!CRAppLinkParser::isConfigurationResource(link.resource) && !CRAppLinkParser::hasConfigurationKeys(link.query))
        return 0;
    auto open = CRAppLinkParser::configurationChange(link.query, {});
    (void)open.summary();
    if (open.defaultServerUrl) {
        auto url = base::serverURLFromString(*open.defaultServerUrl);
        check(url.has_value());
        std::string scheme = url->scheme().value_or("");
        for (auto& c : scheme)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        check(scheme == "http" || scheme == "https");
    }
    auto managed = CRAppLinkParser::configurationChange(link.query, {"DefaultServerUrl", "Tenant", "KeycloakURL"});
    check(!managed.defaultServerUrl && !managed.tenant && !managed.keycloakBaseURL);
    return 0;
}

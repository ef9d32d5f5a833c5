#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "RouteLedger.h"
#include "SampleServer.h"

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace corvane::sampleserver {

// The operator's weblinks and app catalogue, read from "<content>/weblinks":
// "weblinks.json" ({"weblinks":[{guid, title, url, category, description,
// open_internal, state, and for the classic form open_in, home_tab,
// auto_sign_on, auto_synch}]}) and "apps.json" ({"apps":[{entry_id, title,
// type, link, icon, revision, bundle_version, comment, install_date,
// modified, update_name, update_runtime, app_id}]}).
//  - GET "/weblinks" on the "weblink" host: the links whose "state" the
//    query item "state" names ("prod", "test|prod"), with the REST keys only.
//  - The change check of the "identity" host: whether "weblinks.json"
//    changed since the release time "since" (changedSince).
//  - SOAP GetWebLinks: "<Weblinks><WebLink Title=...>" with LinkURL,
//    LinkCategory, LinkEntryID, LinkComment, OpenIn, HomeTab, AutoSignOn and
//    AutoSynch; SOAP GetUpdates: "<iPadApps><iPadApp Title=...>" with the
//    catalogue's elements. Neither answers when the folder has no such file
//    (the classic service's empty answers stand).
//  - Target pages (any host but the REST ones): "/weblinks-pages/query"
//    shows its query, each item escaped, "/weblinks-pages/popup" is the page
//    a popup link opens.
// Each route ("list", "classic-list", "classic-apps") can be made to fail,
// wait, cut its reply or send other bytes with setFault, and is counted.
class WeblinkService : public RouteLedger {
public:
    // None when the folder has no weblinks.
    std::optional<bool> changedSince(const std::filesystem::path& root, std::optional<std::int64_t> since) const;

    // `base` ("http://127.0.0.1:<port>") replaces "{server}" in the links'
    // addresses, so that the fixtures can point at the pages below.
    bool handle(const httplib::Request& request, const std::string& service, const std::filesystem::path& root,
                const std::string& base, httplib::Response& response);
    bool handleClassicSOAP(const httplib::Request& request, const std::string& body,
                           const SampleServerOptions& options, const std::string& base, httplib::Response& response);
    bool handlePage(const httplib::Request& request, httplib::Response& response);
};

} // namespace corvane::sampleserver

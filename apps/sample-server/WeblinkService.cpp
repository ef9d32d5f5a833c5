/*
 * Serves one set of weblinks in two forms, JSON for the REST host and XML for the classic SOAP
 * service, along with the app catalogue in SOAP and two small HTML pages. A handler first decides
 * whether the request is its own and returns false, with the response untouched, when it is not.
 * After that the data routes let a scripted reply go first, then read their JSON file and convert
 * it entry by entry. The helpers at the top do the text conversion, escaping and SOAP wrapping
 * that the handlers share.
 */
#include "WeblinkService.h"

#include "ScriptedReplies.h"

#include <httplib.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "ClassicService.h"
#include "base/XMLDocument.h"
#include "base/XMLWriter.h"

namespace corvane::sampleserver {

namespace fs = std::filesystem;

namespace {

using json = nlohmann::json;

// Namespace of the SOAP response elements and of the fault detail. The lists inside a result
// switch back to no namespace with xmlns="".
constexpr const char* wlKContract = "http://corvane.example.com/";


// Gives a JSON value as the text the classic XML carries: true becomes "True", the number 3
// becomes "3". A missing key, null, an array or an object gives "", so callers treat empty as not
// set.
std::string wlTextOf(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_boolean()) return it->get<bool>() ? "True" : "False";
    if (it->is_number()) return it->dump();
    return {};
}


// Escapes the value but not the name, which must be a valid element name.
std::string wlElement(const char* name, const std::string& value) {
    return std::string("<") + name + ">" + base::XMLWriter::escapeText(value) + "</" + name + ">";
}

// Puts `content` in unescaped, so it must be finished XML. For the function "GetWebLinks" the
// wrappers are GetWebLinksResponse and, inside it, GetWebLinksResult.
std::string wlResult(const std::string& function, const std::string& content) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><" +
           function + "Response xmlns=\"" + wlKContract + "\"><" + function + "Result>" + content + "</" + function +
           "Result></" + function + "Response></soap:Body></soap:Envelope>";
}

// The detail with the error code is written only when there is a code; the text is escaped here.
std::string wlFault(const std::string& text, std::optional<int> code) {
    std::string detail;
    if (code)
        detail = "<detail><ServiceFault xmlns=\"" + std::string(wlKContract) + "\"><ErrorCode>" + std::to_string(*code) +
                 "</ErrorCode></ServiceFault></detail>";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault><faultcode>soap:Server</"
           "faultcode><faultstring>" +
           base::XMLWriter::escapeText(text) + "</faultstring>" + detail + "</soap:Fault></soap:Body></soap:Envelope>";
}

// "test|prod" gives the two names; duplicates fall together. The loop also runs with start equal
// to the size, so an empty text gives one empty name rather than none, and "prod|" gives "prod"
// and "".
std::set<std::string> wlSplitBars(const std::string& text) {
    std::set<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('|', start);
        if (end == std::string::npos) end = text.size();
        out.insert(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Works character by character on the input, so the "&" of an entity it has just written is not
// escaped again.
std::string wlHtmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string wlWithServer(std::string url, const std::string& base) {
    static const std::string kToken = "{server}";
    for (auto at = url.find(kToken); at != std::string::npos; at = url.find(kToken, at + base.size()))
        url.replace(at, kToken.size(), base);
    return url;
}

} // namespace

// Without a `since` an existing file counts as changed. The comparison is strict: a file stamped
// exactly at `since` is unchanged.
std::optional<bool> WeblinkService::changedSince(const fs::path& root, std::optional<std::int64_t> since) const {
    const fs::path file = root / "weblinks" / "weblinks.json";
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    return !since || stampOf(file) > *since;
}

bool WeblinkService::handle(const httplib::Request& request, const std::string& service, const fs::path& root,
                            const std::string& base, httplib::Response& response) {
    if (service != "weblink" || request.method != "GET" || request.path != "/weblinks") return false;
    // Recorded ahead of the scripted reply, so that a request made to fail still leaves its query
    // behind.
    recordQuery("list", request);
    if (auto scripted = takeFault("list")) {
        answerScripted(*scripted, response);
        return true;
    }
    auto all = readJSON(root / "weblinks" / "weblinks.json");
    // A file that cannot be read and one without a "weblinks" array get the same 404. An empty
    // array is a valid list and is answered as such.
    if (!all || !all->contains("weblinks") || !(*all)["weblinks"].is_array()) {
        response.status = 404;
        response.set_content("{\"error\":\"[404] Not found\"}", "application/json");
        return true;
    }
    // The default applies only when the item is absent. An empty "state=" asks for the empty name,
    // which matches the links that have no state.
    const auto states = wlSplitBars(request.has_param("state") ? request.get_param_value("state") : "prod");
    json links = json::array();
    for (const auto& link : (*all)["weblinks"]) {
        if (!link.is_object() || !states.count(wlTextOf(link, "state"))) continue;
        json out;
        // Copies only these keys, so the classic ones such as "home_tab" stay out of the REST
        // reply. Values keep their JSON type: "open_internal" remains a boolean here, while the
        // classic form turns it into text.
        for (const char* key : {"guid", "title", "url", "category", "description", "open_internal", "state"})
            if (link.contains(key)) out[key] = link[key];
        if (out.contains("url") && out["url"].is_string()) out["url"] = wlWithServer(out["url"].get<std::string>(), base);
        links.push_back(std::move(out));
    }
    response.set_content(json{{"weblinks", links}}.dump(), "application/json");
    return true;
}

// Checks method and path, then the folder, the call and the file behind it, before it takes a
// scripted reply. A call that fails one of these checks is thus left unanswered without touching
// the fault of its route.
bool WeblinkService::handleClassicSOAP(const httplib::Request& request, const std::string& body,
                                       const SampleServerOptions& options, const std::string& base,
                                       httplib::Response& response) {
    if (request.method != "POST" || !ClassicService::isSOAPPath(request.path)) return false;
    const fs::path folder = fs::path(options.contentRoot) / "weblinks";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    auto call = soapCallOf(body);
    if (!call) return false;
    // The reply is named after the element of the call, while the function name only selects which
    // list to build.
    const std::string& name = call->element;
    const std::string& plain = call->function;
    const bool links = plain == "GetWebLinks";
    if (!links && plain != "GetUpdates") return false;
    const fs::path file = folder / (links ? "weblinks.json" : "apps.json");
    if (!fs::is_regular_file(file, ec)) return false;
    auto& args = call->arguments;
    // Comes before the credentials check, so a scripted reply is given even to a caller who would
    // be refused.
    if (auto scripted = takeFault(links ? "classic-list" : "classic-apps")) {
        answerScripted(*scripted, response);
        return true;
    }
    if (auto code = classicCredentialsError(options, args)) {
        // SOAP 1.1 over HTTP sends faults with status 500; the actual reason is in the error code
        // of the body.
        response.status = 500;
        response.set_content(wlFault("Credentials refused", code), "text/xml; charset=utf-8");
        return true;
    }
    // If this yields nothing or the expected array is missing, the reply is still a success with
    // an empty list, unlike the 404 of the REST route.
    auto all = readJSON(file);
    std::string content;
    if (links) {
        content = "<Weblinks xmlns=\"\">";
        if (all && all->contains("weblinks") && (*all)["weblinks"].is_array())
            for (const auto& link : (*all)["weblinks"]) {
                // The caller cannot choose a state here: only "prod" links are listed, and a link
                // without a state is left out.
                if (!link.is_object() || wlTextOf(link, "state") != "prod") continue;
                std::string openIn = wlTextOf(link, "open_in");
                // An explicit "open_in" wins. Otherwise the boolean true of "open_internal", which
                // reads as "True", selects the app; false, a missing key or the lowercase text
                // "true" selects the browser.
                if (openIn.empty()) openIn = wlTextOf(link, "open_internal") == "True" ? "CorvaneApp" : "Browser";
                // The home tab's flag comes before the address on purpose:
                // the app must read the pair whatever the order.
                content += "<WebLink Title=\"" + base::XMLWriter::escapeText(wlTextOf(link, "title")) + "\">";
                // Written only when the link has the key, so the reader can tell an absent flag
                // from a false one. AutoSignOn and AutoSynch are instead always written, with
                // "False" when unset.
                if (link.contains("home_tab")) content += wlElement("HomeTab", wlTextOf(link, "home_tab"));
                // The server address is filled in before escaping, so an "&" in the finished
                // address comes out as a valid entity.
                content += wlElement("LinkURL", wlWithServer(wlTextOf(link, "url"), base)) + wlElement("LinkCategory", wlTextOf(link, "category")) +
                           wlElement("LinkEntryID", wlTextOf(link, "guid")) +
                           wlElement("LinkComment", wlTextOf(link, "description")) + wlElement("OpenIn", openIn) +
                           wlElement("AutoSignOn", wlTextOf(link, "auto_sign_on").empty() ? "False"
                                                                                       : wlTextOf(link, "auto_sign_on")) +
                           wlElement("AutoSynch",
                                   wlTextOf(link, "auto_synch").empty() ? "False" : wlTextOf(link, "auto_synch")) +
                           "</WebLink>";
            }
        content += "</Weblinks>";
    } else {
        content = "<iPadApps xmlns=\"\">";
        if (all && all->contains("apps") && (*all)["apps"].is_array())
            for (const auto& app : (*all)["apps"]) {
                // Apps are not filtered by state as the links are; entries that are not objects
                // are skipped.
                if (!app.is_object()) continue;
                // Missing values give empty elements, except for InstallDate, which is left out
                // altogether when there is no date.
                content += "<iPadApp Title=\"" + base::XMLWriter::escapeText(wlTextOf(app, "title")) + "\">" +
                           wlElement("iPadAppID", wlTextOf(app, "app_id")) + wlElement("AppLink", wlTextOf(app, "link")) +
                           wlElement("IconFile", wlTextOf(app, "icon")) +
                           wlElement("UpdateRuntime", wlTextOf(app, "update_runtime")) +
                           wlElement("RevisionNo", wlTextOf(app, "revision")) + wlElement("iPadAppType", wlTextOf(app, "type")) +
                           wlElement("UpdateName", wlTextOf(app, "update_name")) +
                           wlElement("BundleVersion", wlTextOf(app, "bundle_version")) +
                           wlElement("AppComment", wlTextOf(app, "comment")) +
                           (wlTextOf(app, "install_date").empty() ? std::string()
                                                                : wlElement("InstallDate", wlTextOf(app, "install_date"))) +
                           wlElement("AppEntryID", wlTextOf(app, "entry_id")) +
                           wlElement("Modified", wlTextOf(app, "modified")) + "</iPadApp>";
            }
        content += "</iPadApps>";
    }
    response.set_content(wlResult(name, content), "text/xml; charset=utf-8");
    return true;
}

// Matches on path and method alone and reads no files, so these pages work without a weblinks
// folder.
bool WeblinkService::handlePage(const httplib::Request& request, httplib::Response& response) {
    if (request.method != "GET") return false;
    if (request.path == "/weblinks-pages/query") {
        std::string items;
        // The parameters are a multimap, so they appear sorted by name and a repeated name gets a
        // line for each value. The "next" link leads back to this page, which then shows next=1.
        for (const auto& [k, v] : request.params)
            items += "<li><span class=\"name\">" + wlHtmlEscape(k) + "</span>=<span class=\"value\">" + wlHtmlEscape(v) +
                     "</span></li>";
        response.set_content("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Query</title></head>"
                             "<body><h1>Query</h1><ul id=\"query\">" +
                                 items +
                                 "</ul><p><a id=\"next\" href=\"/weblinks-pages/query?next=1\">Next page</a></p>"
                                 "</body></html>",
                             "text/html; charset=utf-8");
        return true;
    }
    if (request.path == "/weblinks-pages/popup") {
        response.set_content("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Popup</title></head>"
                             "<body><h1 id=\"popup\">Popup page</h1></body></html>",
                             "text/html; charset=utf-8");
        return true;
    }
    return false;
}

} // namespace corvane::sampleserver

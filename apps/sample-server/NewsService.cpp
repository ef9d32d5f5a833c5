/*
 * Serves the "news" content folder to two kinds of client: handle() answers the JSON requests for
 * news, notifications and downloads, and handleClassicSOAP() answers GetNews with a page built by
 * newsTickerPage(). Messages added at run time, the time of the last addition, the stamp of the
 * list last served and the download log are kept in memory under m_mutex. changedSince() and
 * newNewsCount() compare file stamps with that state, so serving the list is what brings the count
 * of new news down to 0. Both handlers return false for a request that is not theirs, and a
 * scripted fault takes the place of the normal answer.
 */
#include "NewsService.h"

#include "ScriptedReplies.h"

#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>

#include <nlohmann/json.hpp>

#include "ClassicService.h"
#include "base/Base64.h"
#include "base/XMLDocument.h"
#include "base/XMLWriter.h"

namespace corvane::sampleserver {

namespace fs = std::filesystem;

namespace {

using json = nlohmann::json;

// Goes out as the XML namespace of the GetNews response: an identifier matched as text, not an
// address to open.
constexpr const char* kNewsContract = "http://corvane.example.com/";


// A file that cannot be opened gives an empty string and no error.
std::string newsReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A missing key and a value of another type both give "", so get() cannot throw here.
std::string newsTextOf(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An id that names a file of its own in the content folder.
bool newsIsPlainId(const std::string& id) {
    // The id is joined to a folder path, so a separator or ".." would lead out of that folder:
    // "../news.json" is refused, while "a..b" is an ordinary name. A null character would end the
    // name early in system calls.
    if (id.empty() || id == "." || id == "..") return false;
    return id.find_first_of("/\\") == std::string::npos && id.find('\0') == std::string::npos;
}

// "2025-03-01T09:00:00Z" and the like -> "2025-03-01 09:00:00"; null otherwise.
json newsTickerDate(const json& object, const char* key) {
    std::string text = newsTextOf(object, key);
    // The length is the only test. 19 characters reach through the seconds, and the rest is
    // dropped without conversion: "2025-03-01T09:00:00+02:00" becomes "2025-03-01 09:00:00".
    if (text.size() < 19) return nullptr;
    text = text.substr(0, 19);
    if (text[10] == 'T') text[10] = ' ';
    return text;
}

// The ticker's page data of the classic back end from the news records.
std::string newsTickerPage(const json& list, const fs::path& folder) {
    json items = json::array();
    // A list without a news array still gives a well-formed page, with no items.
    if (!list.contains("news") || !list["news"].is_array()) return json{{"news", items}}.dump(2);
    for (const auto& n : list["news"]) {
        if (!n.is_object()) continue;
        // Points into `list`, so nothing is copied. The loop does not stop at a match, so the last
        // "prod" version wins: of prod, draft, prod it is the third.
        const json* chosen = nullptr;
        if (n.contains("versions") && n["versions"].is_array())
            for (const auto& v : n["versions"])
                if (v.is_object() && newsTextOf(v, "state") == "prod") chosen = &v;
        std::string message;
        if (chosen) {
            const std::string guid = newsTextOf(*chosen, "guid");
            const std::string mime = newsTextOf(*chosen, "file_mimeType");
            // The guid comes from the data and becomes a file name, hence the check. A version
            // that is not text leaves the message empty, but its item is still listed.
            if (newsIsPlainId(guid) && mime.rfind("text/", 0) == 0) message = newsReadText(folder / "files" / guid);
        }
        json item;
        item["id"] = n.contains("guid") ? n["guid"] : json(nullptr);
        item["header"] = {{"encoded", false}, {"content", newsTextOf(n, "title")}};
        // A file may hold any bytes, and dump() throws on text that is not valid UTF-8; Base64
        // avoids that, and `encoded` tells the client to decode.
        item["message"] = {{"encoded", true}, {"content", base::Base64::encode(std::string_view(message))}};
        item["fixed"] = n.contains("is_fixed") && n["is_fixed"].is_boolean() ? n["is_fixed"] : json(nullptr);
        item["validity"] = newsTickerDate(n, "valid_from");
        item["expiration"] = newsTickerDate(n, "valid_to");
        item["created"] = chosen ? newsTickerDate(*chosen, "created_at") : json(nullptr);
        item["modified"] = item["created"];
        items.push_back(std::move(item));
    }
    return json{{"news", items}}.dump(2);
}

} // namespace

// Returns a copy, which the caller can read without the lock.
std::vector<std::string> NewsService::downloads() const {
    std::lock_guard lock(m_mutex);
    return m_downloads;
}

// With exceptions turned off, broken JSON comes back as a discarded value and is refused like an
// entry without a string id. Nothing is stored in either case.
bool NewsService::addStatusMessage(const std::string& entryJSON) {
    auto parsed = json::parse(entryJSON, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("id") || !parsed["id"].is_string())
        return false;
    std::lock_guard lock(m_mutex);
    m_addedMessages.push_back(parsed.dump());
    // changedSince() takes the larger of this and the file stamps, so it must stay on the same
    // scale as stampOf().
    m_changedAt = nowNanoseconds();
    return true;
}

// Needs a non-empty id and a message text; title and date fall back to "". The message stays in
// Base64 and may be empty, since only its absence is tested.
std::optional<StatusDocument::Message> NewsService::classicStatusMessageOf(const std::string& entryJSON) {
    auto parsed = json::parse(entryJSON, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    auto text = [&](const char* key) {
        auto it = parsed.find(key);
        return it != parsed.end() && it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
    };
    auto id = text("id");
    auto body = text("message");
    if (!id || id->empty() || !body) return std::nullopt;
    StatusDocument::Message message;
    message.id = *id;
    message.title = text("title").value_or("");
    message.created = text("createdAt").value_or("");
    message.base64Text = *body;
    return message;
}

// Reads the stored notifications for the classic side and puts links to their attachments into the
// text. An unusable file gives an empty list, and an unusable entry is skipped without losing the
// others.
std::vector<StatusDocument::Message> NewsService::classicStatusMessagesOf(
    const fs::path& root, const std::function<std::optional<std::string>(const std::string& id)>& documentName) {
    std::vector<StatusDocument::Message> out;
    const fs::path file = root / "news" / "notifications.json";
    std::error_code ec;
    // With `ec`, a missing file is reported instead of thrown. The limit is 4 MiB, and a file of
    // exactly that size is still read.
    const auto size = fs::file_size(file, ec);
    // The operator's own file, read whole: a few messages, never megabytes.
    if (ec || size > 4 * 1024 * 1024) return out;
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses keep this line from being parsed as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("notifications") ||
        !parsed["notifications"].is_array())
        return out;
    for (const auto& entry : parsed["notifications"]) {
        // Turned back into text because classicStatusMessageOf() takes a string; this way both
        // uses share one set of rules.
        auto message = classicStatusMessageOf(entry.dump());
        if (!message) continue;
        auto decoded = base::Base64::decode(message->base64Text);
        std::string body = decoded ? std::string(decoded->begin(), decoded->end()) : std::string();
        std::string links;
        if (auto it = entry.find("attachments"); it != entry.end() && it->is_object()) {
            // Keys are attachment ids and values their kinds: {"42": "document"} links to the
            // viewer with serverid=42. The JSON object is sorted by key as text, so the link for
            // "10" comes before the one for "9".
            for (const auto& [id, kind] : it->items()) {
                if (!kind.is_string()) continue;
                std::optional<std::string> name, href;
                if (kind.get<std::string>() == "document") {
                    // Without a callback, or when it finds no name, the attachment gets no link at
                    // all.
                    name = documentName ? documentName(id) : std::nullopt;
                    href = "corvane://documentation/viewer?serverid=" + id;
                } else if (kind.get<std::string>() == "news") {
                    name = "News";
                    href = std::string("corvane://news");
                }
                if (!name || !href) continue;
                // The id and the document name come from outside, so both are escaped before they
                // enter the markup.
                links += "<a href=\"" + base::XMLWriter::escapeAttribute(*href) + "\">" +
                         base::XMLWriter::escapeText(*name) + "</a> ";
            }
        }
        // Marks where the links belong. Only the first marker, 3 characters long, is replaced, and
        // it vanishes if there are no links. A text without a marker, or one that does not decode,
        // keeps its original Base64.
        const auto marker = body.find("@3%");
        if (decoded && marker != std::string::npos) {
            body.replace(marker, 3, links);
            message->base64Text = base::Base64::encode(std::string_view(body));
        }
        out.push_back(std::move(*message));
    }
    return out;
}

std::size_t NewsService::addedStatusMessages() const {
    std::lock_guard lock(m_mutex);
    return m_addedMessages.size();
}

// No value means that there is no news folder. Without `since` the answer is true; otherwise a
// stamp must be strictly later. With file stamps 90 and 100 and a message added at 120, since=100
// gives true and since=120 gives false.
std::optional<bool> NewsService::changedSince(const fs::path& root, std::optional<std::int64_t> since) const {
    const fs::path folder = root / "news";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    std::int64_t stamp = std::max(stampOf(folder / "news.json"), stampOf(folder / "notifications.json"));
    {
        std::lock_guard lock(m_mutex);
        stamp = std::max(stamp, m_changedAt);
    }
    return !since || stamp > *since;
}

// Counts all records or none: 5 records give 5 until the list is served, then 0, then 5 again once
// the file's stamp rises. A missing file gives no value, an unreadable one 0.
std::optional<std::int64_t> NewsService::newNewsCount(const fs::path& root) const {
    const fs::path list = root / "news" / "news.json";
    std::error_code ec;
    if (!fs::is_regular_file(list, ec)) return std::nullopt;
    {
        std::lock_guard lock(m_mutex);
        if (m_servedStamp && stampOf(list) <= *m_servedStamp) return 0;
    }
    auto parsed = readJSON(list);
    if (!parsed || !parsed->contains("news") || !(*parsed)["news"].is_array()) return 0;
    return static_cast<std::int64_t>((*parsed)["news"].size());
}

// Returns false until the call is known to be GetNews, which leaves other SOAP calls to other
// handlers.
bool NewsService::handleClassicSOAP(const httplib::Request& request, const std::string& body,
                                    const SampleServerOptions& options, httplib::Response& response) {
    if (request.method != "POST" || !ClassicService::isSOAPPath(request.path)) return false;
    const fs::path folder = fs::path(options.contentRoot) / "news";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    auto call = soapCallOf(body);
    if (!call) return false;
    const std::string& name = call->element;
    const std::string& plain = call->function;
    if (plain != "GetNews") return false;
    auto& args = call->arguments;
    // Asked for only after the function name has matched, so other calls do not touch this fault.
    // It precedes the credentials check, so the scripted reply goes out whoever asks.
    if (auto fault = takeFault("classic-news")) {
        answerScripted(*fault, response);
        return true;
    }
    if (auto code = classicCredentialsError(options, args)) {
        // SOAP 1.1 reports its errors over HTTP with status 500, so refused credentials come as
        // 500 with an envelope and not as 401.
        response.status = 500;
        response.set_content(credentialsRefusedEnvelope(kNewsContract, *code), "text/xml; charset=utf-8");
        return true;
    }
    // Taken before the file is read: if the file changes during the read, the older stamp is
    // recorded and newNewsCount() still reports the change. In the other order it could be missed.
    const std::int64_t served = stampOf(folder / "news.json");
    // A list that cannot be read becomes an empty object and so a page without items.
    auto list = readJSON(folder / "news.json").value_or(json::object());
    const std::string page = newsTickerPage(list, folder);
    {
        std::lock_guard lock(m_mutex);
        m_servedStamp = served;
    }
    // Element names are built from the call's own element: GetNews is answered by GetNewsResponse
    // holding GetNewsResult. The page is JSON carried as XML text, so it has to be escaped.
    response.set_content(soapEnvelope("<" + name + "Response xmlns=\"" + kNewsContract + "\"><" + name + "Result>" +
                                      base::XMLWriter::escapeText(page) + "</" + name + "Result></" + name +
                                      "Response>"),
                         "text/xml; charset=utf-8");
    return true;
}

// For a download the response is left alone and `file` is set; the caller then has to send that
// file.
bool NewsService::handle(const httplib::Request& request, const std::string& service, const fs::path& root,
                         httplib::Response& response, std::optional<fs::path>& file) {
    if (service != "news" && service != "notification") return false;
    if (request.method != "GET") return false;
    const fs::path folder = root / "news";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    const auto parts = pathComponents(request.path);
    std::map<std::string, std::string> query;
    // For a repeated parameter the last value wins.
    for (const auto& [k, v] : request.params) query[k] = v;

    if (service == "notification" && parts.size() == 1 && parts[0] == "notifications") {
        recordQuery("notifications", query);
        if (auto fault = takeFault("notifications")) {
            answerScripted(*fault, response);
            return true;
        }
        // Stays an empty array if the file is missing or has another shape, so the reply is
        // well-formed either way. Messages added at run time follow those from the file.
        json entries = json::array();
        if (auto stored = readJSON(folder / "notifications.json");
            stored && stored->contains("notifications") && (*stored)["notifications"].is_array())
            entries = (*stored)["notifications"];
        {
            std::lock_guard lock(m_mutex);
            // Parsed without a check, which relies on addStatusMessage() storing only what it has
            // parsed itself.
            for (const auto& added : m_addedMessages) entries.push_back(json::parse(added));
        }
        response.set_content(json{{"notifications", entries}}.dump(), "application/json");
        return true;
    }
    if (service != "news") return false;

    if (parts.size() == 1 && parts[0] == "news") {
        recordQuery("news", query);
        if (auto fault = takeFault("news")) {
            answerScripted(*fault, response);
            return true;
        }
        const std::int64_t served = stampOf(folder / "news.json");
        auto list = readJSON(folder / "news.json");
        // Recorded only after a successful read, so a failed request leaves the news counted as
        // new.
        if (list) {
            std::lock_guard lock(m_mutex);
            m_servedStamp = served;
        }
        if (!list) {
            response.status = 500;
            response.set_content("{\"error\":\"[500] The news could not be read\"}", "application/json");
            return true;
        }
        // Versions are sent only on request, with exactly "true" as the value. An absent `state`
        // leaves the set empty, which lets every version through.
        const bool withVersions = query.count("includeVersions") && query["includeVersions"] == "true";
        const auto states = query.count("state") ? splitBars(query["state"]) : std::set<std::string>();
        if (list->contains("news") && (*list)["news"].is_array()) {
            // Edits the parsed copy, not the file. With state "prod", a record with the versions
            // prod and draft keeps the first; a record that loses all of them stays in the list
            // with an empty array.
            for (auto& n : (*list)["news"]) {
                if (!n.is_object() || !n.contains("versions")) continue;
                if (!withVersions) {
                    n.erase("versions");
                    continue;
                }
                if (states.empty() || !n["versions"].is_array()) continue;
                json kept = json::array();
                for (const auto& v : n["versions"])
                    if (v.is_object() && states.count(newsTextOf(v, "state"))) kept.push_back(v);
                n["versions"] = std::move(kept);
            }
        }
        response.set_content(list->dump(), "application/json");
        return true;
    }
    // The path has the form news/x/versions/id/download. The second part is not looked at, because
    // the version id alone names the file.
    if (parts.size() == 5 && parts[0] == "news" && parts[2] == "versions" && parts[4] == "download") {
        if (auto fault = takeFault("news-download")) {
            answerScripted(*fault, response);
            return true;
        }
        const std::string versionID = parts[3];
        // Tested before the id is logged or joined to a path, so a refused id does not show up in
        // downloads().
        if (!newsIsPlainId(versionID)) {
            response.status = 404;
            response.set_content("{\"error\":\"[404] Not found\"}", "application/json");
            return true;
        }
        {
            std::lock_guard lock(m_mutex);
            // Logged without looking whether the file exists, so downloads() tells what was asked
            // for, not what was delivered.
            m_downloads.push_back(versionID);
        }
        file = folder / "files" / versionID;
        return true;
    }
    return false;
}

} // namespace corvane::sampleserver

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ClassicService.h"
#include "RouteLedger.h"
#include "SampleServer.h"

namespace httplib {
struct Request;
struct Response;
}

namespace corvane::sampleserver {

// The news and the status messages, read from the content folder's "news"
// folder:
//  - "news.json" ({"news":[...]}), the records as the news service sends
//    them, each version with its "state";
//  - "files/<version guid>", the file of each version;
//  - "notifications.json" ({"notifications":[...]}), the status messages
//    the notification service lists (optional).
// Routes (the names of setFault and callCount in quotes):
//  - GET "/news" on the "news" host ("news"): the news; "state" is a "|"
//    list of the version states kept (missing: all); without
//    "includeVersions=true" the versions are left out.
//  - GET "/news/<id>/versions/<id>/download" ("news-download").
//  - GET "/notifications" on the "notification" host ("notifications"):
//    the file's entries, then those added by addStatusMessage.
//  - SOAP "GetNews" ("classic-news"): the ticker's page data built from the
//    "prod" versions (each message the Base64 of its file when that is text).
// The change check of the "identity" host asks changedSince.
class NewsService : public RouteLedger {
public:
    // The version guids downloaded, in order.
    std::vector<std::string> downloads() const;

    // Adds a status message (a JSON object with "id", "createdAt", "title",
    // "message" and "attachments"): the notification list carries it and the
    // news count as changed. Answers false for text that is no such object.
    bool addStatusMessage(const std::string& entryJSON);
    std::size_t addedStatusMessages() const;
    // The classic status document's form of such an entry (its "message" is
    // the Base64 text); none for text that is no such object or lacks "id"
    // or "message".
    static std::optional<StatusDocument::Message> classicStatusMessageOf(const std::string& entryJSON);
    // The content folder's status messages ("notifications.json") in the
    // classic form, as an operator's classic server publishes them: its
    // status document has no attachment lists, so the "@3%" of a message's
    // text becomes the links themselves, a document by its server id with
    // the name `documentName` gives it (one it does not know is left out)
    // and a news item to the news. Entries that are no such message are
    // skipped; none without the file.
    static std::vector<StatusDocument::Message> classicStatusMessagesOf(
        const std::filesystem::path& root,
        const std::function<std::optional<std::string>(const std::string& id)>& documentName);

    // Whether the news or the status messages changed after `since`
    // (nanoseconds since 1970); none when the content folder has no news.
    std::optional<bool> changedSince(const std::filesystem::path& root, std::optional<std::int64_t> since) const;

    // What the classic status document counts as new news: the items of the
    // list when it changed after it was last handed out (GET "/news" or
    // GetNews), all of them before the first time, else 0; none when the
    // content folder has no news. A device that fetched the news hears of
    // no new ones until the list changes.
    std::optional<std::int64_t> newNewsCount(const std::filesystem::path& root) const;

    // Answers when the SOAP body calls GetNews and the content folder has news.
    bool handleClassicSOAP(const httplib::Request& request, const std::string& body,
                           const SampleServerOptions& options, httplib::Response& response);
    // Answers the news and notification hosts; `file` then names the file to serve.
    bool handle(const httplib::Request& request, const std::string& service, const std::filesystem::path& root,
                httplib::Response& response, std::optional<std::filesystem::path>& file);

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_downloads;
    std::vector<std::string> m_addedMessages;
    std::int64_t m_changedAt = 0;
    // The stamp of the news list when it was last handed out; none before.
    std::optional<std::int64_t> m_servedStamp;
};

} // namespace corvane::sampleserver

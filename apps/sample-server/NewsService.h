#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
class NewsService {
public:
    void setFault(const std::string& route, ScriptedReply reply);
    void clearFaults();
    int callCount(const std::string& route) const;
    std::vector<std::map<std::string, std::string>> queriesOf(const std::string& route) const;
    // The version guids downloaded, in order.
    std::vector<std::string> downloads() const;

    // Adds a status message (a JSON object with "id", "createdAt", "title",
    // "message" and "attachments"): the notification list carries it and the
    // news count as changed. Answers false for text that is no such object.
    bool addStatusMessage(const std::string& entryJSON);
    std::size_t addedStatusMessages() const;

    // Whether the news or the status messages changed after `since`
    // (nanoseconds since 1970); none when the content folder has no news.
    std::optional<bool> changedSince(const std::filesystem::path& root, std::optional<std::int64_t> since) const;

    // Answers when the SOAP body calls GetNews and the content folder has news.
    bool handleClassicSOAP(const httplib::Request& request, const std::string& body,
                           const SampleServerOptions& options, httplib::Response& response);
    // Answers the news and notification hosts; `file` then names the file to serve.
    bool handle(const httplib::Request& request, const std::string& service, const std::filesystem::path& root,
                httplib::Response& response, std::optional<std::filesystem::path>& file);

private:
    std::optional<ScriptedReply> takeFault(const std::string& route);

    mutable std::mutex m_mutex;
    std::map<std::string, ScriptedReply> m_faults;
    std::map<std::string, int> m_faultUses;
    std::map<std::string, int> m_calls;
    std::map<std::string, std::vector<std::map<std::string, std::string>>> m_queries;
    std::vector<std::string> m_downloads;
    std::vector<std::string> m_addedMessages;
    std::int64_t m_changedAt = 0;
};

} // namespace corvane::sampleserver

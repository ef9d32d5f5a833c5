#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}

namespace corvane::sampleserver {

struct SampleServerOptions;

// One version of a briefing as the classic history lists it.
struct BriefingHistoryEntry {
    std::optional<std::string> status = std::string("Released");
    std::optional<std::string> packageHash;
    std::optional<std::string> creationDate;     // XML date-time text
    std::optional<std::string> modificationDate; // XML date-time text
    std::optional<std::string> fileServerPath;
    std::optional<std::string> packageSize;
    std::optional<std::string> revision;
    std::optional<std::string> comment;
    std::optional<std::string> releasedOn;
};

// The classic briefing service's "GetBriefingHistory" and "GetBriefing"
// (and their "_Tenant" forms) from what a test sets per briefing
// identifier ("corvaneID"): the history entries and the master user. A
// briefing of the content folder that no test gave a master user has the one
// its briefings list names; any other identifier has an empty history and no
// master user. Credentials are checked as for the other classic functions.
class BriefingHistoryService {
public:
    void setHistory(const std::string& crID, std::vector<BriefingHistoryEntry> entries);
    void setMasterUser(const std::string& crID, std::optional<std::string> user);
    int callCount(const std::string& function) const;

    // Answers when the SOAP body calls one of the two functions.
    bool handle(const httplib::Request& request, const std::string& body, const SampleServerOptions& options,
                httplib::Response& response);

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::vector<BriefingHistoryEntry>> m_history;
    std::map<std::string, std::string> m_masterUsers;
    std::map<std::string, int> m_calls;
};

} // namespace corvane::sampleserver

/*
 * Answers the classic SOAP calls for a briefing's version history and its master user, from values
 * set in memory and, for the master user, with the content folder's briefings list as a fallback.
 * A request goes through one handler, which first settles whether the call is its own, then checks
 * the credentials, then gathers the content and wraps it in an envelope. The setters, the counter
 * query and the handler share their maps under one mutex. The list file is read before that mutex
 * is taken, so disk access holds up no other caller.
 */
#include "BriefingHistoryService.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "ClassicService.h"
#include "SampleServer.h"
#include "ScriptedReplies.h"
#include "base/XMLDocument.h"
#include "base/XMLWriter.h"

namespace corvane::sampleserver {

namespace {

constexpr const char* kContract = "http://corvane.example.com/";
constexpr const char* kDataContract = "http://schemas.datacontract.org/2004/07/CorvaneService.Briefing";

// The master user that the content folder's briefings list names for a
// briefing ("master_user" with its "name", as the REST list sends it); none
// for a briefing it does not list or lists without one.
std::optional<std::string> contentMasterUser(const std::string& contentRoot, const std::string& crID) {
    if (contentRoot.empty()) return std::nullopt;
    auto list = readJSON(std::filesystem::path(contentRoot) / "briefings" / "briefings.json");
    if (!list || !list->is_object()) return std::nullopt;
    auto briefings = list->find("briefings");
    if (briefings == list->end() || !briefings->is_array()) return std::nullopt;
    // The first entry with the guid decides: if it has no usable name the search ends there, and a
    // later duplicate is not looked at.
    for (const auto& b : *briefings) {
        if (!b.is_object()) continue;
        auto guid = b.find("guid");
        if (guid == b.end() || !guid->is_string() || guid->get<std::string>() != crID) continue;
        auto master = b.find("master_user");
        if (master == b.end() || !master->is_object()) return std::nullopt;
        auto name = master->find("name");
        if (name == master->end() || !name->is_string() || name->get<std::string>().empty()) return std::nullopt;
        return name->get<std::string>();
    }
    return std::nullopt;
}

// An absent value writes no element at all, while a present but empty one writes an empty element.
// Only the value is escaped, so the name must already be a valid XML name.
void element(std::string& out, const char* name, const std::optional<std::string>& value) {
    if (value) out += std::string("<b:") + name + ">" + base::XMLWriter::escapeText(*value) + "</b:" + name + ">";
}

} // namespace

void BriefingHistoryService::setHistory(const std::string& crID, std::vector<BriefingHistoryEntry> entries) {
    std::lock_guard lock(m_mutex);
    m_history[crID] = std::move(entries);
}

// No value erases the entry, which brings back the fallback to the content folder's name. An empty
// string is kept as set and is sent as an empty MasterUser.
void BriefingHistoryService::setMasterUser(const std::string& crID, std::optional<std::string> user) {
    std::lock_guard lock(m_mutex);
    if (user) m_masterUsers[crID] = *user;
    else m_masterUsers.erase(crID);
}

// Counts are kept under the plain function name that handle compares with, and calls refused for
// their credentials are not in them.
int BriefingHistoryService::callCount(const std::string& function) const {
    std::lock_guard lock(m_mutex);
    auto it = m_calls.find(function);
    return it == m_calls.end() ? 0 : it->second;
}

bool BriefingHistoryService::handle(const httplib::Request& request, const std::string& body,
                                    const SampleServerOptions& options, httplib::Response& response) {
    // False means that the call belongs elsewhere, and the response is then untouched.
    if (request.method != "POST" || !ClassicService::isSOAPPath(request.path)) return false;
    auto call = soapCallOf(body);
    if (!call) return false;
    const std::string& name = call->element;
    const std::string& plain = call->function;
    if (plain != "GetBriefingHistory" && plain != "GetBriefing") return false;

    auto& args = call->arguments;
    // A refused call has still been answered, hence true. It returns before the count and before
    // any briefing data is looked up.
    if (auto code = classicCredentialsError(options, args)) {
        response.status = 500;
        response.set_content(credentialsRefusedEnvelope(kContract, *code), "text/xml; charset=utf-8");
        return true;
    }
    const std::string crID = args["corvaneID"];
    // One that no test set: the content folder's, as the REST list names it.
    const auto listed = plain == "GetBriefing" ? contentMasterUser(options.contentRoot, crID) : std::nullopt;
    std::string content;
    {
        std::lock_guard lock(m_mutex);
        ++m_calls[plain];
        if (plain == "GetBriefingHistory") {
            // For an unknown identifier the map's [] adds an empty list, so the answer is a result
            // without files rather than a fault.
            for (const auto& e : m_history[crID]) {
                content += "<b:BriefingServiceDomainService.BriefingFile>";
                element(content, "Status", e.status);
                element(content, "PackageHash", e.packageHash);
                element(content, "CreationDate", e.creationDate);
                element(content, "ModificationDate", e.modificationDate);
                element(content, "FileServerPath", e.fileServerPath);
                element(content, "PackageSize", e.packageSize);
                element(content, "Revision", e.revision);
                element(content, "Comment", e.comment);
                element(content, "ReleasedOn", e.releasedOn);
                content += "</b:BriefingServiceDomainService.BriefingFile>";
            }
        } else {
            // A name that was set wins over the listed one. With neither, the content stays empty
            // and the result element has no children.
            auto it = m_masterUsers.find(crID);
            const auto master = it != m_masterUsers.end() ? std::optional<std::string>(it->second) : listed;
            if (master)
                content = "<b:CR_ID>" + base::XMLWriter::escapeText(crID) + "</b:CR_ID><b:MasterUser>" +
                          base::XMLWriter::escapeText(*master) + "</b:MasterUser>";
        }
    }
    // The called element's own name is echoed, so a call of GetBriefing_Tenant is answered with
    // GetBriefing_TenantResponse holding GetBriefing_TenantResult.
    response.set_content(soapEnvelope("<" + name + "Response xmlns=\"" + kContract + "\"><" + name +
                                      "Result xmlns:b=\"" + kDataContract + "\">" + content + "</" + name +
                                      "Result></" + name + "Response>"),
                         "text/xml; charset=utf-8");
    return true;
}

} // namespace corvane::sampleserver

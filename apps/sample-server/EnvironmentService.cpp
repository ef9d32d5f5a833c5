/*
 * Answers SOAP calls and REST requests from replies held in memory, and records the confirmations
 * it receives. handle picks the SOAP or REST path by whether restService is empty; false leaves
 * the request to the caller. On both paths a scripted fault is taken before credentials are
 * checked, so it also strikes requests that would be refused. One mutex guards the configured
 * replies and the records, which lets the setters and getters run while requests are being served.
 * It isn't recursive, so code holding it must not call back into a method that locks it.
 */
#include "EnvironmentService.h"

#include "ScriptedReplies.h"

#include "ClassicService.h"
#include "ConfirmationLedger.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <memory>
#include <thread>

#include <httplib.h>

#include "base/XMLDocument.h"
#include "base/XMLWriter.h"

namespace corvane::sampleserver {

namespace {

constexpr const char* kEnvContract = "http://corvane.example.com/";

// The function name is used as called: "GetUpdates_Tenant" is answered with
// "GetUpdates_TenantResponse" and "GetUpdates_TenantResult". The content goes in unescaped and
// must be well-formed; elements in it inherit the contract namespace unless they reset it, as the
// default replies do with an empty xmlns.
std::string envSoapResult(const std::string& function, const std::string& content) {
    return soapEnvelope("<" + function + "Response xmlns=\"" + kEnvContract + "\"><" + function + "Result>" + content +
                        "</" + function + "Result></" + function + "Response>");
}

// The text is escaped here, and the code goes into ErrorCode because the HTTP status is 500
// whatever the refusal.
std::string envSoapFault(const std::string& text, int code) {
    return soapEnvelope("<soap:Fault><faultcode>soap:Server</faultcode><faultstring>" +
                        base::XMLWriter::escapeText(text) + "</faultstring><detail><ServiceFault xmlns=\"" +
                        kEnvContract + "\"><ErrorCode>" + std::to_string(code) +
                        "</ErrorCode></ServiceFault></detail></soap:Fault>");
}

// Names without the tenant suffix. handleSOAP treats whatever isn't one of the first two as a
// confirmation, so a name added here needs its own branch there.
const char* kEnvFunctions[] = {"GetEnvironmentVars", "GetUpdates", "UpdateConfirmation"};

// One line on the standard output for each read confirmation received, so
// that whoever runs the server (and the end-to-end tests) sees it arrive.
// Control characters become spaces and the line stays short.
void announceConfirmation(const std::map<std::string, std::string>& fields) {
    std::string line = "confirmation received:";
    for (const auto& [key, value] : fields) line += " " + key + "=" + value;
    if (line.size() > 600) line.resize(600);
    // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 text, would
    // otherwise be negative and turn into spaces.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

// The pointer is stored without taking ownership; null switches the forwarding off.
void EnvironmentService::setConfirmationLedger(ConfirmationLedger* ledger) {
    std::lock_guard lock(m_mutex);
    m_ledger = ledger;
}

void EnvironmentService::setEnvironmentVarsXML(std::string xml) {
    std::lock_guard lock(m_mutex);
    m_environmentVarsXML = std::move(xml);
}

void EnvironmentService::setApplicationsXML(std::string xml) {
    std::lock_guard lock(m_mutex);
    m_applicationsXML = std::move(xml);
}

void EnvironmentService::setAdapters(std::vector<Adapter> adapters) {
    std::lock_guard lock(m_mutex);
    m_adapters = std::move(adapters);
}

// An empty optional returns "/adapters" to the list built from m_adapters.
void EnvironmentService::setAdapterListBody(std::optional<std::string> body) {
    std::lock_guard lock(m_mutex);
    m_adapterListBody = std::move(body);
}

void EnvironmentService::setUserRecord(std::optional<std::string> body) {
    std::lock_guard lock(m_mutex);
    m_userRecord = std::move(body);
}

// Returns a copy made under the lock, so the caller can go through it while more confirmations
// arrive.
std::vector<std::map<std::string, std::string>> EnvironmentService::receivedConfirmations() const {
    std::lock_guard lock(m_mutex);
    return m_confirmations;
}

std::vector<std::string> EnvironmentService::receivedConfirmationBodies() const {
    std::lock_guard lock(m_mutex);
    return m_confirmationBodies;
}

bool EnvironmentService::handle(const httplib::Request& request, const httplib::ContentReader* reader,
                                const std::string& soapBody, const std::string& restService,
                                const SampleServerOptions& options, httplib::Response& response) {
    if (restService.empty()) {
        if (request.method != "POST" || soapBody.empty()) return false;
        return handleSOAP(soapBody, options, response);
    }
    return handleREST(request, reader, restService, options, response);
}

bool EnvironmentService::handleSOAP(const std::string& body, const SampleServerOptions& options,
                                    httplib::Response& response) {
    auto doc = base::XMLDocument::parse(body);
    if (!doc) return false;
    // local-name() ignores namespaces, so any envelope prefix or SOAP version matches. A body with
    // no call, or with several, is left to the caller.
    auto functions = doc->nodesForXPath("/*[local-name()='Envelope']/*[local-name()='Body']/*");
    if (!functions || functions->size() != 1) return false;
    auto function = functions->front();
    std::string name = function.localName();
    static const std::string kTenant = "_Tenant";
    // The name must be longer than the suffix, so "_Tenant" alone isn't cut down to an empty name.
    // "GetUpdates_Tenant" has 17 characters, and dropping 7 leaves "GetUpdates".
    bool tenantForm =
        name.size() > kTenant.size() && name.compare(name.size() - kTenant.size(), kTenant.size(), kTenant) == 0;
    std::string plain = tenantForm ? name.substr(0, name.size() - kTenant.size()) : name;
    bool mine = false;
    for (const char* f : kEnvFunctions) mine = mine || plain == f;
    if (!mine) return false;

    // Looked up by the plain name, so both forms of a function share one scripted fault.
    if (auto fault = takeFault(plain)) {
        answerScripted(*fault, response);
        return true;
    }
    std::map<std::string, std::string> args;
    // Keyed by local name; when an argument is repeated, the last one wins.
    for (const auto& child : function.children()) args[child.localName()] = child.stringValue();
    if (auto code = classicCredentialsError(options, args)) {
        response.status = 500;
        response.set_content(envSoapFault("Credentials refused", *code), "text/xml; charset=utf-8");
        return true;
    }

    std::string content;
    if (plain == "GetEnvironmentVars") {
        std::lock_guard lock(m_mutex);
        content = m_environmentVarsXML;
    } else if (plain == "GetUpdates") {
        std::lock_guard lock(m_mutex);
        content = m_applicationsXML;
    } else {
        // Searches the whole document, so the elements are found at any depth. A call with no
        // confirmations is still answered with "true".
        auto confirmations = doc->nodesForXPath("//*[local-name()='Confirmation']");
        std::lock_guard lock(m_mutex);
        if (confirmations)
            for (const auto& c : *confirmations) {
                std::map<std::string, std::string> attributes;
                for (const auto& [k, v] : c.attributes()) attributes[k] = v;
                announceConfirmation(attributes);
                // An absent attribute reaches the ledger as an empty string. The ledger is called
                // with m_mutex held, and before the map is moved into the record, since the move
                // empties it.
                if (m_ledger)
                    m_ledger->record(attributes["DocumentID"], attributes["RevisionNumber"],
                                     attributes["ConfirmationDate"]);
                m_confirmations.push_back(std::move(attributes));
            }
        content = "true";
    }
    response.set_content(envSoapResult(name, content), "text/xml; charset=utf-8");
    return true;
}

bool EnvironmentService::handleREST(const httplib::Request& request, const httplib::ContentReader* reader,
                                    const std::string& service, const SampleServerOptions& options,
                                    httplib::Response& response) {
    const std::string& path = request.path;
    // "/adapters/" takes 10 characters and "/data" 5, so a length above 15 guarantees a guid of at
    // least one character. Without that test "/adapters/data", whose prefix and suffix share a
    // slash, would match and make the length computed for the guid below wrap around.
    bool adapters = service == "environment" && request.method == "GET" &&
                    (path == "/adapters" || (path.rfind("/adapters/", 0) == 0 && path.size() > 15 &&
                                             path.compare(path.size() - 5, 5, "/data") == 0));
    bool user = service == "identity" && request.method == "GET" && path == "/users/me";
    // Decided before the body is read, so the caller gets the request untouched. The block
    // releases the lock, which is taken again further down.
    if (user) {
        std::lock_guard lock(m_mutex);
        if (!m_userRecord) return false;
    }
    bool confirmations = service == "document" && request.method == "POST" && path == "/confirmations";
    if (!adapters && !user && !confirmations) return false;

    std::string body;
    if (reader)
        (*reader)([&](const char* data, std::size_t n) {
            // Once 16 MiB (2 to the 24th bytes) are held, further chunks are read but dropped. The
            // test precedes the append, so the last chunk kept may go past the limit.
            if (body.size() < (std::size_t(1) << 24)) body.append(data, n);
            return true;
        });
    std::string route = path.substr(1);
    // Recorded before the fault and the token check, so failed and refused requests count too.
    recordQuery(route, request);
    if (auto fault = takeFault(route)) {
        answerScripted(*fault, response);
        return true;
    }
    if (options.bearerToken && request.get_header_value("Authorization") != "Bearer " + *options.bearerToken) {
        response.status = 401;
        response.set_content("{\"error\":\"[401] Unauthorized\"}", "application/json");
        return true;
    }
    // Locked only after the scripted reply, which may wait; holding the mutex through that would
    // stall other requests and the setters.
    std::lock_guard lock(m_mutex);
    if (confirmations) {
        // Only the printed line is shortened and stripped of control characters; the stored body
        // keeps them.
        announceConfirmation({{"body", body}});
        m_confirmationBodies.push_back(body);
        response.set_content("{\"status\":\"ok\"}", "application/json");
        return true;
    }
    if (user) {
        // Checked a second time because setUserRecord may have cleared the record between the two
        // locks.
        if (!m_userRecord) {
            response.status = 404;
            response.set_content("{\"error\":\"[404] Not found\"}", "application/json");
        } else {
            response.set_content(*m_userRecord, "application/json");
        }
        return true;
    }
    if (path == "/adapters") {
        if (m_adapterListBody) {
            response.set_content(*m_adapterListBody, "application/json");
            return true;
        }
        std::string list = "{\"adapters\":[";
        for (std::size_t i = 0; i < m_adapters.size(); ++i) {
            if (i) list += ",";
            // The guid and name are inserted as they are, so they must need no JSON escaping. With
            // no adapters the reply is an empty array.
            list += "{\"guid\":\"" + m_adapters[i].guid + "\",\"name\":\"" + m_adapters[i].name + "\"}";
        }
        list += "]}";
        response.set_content(list, "application/json");
        return true;
    }
    // For "/adapters/g1/data", 17 characters long, this takes 2 characters from position 10: "g1".
    std::string guid = path.substr(10, path.size() - 15);
    for (const auto& a : m_adapters)
        if (a.guid == guid && a.data) {
            response.set_content(*a.data, "application/json");
            return true;
        }
    response.status = 404;
    response.set_content("{\"error\":\"[404] Not found\"}", "application/json");
    return true;
}

} // namespace corvane::sampleserver

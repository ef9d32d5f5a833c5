#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "RouteLedger.h"
#include "SampleServer.h"


namespace httplib {
struct Request;
struct Response;
class ContentReader;
}

namespace corvane::sampleserver {

// The environment, applications and read-confirmation services:
//  - SOAP "GetEnvironmentVars": the "EnvironmentVars" element set with
//    setEnvironmentVarsXML (a typed, empty dictionary by default).
//  - SOAP "GetUpdates": the "iPadApps" element set with setApplicationsXML.
//  - SOAP "UpdateConfirmation": records the attributes of every
//    "Confirmation" element of its "xml" argument, hands each to the
//    confirmation ledger (which the catalogue reports them from) and answers
//    "true".
//  - On the "environment" host, GET "/adapters" (the adapter list) and
//    "/adapters/<guid>/data" (that adapter's data); on the "identity" host,
//    GET "/users/me" (the user record). The query items of each request are
//    recorded.
//  - On the "document" host, POST "/confirmations": records the JSON body and
//    answers {"status":"ok"}.
// Each route (the SOAP function's name, or the REST path without its leading
// "/", e.g. "adapters/g1/data") can be made to fail, wait or cut its reply
// with setFault.
class ConfirmationLedger;

class EnvironmentService : public RouteLedger {
public:
    // Where the received read confirmations are kept for the catalogue to
    // acknowledge; outlives the service. None: they are only recorded here.
    void setConfirmationLedger(ConfirmationLedger* ledger);
    struct Adapter {
        std::string guid;
        std::string name;
        // The body of its data reply; none answers 404.
        std::optional<std::string> data;
    };

    void setEnvironmentVarsXML(std::string xml);
    void setApplicationsXML(std::string xml);
    // The adapters of the list reply, in order; `listBody` when set replaces
    // the list reply's whole body (for malformed lists).
    void setAdapters(std::vector<Adapter> adapters);
    void setAdapterListBody(std::optional<std::string> body);
    // None (the default) leaves "/users/me" to the content folder.
    void setUserRecord(std::optional<std::string> body);

    // The attributes of each "Confirmation" received, in order of arrival.
    std::vector<std::map<std::string, std::string>> receivedConfirmations() const;
    // The bodies received by POST "/confirmations".
    std::vector<std::string> receivedConfirmationBodies() const;

    // Answers when the request is one of the above. `soapBody` is the body of
    // a SOAP request (already read); `reader` reads a REST request's body.
    bool handle(const httplib::Request& request, const httplib::ContentReader* reader, const std::string& soapBody,
                const std::string& restService, const SampleServerOptions& options, httplib::Response& response);

private:
    bool handleSOAP(const std::string& body, const SampleServerOptions& options, httplib::Response& response);
    bool handleREST(const httplib::Request& request, const httplib::ContentReader* reader,
                    const std::string& service, const SampleServerOptions& options, httplib::Response& response);

    mutable std::mutex m_mutex;
    std::string m_environmentVarsXML = "<EnvironmentVars xmlns=\"\" type=\"dict\"/>";
    std::string m_applicationsXML = "<iPadApps xmlns=\"\"/>";
    std::vector<Adapter> m_adapters;
    std::optional<std::string> m_adapterListBody;
    // None: "/users/me" is served from the content folder like any REST path.
    std::optional<std::string> m_userRecord;
    ConfirmationLedger* m_ledger = nullptr;
    std::vector<std::map<std::string, std::string>> m_confirmations;
    std::vector<std::string> m_confirmationBodies;
};

} // namespace corvane::sampleserver

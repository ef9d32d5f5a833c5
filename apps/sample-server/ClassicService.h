#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
class ConfirmationLedger;

// What the sample server tells about new content: the status document of the
// classic "CheckStatus" reply.
struct StatusDocument {
    struct Message {
        std::string id;
        std::string title;
        std::string created; // empty: no "Created" attribute
        std::string base64Text;
    };
    // Element name ("Library", "NewsTicker", "Memos", "Interval", ...) -> Count.
    std::map<std::string, std::int64_t> counts;
    std::optional<std::string> minAppVersion;
    std::vector<Message> messages;
    // When set, "Library" counts what the operator's server counts for a
    // device: the catalogue's documents that are new or changed since the
    // catalogue was last handed out (all of them before the first time, and
    // none while the content folder has no catalogue), so
    // that a device that has synchronised hears of no new content until
    // the content folder's catalogue changes. What was handed out is kept
    // in the upload folder (".served-catalogue"), for a server started again.
    bool libraryFromCatalogue = false;
    // When set, "NewsTicker" counts what it answers at each check (none:
    // the element is left out) in place of `counts`' value.
    std::function<std::optional<std::int64_t>()> newsTickerCount;
};

// The classic error code for the credentials in a SOAP call's arguments
// (905 user, 906 password, 908 tenant); none when they are the configured ones.
std::optional<int> classicCredentialsError(const SampleServerOptions& options,
                                           const std::map<std::string, std::string>& args);

// The one function a classic SOAP request's body calls: its name with a
// "_Tenant" ending taken off, and its arguments by element name; none for a
// body that is no envelope calling exactly one function.
struct SOAPCall {
    std::string element; // the function's element name as sent
    std::string function;
    std::map<std::string, std::string> arguments;
};
std::optional<SOAPCall> soapCallOf(const std::string& body);

// `inner` as the body of a SOAP envelope.
std::string soapEnvelope(const std::string& inner);
// The envelope of the SOAP fault that refuses a call's credentials with the
// classic `code`, in the service contract `contract`.
std::string credentialsRefusedEnvelope(const std::string& contract, int code);

// The classic SOAP services, the second generation's change checks and the
// identity provider's discovery document:
//  - POST to the four SOAP service paths: the 17 functions (and their
//    "_Tenant" forms); SOAP faults with "ErrorCode" 905/906/908 for wrong
//    credentials; an unknown function is a SOAP fault without a code.
//  - "GetMenuXml_ConnID": the content folder's "menu.xml", with the read
//    confirmations received so far set on their versions (ConfirmationLedger.h);
//    an empty catalogue for a folder without one.
//  - "GetServiceVersion" answers the configured version; with none the
//    services answer 404, as a second-generation server does.
//  - GET "changes/check" on a REST service host: "true" or "false" as set.
//  - GET ".../.well-known/openid-configuration": the discovery document.
class ClassicService {
public:
    // The read confirmations that the catalogue acknowledges; outlives the
    // service. None: the catalogue is served as the content folder has it.
    void setConfirmationLedger(const ConfirmationLedger* ledger);
    void setServiceVersion(std::optional<std::string> version);
    std::optional<std::string> serviceVersion() const;
    void setStatusDocument(StatusDocument document);
    // A status message that the next "CheckStatus" reply lists beside the
    // document's own, and no later one: a test's way of sending one message.
    void queueStatusMessage(StatusDocument::Message message);
    // None: the service host serves "changes/check" from the content folder.
    void setServiceChanged(const std::string& service, std::optional<bool> changed);
    // Calls of a SOAP function (plain name, "_Tenant" removed).
    int callCount(const std::string& function) const;

    static bool isSOAPPath(const std::string& path);
    // Answers when the request is one of the above; `body` is the whole request body.
    bool handle(const httplib::Request& request, const std::string& body, const std::string& restService,
                const SampleServerOptions& options, const std::string& baseURL, httplib::Response& response);

    std::string statusDocumentXML() const;

private:
    // `counts` in place of the document's own of those names ("Library",
    // "NewsTicker"; a negative one leaves the element out); `queued` listed
    // after the document's own messages.
    std::string statusDocumentXML(const std::map<std::string, std::int64_t>& counts,
                                  const std::vector<StatusDocument::Message>& queued) const;
    bool handleSOAP(const std::string& body, const SampleServerOptions& options, httplib::Response& response);

    // The content folder's "menu.xml" as the catalogue's answers use it: read
    // and parsed once for as long as the file stays the same, where each
    // answer read and parsed the whole file again.
    struct Catalogue {
        struct Stamp {
            std::uint64_t device = 0, inode = 0;
            std::int64_t modifiedSeconds = 0, modifiedNanoseconds = 0, changedSeconds = 0, changedNanoseconds = 0;
            std::int64_t size = 0;
            bool operator==(const Stamp&) const = default;
        };
        std::string path;
        Stamp stamp;
        // The file's text without its XML declaration.
        std::string elements;
        // Document ID -> its versions and their hashes (catalogueSignatures).
        std::map<std::string, std::string> signatures;
    };
    // None when the folder has no catalogue.
    std::shared_ptr<const Catalogue> catalogueOf(const std::string& contentRoot);

    mutable std::mutex m_mutex;
    std::optional<std::string> m_version = std::string("5.0.0");
    StatusDocument m_status;
    std::vector<StatusDocument::Message> m_queuedMessages;
    std::map<std::string, bool> m_changed;
    std::map<std::string, int> m_calls;
    const ConfirmationLedger* m_ledger = nullptr;
    // Document ID -> its versions and hashes, of the catalogue last handed
    // out; none before the first.
    std::optional<std::map<std::string, std::string>> m_servedCatalogue;
    std::mutex m_catalogueMutex;
    std::shared_ptr<const Catalogue> m_catalogue; // under m_catalogueMutex
};

} // namespace corvane::sampleserver

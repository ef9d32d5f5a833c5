#include "server/CRSOAPConnection.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Localization.h"
#include "core/services/CRPreferences.h"
#include "base/XMLStreamParser.h"

namespace corvane {

std::shared_ptr<CRSOAPConnection> CRSOAPConnection::connectionWithRequest(const net::URLRequest& request,
                                                                          std::weak_ptr<CRConnectionDelegate> delegate,
                                                                          const CRPreferences& preferences,
                                                                          std::optional<std::string> userName) {
    auto connection = std::shared_ptr<CRSOAPConnection>(new CRSOAPConnection(preferences));
    connection->m_userName = std::move(userName);
    connection->start(request, std::move(delegate));
    return connection;
}

std::shared_ptr<CRSOAPConnection> CRSOAPConnection::synchronousConnectionWithRequest(const net::URLRequest& request,
                                                                                     const CRPreferences& preferences,
                                                                                     std::optional<std::string> userName) {
    auto connection = std::shared_ptr<CRSOAPConnection>(new CRSOAPConnection(preferences));
    connection->m_userName = std::move(userName);
    connection->start(request, {});
    connection->waitUntilFinished();
    return connection;
}

namespace {

// What the checks of a reply need from it, read in one streaming pass: a
// catalogue comes as a reply of tens of megabytes, which must not be built
// into a tree only to look for a fault.
struct SoapReplyScan {
    bool readable = false;
    bool hasFault = false;
    std::optional<std::string> errorCode;   // the text of the first ErrorCode element, anywhere
    std::optional<std::string> faultString; // the text of the first faultstring inside a Fault
};

std::string_view localName(std::string_view qualified) {
    const auto colon = qualified.find(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

SoapReplyScan scanSoapReply(const base::Data& data) {
    // The texts looked for are short; a longer one is cut, not held whole.
    constexpr std::size_t kMaxText = 4096;
    // libxml2's own limit of nesting, which a tree of the reply had as well.
    constexpr std::size_t kMaxDepth = 256;
    SoapReplyScan scan;
    std::vector<std::string> open; // local names of the open elements
    std::optional<std::size_t> inErrorCode, inFaultString; // depth of the element being read
    base::XMLStreamParser parser;
    parser.onStartElement = [&](std::string_view name, const std::vector<base::XMLStreamAttribute>&) {
        const std::string_view local = localName(name);
        if (local == "Fault") scan.hasFault = true;
        if (local == "ErrorCode" && !scan.errorCode) {
            scan.errorCode.emplace();
            inErrorCode = open.size();
        }
        if (local == "faultstring" && !scan.faultString && !open.empty() && open.back() == "Fault") {
            scan.faultString.emplace();
            inFaultString = open.size();
        }
        if (open.size() >= kMaxDepth) {
            parser.abortParsing(); // an aborted pass is an unreadable reply
            return;
        }
        open.emplace_back(local);
    };
    parser.onEndElement = [&](std::string_view) {
        if (!open.empty()) open.pop_back();
        if (inErrorCode == open.size()) inErrorCode.reset();
        if (inFaultString == open.size()) inFaultString.reset();
    };
    parser.onCharacters = [&](std::string_view text) {
        for (auto [at, target] : {std::pair{inErrorCode, &scan.errorCode}, std::pair{inFaultString, &scan.faultString}})
            if (at && (*target)->size() < kMaxText) (*target)->append(text.substr(0, kMaxText - (*target)->size()));
    };
    scan.readable = parser.parseData(base::ByteView(data.data(), data.size())).ok();
    return scan;
}

long errorCodeOf(const SoapReplyScan& scan) {
    if (!scan.readable || !scan.errorCode) return 200;
    const std::string& text = *scan.errorCode;
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE) return 0;
    return value;
}

} // namespace

long CRSOAPConnection::extractErrorCodeFromResponseData() const {
    if (!m_connectionData) return 200;
    return errorCodeOf(scanSoapReply(*m_connectionData));
}

void CRSOAPConnection::checkSoapResponse() {
    std::optional<SoapReplyScan> scan;
    if (m_connectionData) scan = scanSoapReply(*m_connectionData);
    m_replyWasWellFormed = scan && scan->readable;
    long code = scan ? errorCodeOf(*scan) : 200;
    // A reply without a server code keeps an HTTP error's status: turning it
    // into 200 would let callers that test the status take a refusal for success.
    if (code == 200 && m_connectionError) return;
    m_connectionStatus = code;
    switch (m_connectionStatus) {
    case 905:
    case 906:
    case 908:
    case 951:
        m_connectionError = statusError(m_connectionStatus, userName());
        return;
    default:
        break;
    }
    if (m_connectionError || !m_connectionData || m_connectionData->empty()) return;
    // A reply that is not a SOAP answer, or a fault without a known code, is
    // never a success, even when it came with HTTP 200.
    if (!scan->readable) {
        m_connectionError = base::Error(CRPreferences::errorDomain(), -1, base::localized("Error"),
                                        base::localized("The server's reply could not be read"));
        return;
    }
    if (scan->hasFault) {
        std::string reason = scan->faultString.value_or("");
        if (reason.empty()) reason = base::localized("SOAP fault");
        m_connectionError = base::Error(CRPreferences::errorDomain(), m_connectionStatus, base::localized("Error"), reason);
    }
}

void CRSOAPConnection::didFinishLoading() {
    checkSoapResponse();
    finishConnection();
}

} // namespace corvane

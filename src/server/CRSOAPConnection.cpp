#include "server/CRSOAPConnection.h"

#include <cerrno>
#include <cstdlib>

#include "base/Localization.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRXMLDocument.h"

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

long CRSOAPConnection::extractErrorCodeFromResponseData() const {
    if (!m_connectionData) return 200;
    auto doc = CRXMLDocument::initWithData(*m_connectionData);
    if (!doc) return 200;
    auto faults = doc->nodesForXPath("//*[local-name()='Fault']");
    if (!faults) return 200;
    auto codes = doc->nodesForXPath("//*[local-name()='ErrorCode']");
    if (!codes || codes->empty()) return 200;
    const std::string text = codes->front().stringValue.value_or("");
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE) return 0;
    return value;
}

void CRSOAPConnection::checkSoapResponse() {
    long code = extractErrorCodeFromResponseData();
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
    auto doc = CRXMLDocument::initWithData(*m_connectionData);
    if (!doc) {
        m_connectionError = base::Error(CRPreferences::errorDomain(), -1, base::localized("Error"),
                                        base::localized("The server's reply could not be read"));
        return;
    }
    auto faults = doc->nodesForXPath("//*[local-name()='Fault']");
    if (faults && !faults->empty()) {
        std::string reason;
        if (auto texts = doc->nodesForXPath("//*[local-name()='Fault']/*[local-name()='faultstring']");
            texts && !texts->empty())
            reason = texts->front().stringValue.value_or("");
        if (reason.empty()) reason = base::localized("SOAP fault");
        m_connectionError = base::Error(CRPreferences::errorDomain(), m_connectionStatus, base::localized("Error"), reason);
    }
}

void CRSOAPConnection::didFinishLoading() {
    checkSoapResponse();
    finishConnection();
}

} // namespace corvane

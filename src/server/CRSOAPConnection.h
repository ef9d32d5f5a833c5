#pragma once

#include "server/CRConnection.h"

namespace corvane {

// The classic connection for SOAP requests: before it reports, it reads the
// server's error code (the first "ErrorCode" element in any namespace) out of
// the reply and makes it the status; 905, 906, 908 and 951 also set the error.
class CRSOAPConnection : public CRConnection {
public:
    // `userName`: whom the request was sent for, named by the 905 message
    // (by default the user of the settings store).
    static std::shared_ptr<CRSOAPConnection> connectionWithRequest(const net::URLRequest& request,
                                                                   std::weak_ptr<CRConnectionDelegate> delegate,
                                                                   const CRPreferences& preferences,
                                                                   std::optional<std::string> userName = std::nullopt);
    static std::shared_ptr<CRSOAPConnection> synchronousConnectionWithRequest(
        const net::URLRequest& request, const CRPreferences& preferences,
        std::optional<std::string> userName = std::nullopt);

    // 200 when the body is not XML or holds no "ErrorCode".
    long extractErrorCodeFromResponseData() const;
    void checkSoapResponse();
    // Whether the reply body, as checkSoapResponse last read it, parsed
    // whole as XML: a caller about to check the same body for that learns
    // it without a second pass over a reply of tens of megabytes.
    bool replyWasWellFormed() const { return m_replyWasWellFormed; }

    // Kept for the owner; the connection never reads it.
    std::weak_ptr<CRConnectionDelegate> delegate;

protected:
    using CRConnection::CRConnection;
    void didFinishLoading() override;

private:
    bool m_replyWasWellFormed = false;
};

} // namespace corvane

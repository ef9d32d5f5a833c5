#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/Result.h"
#include "core/services/CRBasicConcurrentOperation.h"
#include "net/URLRequest.h"
#include "server/CRClassicCredentials.h"
#include "server/CRConnectionDelegate.h"
#include "server/CRServerEndpoint.h"
#include "store/ObjectID.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class Briefing;
class CRBriefingUploadObject;
class CRConnection;
class CRLogger;
class CRPreferences;

// Tells the classic content server, through the SOAP function
// "FinalizeBriefing", that the package uploaded under the upload object's
// file name is the briefing's final version, and archives the briefing ("7").
//
// The reply's content is not read: the connection's error decides. A
// transport failure or any server error is the operation's error and the
// briefing stays finalised ("5") for the next upload run; the one exception
// is the testing mode, where a code 500 counts as done and is logged as the
// "Controlled error" it is. A briefing of a description with imported
// briefings is archived without a request (its package came from a file).
//
// The body runs on the main queue (the connection reports there); the
// briefing is read and archived in `context` on the main thread. Make with
// std::make_shared.
//
// The operation holds itself while its connection runs; the connection
// holds it only weakly.
class CRFinalizeBriefingOperation : public CRBasicConcurrentOperation, public CRConnectionDelegate {
public:
    struct Services {
        // Required: the testing mode and the request's settings.
        const CRPreferences* preferences = nullptr;
        // Required: the main context holding the briefing.
        std::shared_ptr<store::ManagedObjectContext> context;
        // The classic server of the moment; required to be non-empty.
        CRServerEndpoint endpoint;
        // Where the credentials come from (none: the settings store).
        CRClassicCredentials::Source classicCredentials;
        // Required: the log that records the briefing's archiving.
        std::shared_ptr<CRLogger> log;

        base::Result<void> verify() const;
    };

    CRFinalizeBriefingOperation(Services services, store::ObjectID briefing, std::string fileName);

    const store::ObjectID& briefingID() const { return m_briefingID; }
    const std::string& fileName() const { return m_fileName; }
    // The running SOAP connection, while it runs.
    const std::shared_ptr<CRConnection>& crConnection() const { return m_connection; }

    void executeOperationLogic() override;
    void startFinalizeRequest();
    void changeBriefingStateToArchived();
    void crConnectionDidFinished(CRConnection& connection) override;

    // The request for the briefing: none when its id, the file name, the
    // size or the hash is empty. "packageSize" is plain decimal digits.
    std::optional<net::URLRequest> finalizeRequestForBriefing(const Briefing& briefing) const;

private:
    Briefing* briefing() const;
    void finishWithError(std::optional<base::Error> error);

    Services m_services;
    store::ObjectID m_briefingID;
    std::string m_fileName;
    std::shared_ptr<CRConnection> m_connection;
    // The operation itself while its connection runs.
    std::shared_ptr<CRFinalizeBriefingOperation> m_keepAlive;
};

} // namespace corvane

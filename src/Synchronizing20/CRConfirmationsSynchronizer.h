#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/Error.h"
#include "base/Result.h"
#include "net/URLRequest.h"
#include "server/CRDataTransferManager.h"
#include "server/CRSynchronizeModule.h"

namespace corvane {

class CRPersistency;
class CRPreferences;

// Uploads the pending read confirmations to the second-generation document
// service in one request: a POST of JSON to "confirmations" on the "document"
// host, carrying the bearer token in its header:
//   {"confirmations":[{"documentId","fileName","revisionNumber","version",
//                      "confirmedAt","deviceName"}]}
// ("confirmedAt" in UTC, "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'"). Only after the
// server accepted them (a 2xx reply) are the versions sent marked confirmed
// (their pending mark cleared, the confirmation date set) and saved; on any
// failure every confirmation stays pending for the next run. A version
// confirmed while an upload is under way is not part of it and stays pending.
class CRConfirmationsSynchronizer : public CRSynchronizeModule {
public:
    static constexpr const char* kClassName = "CRConfirmationsSynchronizer";
    using Completion = base::OnceCallback<void(std::optional<base::Error>)>;

    // `services` must name the server (their endpoint); an error names it when they do not.
    static base::Result<std::shared_ptr<CRConfirmationsSynchronizer>> create(CRPreferences& preferences,
                                                                             CRPersistency& persistency,
                                                                             CRTransferServices services);

    // One upload; `completion` is called exactly once (on the transfer
    // layer's queue, or at once when nothing is pending or a run is under
    // way) with the error of the run, which is also kept in `error`.
    void synchronizeWithCompletion(Completion completion);
    bool isRunning() const;
    std::string className() const override { return kClassName; }
    // As a module of a synchronisation: one upload, ending finished (5) or
    // failed (6) with one delegate call.
    void synchronize() override;
    // How many confirmations the last run sent and the server accepted.
    std::size_t lastAcceptedCount() const;

    // The upload request of a body with `token` as bearer; none without a
    // usable server URL.
    std::optional<net::URLRequest> confirmationRequest(const std::string& jsonBody, const std::string& token) const;

    // The confirmations take no part in the check for changes.
    std::optional<net::URLRequest> createCheckChangesRequest(const std::string& token) override { return std::nullopt; }
    bool handlesCheckChangesResponse() const override { return false; }
    void handleCheckChangesResponseDataWithServerStatus(const std::optional<base::Data>&, CRServerStatus&) override {}

private:
    CRConfirmationsSynchronizer(CRPreferences& preferences, CRPersistency& persistency, CRTransferServices services);
    void upload(const std::string& token, Completion completion);
    void finish(Completion completion, std::optional<base::Error> error, std::size_t accepted);

    CRPreferences& m_preferences;
    CRPersistency& m_persistency;
    CRTransferServices m_services;
    mutable std::mutex m_mutex;
    bool m_running = false;
    std::size_t m_lastAccepted = 0;
};

} // namespace corvane

/*
 * Sends the locally confirmed document versions to the server as one JSON POST and clears their
 * pending mark once the reply is accepted. A run goes from the running check to the access token,
 * then to gathering the versions in a child context, to the request, and at last to two saves.
 * Whatever way a started run ends, it goes through finish, which clears the running flag before it
 * calls the completion. That flag and the count of the last run are shared between queues and
 * guarded by one mutex. The module's state and progress belong to synchronize, which settles them
 * on the main queue.
 */
#include "Synchronizing20/CRConfirmationsSynchronizer.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "base/URLComponents.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentQueries.h"
#include "documents/model/DocumentVersion.h"
#include "log/Log.h"
#include "server/CRRequestBuilder.h"
#include "server/CRRequestManager.h"
#include "server/CRResponse.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

namespace {

base::Error confirmationsError(const std::string& text) {
    return base::Error(CRPreferences::errorDomain(), -1, text, text);
}

} // namespace

// The check comes before the object is made, so a missing endpoint yields an error and no
// half-usable synchroniser. Callers must hold the result by shared_ptr, because a run calls
// shared_from_this.
base::Result<std::shared_ptr<CRConfirmationsSynchronizer>> CRConfirmationsSynchronizer::create(
    CRPreferences& preferences, CRPersistency& persistency, CRTransferServices services) {
    if (auto complete = base::RequiredMembers(kClassName, "The confirmations synchroniser was made without")
                            .require(services.endpoint, "the server (endpoint)")
                            .result();
        !complete)
        return complete.error();
    return adopt(new CRConfirmationsSynchronizer(preferences, persistency, std::move(services)));
}

CRConfirmationsSynchronizer::CRConfirmationsSynchronizer(CRPreferences& preferences, CRPersistency& persistency,
                                                         CRTransferServices services)
    : CRSynchronizeModule(&preferences), m_preferences(preferences), m_persistency(persistency), m_services(std::move(services)) {}

// Takes the same non-recursive mutex as the run itself, so it must not be called with that lock
// held.
bool CRConfirmationsSynchronizer::isRunning() const {
    std::lock_guard lock(m_mutex);
    return m_running;
}

void CRConfirmationsSynchronizer::synchronize() {
    // A refused call leaves state and progress alone, since they describe the run under way.
    if (syncState() == CRSyncStateRunning) {
        // The upload under way makes the delegate call of its run.
        if (auto delegate = this->delegate())
            delegate->synchronizeDidSynchWithError(
                *this, base::Error("Corvane", -1, base::localized("failed to synch confirmations")));
        return;
    }
    setProgress(0.0);
    setSyncState(CRSyncStateRunning);
    std::weak_ptr<CRConfirmationsSynchronizer> weak =
        std::static_pointer_cast<CRConfirmationsSynchronizer>(shared_from_this());
    synchronizeWithCompletion([weak](std::optional<base::Error> error) {
        // The completion may come on the transfer layer's queue, or at once. The hop to the main
        // queue puts the state change and the delegate call there in both cases, and a module
        // released by then is skipped without a call.
        base::DispatchQueue::main().async([weak, error] {
            auto self = weak.lock();
            if (!self) return;
            self->setProgress(1.0);
            self->setSyncState(error ? CRSyncStateFailed : CRSyncStateFinished);
            self->notifyDidSynch(error);
        });
    });
}

std::size_t CRConfirmationsSynchronizer::lastAcceptedCount() const {
    std::lock_guard lock(m_mutex);
    return m_lastAccepted;
}

std::optional<net::URLRequest> CRConfirmationsSynchronizer::confirmationRequest(const std::string& jsonBody,
                                                                                const std::string& token) const {
    auto endpoint = m_services.currentEndpoint();
    if (endpoint.isEmpty()) return std::nullopt;
    auto host = CRRequestBuilder::prependServiceNameToURLWithTenant("document", endpoint.baseURL, endpoint.tenant);
    if (!host) return std::nullopt;
    auto url = base::URLComponents::fromString(*host);
    if (!url) return std::nullopt;
    std::string path = url->path();
    // Keeps a base path and adds one slash where needed: "/api" and "/api/" both give
    // "/api/confirmations", and an empty path gives "/confirmations".
    if (path.empty() || path.back() != '/') path += "/";
    url->setPath(path + "confirmations");
    auto request = CRRequestBuilder::getBaseRequestWithToken(token);
    request.setURL(url->string());
    request.setHTTPMethod("POST");
    request.setValueForHTTPHeaderField("application/json", "Content-Type");
    request.setHTTPBody(base::Data(jsonBody.begin(), jsonBody.end()));
    return request;
}

void CRConfirmationsSynchronizer::finish(Completion completion, std::optional<base::Error> error,
                                         std::size_t accepted) {
    {
        // The lock ends with this block, before the completion runs, because the completion may
        // ask isRunning or start the next run and would otherwise deadlock. Failures pass 0, so a
        // count from an earlier run does not survive them.
        std::lock_guard lock(m_mutex);
        m_running = false;
        m_lastAccepted = accepted;
    }
    setError(error);
    if (error) LOG_ERROR("Confirmations: upload failed: %@", error->debugDescription());
    if (completion) completion(std::move(error));
}

void CRConfirmationsSynchronizer::synchronizeWithCompletion(Completion completion) {
    bool alreadyRunning = false;
    {
        // Test and set happen under one lock, so of two simultaneous callers just one sees false
        // and goes on. For the other, setting the flag again changes nothing.
        std::lock_guard lock(m_mutex);
        alreadyRunning = m_running;
        m_running = true;
    }
    if (alreadyRunning) {
        // The running upload reports on its own; this call gets its own
        // answer, outside the lock (it may ask whether an upload runs).
        if (completion) completion(base::Error("Corvane", -1, base::localized("failed to synch confirmations")));
        return;
    }
    // Cleared after the run is won, so that a refused call does not wipe the error kept for
    // another run.
    setError(std::nullopt);
    // The strong reference keeps the synchroniser alive until the token has come, even if its
    // owner lets go meanwhile.
    auto self = std::static_pointer_cast<CRConfirmationsSynchronizer>(shared_from_this());
    CRAccessTokenSource::tokenForRequest(m_services.tokenSource, [self, completion = std::move(completion)](
                                                                     base::Result<std::string> token) mutable {
        if (!token.ok()) {
            LOG_ERROR("Confirmations: no access token: %@", token.error().debugDescription());
            // Must go through finish: returning without it would leave the running flag set, and
            // later calls would be refused.
            return self->finish(std::move(completion), confirmationsError("Not authorized"), 0);
        }
        self->upload(*token, std::move(completion));
    });
}

void CRConfirmationsSynchronizer::upload(const std::string& token, Completion completion) {
    auto context = m_persistency.createChildManagedObjectContext();
    if (!context) return finish(std::move(completion), confirmationsError("The store is not open"), 0);

    // These pointers belong to `context`. The reply block captures both, so the versions can still
    // be reached when the server answers.
    std::vector<DocumentVersion*> versions;
    nlohmann::json entries = nlohmann::json::array();
    auto format = CRDateFormatter::customDateFormatterForFormat("yyyy-MM-dd'T'HH:mm:ss.SSS'Z'");
    std::string deviceName = m_preferences.deviceName();
    context->performAndWait([&] {
        for (auto* version : coredata::DocumentQueries::confirmedVersions(*context)) {
            auto* document = version->document();
            nlohmann::json entry;
            // A missing document or field is sent as an empty string, so that each version
            // gathered here has its entry in the body.
            entry["documentId"] = document ? document->fileID().value_or("") : "";
            entry["fileName"] = document ? document->fileName().value_or("") : "";
            entry["revisionNumber"] = version->revisionNumber().value_or("");
            entry["version"] = version->version().value_or("");
            entry["confirmedAt"] = format.stringFromDate(version->localConfirmationDate().value_or(base::Date::now()));
            entry["deviceName"] = deviceName;
            entries.push_back(std::move(entry));
            versions.push_back(version);
        }
    });
    // Nothing pending is a success with a count of 0, and no request is made.
    if (versions.empty()) return finish(std::move(completion), std::nullopt, 0);
    LOG_INFO("Preparing confirmation upload. Number of confirmations: %ld", static_cast<long>(versions.size()));

    nlohmann::json body;
    body["confirmations"] = std::move(entries);
    // With the replace handler, invalid UTF-8 in a name becomes the replacement character. The
    // default handler would throw here and the run would not reach finish.
    auto request = confirmationRequest(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), token);
    if (!request) return finish(std::move(completion), confirmationsError("No server URL is set"), 0);

    auto self = std::static_pointer_cast<CRConfirmationsSynchronizer>(shared_from_this());
    auto manager = CRRequestManager::create(nullptr, m_services);
    manager->addWithRequestCompletionBlock(
        *request, [self, context, versions, completion = base::shareOnce(std::move(completion))](
                      std::shared_ptr<CRResponse> response) {
            if (auto error = response->validationError()) return self->finish(completion, error, 0);
            // Accepted: only now do the sent versions stop being pending.
            base::Result<void> saved;
            // Two saves follow each other: the child context's own, then the persistency's. The
            // count is reported after both succeed, and a failure of either ends the run with its
            // error and 0.
            context->performAndWait([&] {
                for (auto* version : versions) {
                    version->setConfirmationPending(false);
                    // A confirmation date already present is kept.
                    if (!version->confirmationDate())
                        version->setConfirmationDate(version->localConfirmationDate().value_or(base::Date::now()));
                }
                saved = context->save();
            });
            if (!saved) return self->finish(completion, saved.error(), 0);
            std::size_t count = versions.size();
            self->m_persistency.saveContext([self, completion, count](base::Result<void> result) {
                if (!result) return self->finish(completion, result.error(), 0);
                self->finish(completion, std::nullopt, count);
            });
        });
}

} // namespace corvane

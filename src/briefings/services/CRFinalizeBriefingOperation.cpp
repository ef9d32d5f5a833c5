/*
 * Tells the server that a briefing is finalised and then marks the local record archived. The work
 * hops to the main queue, checks for cancellation and for its services, and looks the record up by
 * its object ID. A briefing whose description contains imported briefings is archived at once;
 * otherwise a request goes out and the connection's callback decides between archiving and
 * failing. Each of these paths ends in finishWithError, which drops the connection and calls
 * done().
 */
#include "briefings/services/CRFinalizeBriefingOperation.h"

#include <utility>

#include "base/DispatchQueue.h"
#include "base/Error.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "core/services/CRLogger.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "server/CRRequestBuilder.h"
#include "server/CRSOAPConnection.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

namespace {
constexpr long kServerErrorCode = 500;
} // namespace

// Runs when the operation starts, not in the constructor, so a missing service ends the operation
// with an error. The classic credentials are not checked here.
base::Result<void> CRFinalizeBriefingOperation::Services::verify() const {
    return base::RequiredMembers("CRFinalizeBriefingOperation", "The finalisation request was made without")
        .require(preferences, "preferences")
        .require(context, "context")
        .requireThat(!endpoint.isEmpty(), "endpoint")
        .require(log, "log")
        .result();
}

CRFinalizeBriefingOperation::CRFinalizeBriefingOperation(Services services, store::ObjectID briefing,
                                                         std::string fileName)
    : m_services(std::move(services)), m_briefingID(std::move(briefing)), m_fileName(std::move(fileName)) {}

// Looks the record up afresh at each step, because it may be deleted while the request is under
// way. Null stands for a missing context, a failed lookup, an object of another type or a deleted
// record.
Briefing* CRFinalizeBriefingOperation::briefing() const {
    if (!m_services.context) return nullptr;
    auto object = m_services.context->existingObjectWithID(m_briefingID);
    auto* briefing = object ? dynamic_cast<Briefing*>(*object) : nullptr;
    return briefing && !briefing->isDeleted() ? briefing : nullptr;
}

// Also the way out for success and cancellation, which pass nullopt and leave the error unset. The
// error is taken by value, so it outlives the connection released here.
void CRFinalizeBriefingOperation::finishWithError(std::optional<base::Error> error) {
    if (error) setError(std::move(error));
    m_connection.reset();
    done();
}

void CRFinalizeBriefingOperation::executeOperationLogic() {
    auto self = std::static_pointer_cast<CRFinalizeBriefingOperation>(shared_from_this());
    base::DispatchQueue::main().async([self] {
        // A cancelled operation must still reach done(), so it finishes without an error instead
        // of just returning.
        if (self->isCancelled()) return self->finishWithError(std::nullopt);
        if (auto complete = self->m_services.verify(); !complete) return self->finishWithError(complete.error());
        auto* briefing = self->briefing();
        if (!briefing) {
            return self->finishWithError(base::Error(CRPreferences::errorDomain(), -1, base::localized("Error"),
                                                     "The briefing to finalise is no longer there"));
        }
        auto* description = briefing->briefingDescription();
        // The question is put to the description, so one imported briefing in it is enough to skip
        // the server for the version at hand.
        if (description && description->containsImportedBriefings()) {
            self->changeBriefingStateToArchived();
            return self->finishWithError(std::nullopt);
        }
        self->startFinalizeRequest();
    });
}

std::optional<net::URLRequest> CRFinalizeBriefingOperation::finalizeRequestForBriefing(const Briefing& briefing) const {
    if (!m_services.preferences) return std::nullopt;
    CRRequestBuilder builder(*m_services.preferences, m_services.endpoint);
    builder.setClassicCredentials(m_services.classicCredentials);
    // Decimal digits of the 64-bit size, as "%lld" writes them.
    const std::string size = briefing.packageSize() ? std::to_string(*briefing.packageSize()) : std::string();
    // Absent values go out as empty strings: a size of 1048576 is sent as "1048576", an unknown
    // one as "".
    return builder.getFinalizeBriefingRequestForCRIdWithFilePackageSizePackageHashRevision(
        briefing.crID().value_or(""), m_fileName, size, briefing.packageHash().value_or(""),
        briefing.revision().value_or(""));
}

void CRFinalizeBriefingOperation::startFinalizeRequest() {
    auto* briefing = this->briefing();
    if (!briefing) return finishWithError(base::Error(CRPreferences::errorDomain(), -1, base::localized("Error")));
    const std::string crID = briefing->crID().value_or("");
    const std::string size = briefing->packageSize() ? std::to_string(*briefing->packageSize()) : std::string();
    auto request = finalizeRequestForBriefing(*briefing);
    if (!request) {
        const std::string reason =
            base::format(base::localized("Could not finalize briefing with id: %@, file:%@, packageSize:%@, hash:%@"),
                         crID, m_fileName, size, briefing->packageHash().value_or(""));
        LOG_INFO("%@", reason);
        return finishWithError(base::Error(CRPreferences::errorDomain(), -1, base::localized("Error"), reason));
    }
    LOG_INFO("Sending finalize briefing request to the server for briefing: %@", crID);
    auto self = std::static_pointer_cast<CRFinalizeBriefingOperation>(shared_from_this());
    // The connection holds its delegate weakly; the operation holds the connection until it reports.
    std::shared_ptr<CRConnectionDelegate> delegate(self, static_cast<CRConnectionDelegate*>(this));
    m_connection = CRSOAPConnection::connectionWithRequest(*request, delegate, *m_services.preferences);
    // A deliberate reference to itself: it keeps the operation alive until the callback, which
    // must clear it or the operation would never be freed.
    m_keepAlive = self;
}

void CRFinalizeBriefingOperation::crConnectionDidFinished(CRConnection& connection) {
    // Moving the reference into a local breaks the cycle yet keeps this object alive until the
    // callback returns.
    auto keep = std::move(m_keepAlive);
    if (const auto& error = connection.connectionError()) {
        // Either source may carry the 500: error code -1 with status 500 counts, while code -1
        // with status 404 fails even in testing mode.
        const bool serverError = error->code() == kServerErrorCode || connection.connectionStatus() == kServerErrorCode;
        if (serverError && m_services.preferences->isTesting()) {
            // The test servers answer 500 to a finalisation they do not
            // keep; in testing mode that counts as done, and is logged as
            // what it is.
            LOG_ERROR("Controlled error: we are in testing mode and finalseBriefing failed with code 500");
        } else {
            LOG_ERROR("Upload of the finalized briefing failed with error: %@", error->debugDescription());
            return finishWithError(*error);
        }
    }
    changeBriefingStateToArchived();
    finishWithError(std::nullopt);
}

void CRFinalizeBriefingOperation::changeBriefingStateToArchived() {
    auto* briefing = this->briefing();
    if (!briefing) return;
    // Read before the change, since the log entry needs both the old and the new state.
    const auto oldState = briefing->stateText();
    briefing->changeBriefingState(BriefingState::Archived);
    // Inside a run that is open the record joins it, and the run stays open.
    auto& logger = *m_services.log;
    logger.start();
    logger.logBriefingWithOldStateNewState(*briefing, oldState, briefing->stateText());
    logger.logEnd();
    // The save runs as a later main-queue task, after done() has been called. The weak pointer
    // lets the context go meanwhile, and the save is skipped when nothing is left to write.
    std::weak_ptr<store::ManagedObjectContext> weakContext = m_services.context;
    base::DispatchQueue::main().async([weakContext] {
        auto context = weakContext.lock();
        if (!context || !context->hasChanges()) return;
        if (auto saved = context->save(); !saved) {
            LOG_ERROR("[Briefings] the archived briefing could not be saved: %@", saved.error().debugDescription());
        }
    });
}

} // namespace corvane

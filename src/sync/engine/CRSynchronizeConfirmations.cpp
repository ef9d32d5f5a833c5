/*
 * Gathers the confirmed document versions from the store, writes them as XML text and posts that
 * text to the server. The work starts on the caller's thread, moves to the queue of a child
 * context for reading the store, and comes back to the main queue for the outcome. The mutex
 * guards just the stored text and count, which can be read while a run is under way. Blocks hold
 * the module weakly, so a module released during a run ends without a delegate call.
 */
#include "sync/engine/CRSynchronizeConfirmations.h"

#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/XMLDocument.h"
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

std::shared_ptr<CRSynchronizeConfirmations> CRSynchronizeConfirmations::create(CRPreferences& preferences,
                                                                               CRPersistency& persistency,
                                                                               CRTransferServices services,
                                                                               std::function<std::string()> userName) {
    // The constructor is private, so make_shared could not reach it. The shared pointer must own
    // the module before a run, because synchronize() and transmit() call shared_from_this().
    auto module = std::shared_ptr<CRSynchronizeConfirmations>(
        new CRSynchronizeConfirmations(preferences, persistency, std::move(services), std::move(userName)));
    module->setPreferences(&preferences);
    return module;
}

CRSynchronizeConfirmations::CRSynchronizeConfirmations(CRPreferences& preferences, CRPersistency& persistency,
                                                       CRTransferServices services,
                                                       std::function<std::string()> userName)
    : m_preferences(preferences), m_persistency(persistency), m_services(std::move(services)),
      m_userName(std::move(userName)) {
    // The fallback keeps a reference to the caller's preferences and reads the user at each run,
    // so a changed user is picked up. The preferences must outlive the module.
    if (!m_userName) m_userName = [&preferences] { return preferences.user().value_or(""); };
}

std::string CRSynchronizeConfirmations::confirmationsXml() const {
    std::lock_guard lock(m_mutex);
    return m_confirmationsXml;
}

std::size_t CRSynchronizeConfirmations::sentCount() const {
    std::lock_guard lock(m_mutex);
    return m_sentCount;
}

base::XMLDocument CRSynchronizeConfirmations::confirmationsDocument(const std::vector<DocumentVersion*>& versions,
                                                                    const std::string& deviceName,
                                                                    const std::string& userName) {
    auto document = base::XMLDocument::withRootElement("Corvane");
    auto confirmations = document.rootElement().addChild("Confirmations");
    auto format = CRDateFormatter::customDateFormatterForFormat(kConfirmationDatePattern);
    // Each version gives one element, and a missing value becomes an empty attribute: a version
    // without a document is still listed, with DocumentName and DocumentID both "".
    for (auto* version : versions) {
        auto* owner = version->document();
        auto element = confirmations.addChild("Confirmation");
        element.addAttribute("DocumentName", owner ? owner->fileName().value_or("") : "");
        element.addAttribute("DocumentID", owner ? owner->fileID().value_or("") : "");
        element.addAttribute("RevisionNumber", version->revisionNumber().value_or(""));
        auto date = version->localConfirmationDate();
        element.addAttribute("ConfirmationDate", date ? format.stringFromDate(*date) : "");
        element.addAttribute("DeviceName", deviceName);
        element.addAttribute("userName", userName);
    }
    return document;
}

void CRSynchronizeConfirmations::synchronize() {
    if (!canSynchronize()) {
        auto error = base::Error("Corvane", -1, base::localized("failed to synch confirmations"));
        // Calling finish() here would drop the context of the run under way and mark that run as
        // failed, so the refusal goes straight to the delegate and leaves the state alone.
        if (syncState() == CRSyncStateRunning) {
            // The upload under way makes the delegate call of its run.
            if (auto delegate = this->delegate()) delegate->synchronizeDidSynchWithError(*this, error);
            return;
        }
        return finish(error);
    }
    setProgress(0.0);
    setSyncState(CRSyncStateRunning);
    auto context = m_persistency.createChildManagedObjectContext();
    if (!context) return finish(base::Error(CRPreferences::errorDomain(), -1, "The store is not open"));
    m_context = context;
    std::weak_ptr<CRSynchronizeConfirmations> weak =
        std::static_pointer_cast<CRSynchronizeConfirmations>(shared_from_this());
    // Both names are read before the block is queued and captured by value, so the block does not
    // go back to the preferences.
    std::string deviceName = m_preferences.deviceName();
    std::string userName = m_userName();
    context->perform([weak, context, deviceName, userName] {
        auto self = weak.lock();
        if (!self) return;
        // The version pointers belong to this context, so the document is built inside the block
        // and just its text leaves it.
        std::vector<DocumentVersion*> versions = coredata::DocumentQueries::confirmedVersions(*context);
        LOG_INFO("Preparing confirmation upload. Number of confirmations: %ld", static_cast<long>(versions.size()));
        for (auto* v : versions)
            if (auto* d = v->document()) LOG_INFO("..confirmation for: %@", d->displayName().value_or(""));
        auto xml = versions.empty() ? std::string()
                                    : confirmationsDocument(versions, deviceName, userName).rootElement().xmlString();
        {
            // The lock ends before transmit() is called. Text and count are set before the upload,
            // so they stay as prepared when the server refuses it.
            std::lock_guard lock(self->m_mutex);
            self->m_confirmationsXml = xml;
            self->m_sentCount = versions.size();
        }
        // Nothing pending counts as success without a request. The end is still posted to the main
        // queue, as it is after an upload.
        if (versions.empty()) {
            base::DispatchQueue::main().async([weak] {
                if (auto s = weak.lock()) s->finish(std::nullopt);
            });
            return;
        }
        self->transmit(std::move(xml));
    });
}

void CRSynchronizeConfirmations::transmit(std::string xml) {
    std::weak_ptr<CRSynchronizeConfirmations> weak =
        std::static_pointer_cast<CRSynchronizeConfirmations>(shared_from_this());
    // Shared by the parse failure and the server's reply, so both reach finish() on the main queue
    // whatever thread they come from.
    auto done = [weak](std::optional<base::Error> error) {
        base::DispatchQueue::main().async([weak, error] {
            if (auto s = weak.lock()) s->finish(error);
        });
    };
    auto document = base::XMLDocument::parse(xml);
    if (!document) return done(document.error());
    auto request = CRRequestBuilder(m_preferences, m_services.currentEndpoint())
                       .setClassicCredentials(m_services.classicCredentials)
                       .updateConfirmationRequest(document->rootElement());
    auto manager = CRRequestManager::create(nullptr, m_services);
    // An empty validation error means the upload was accepted, and finish() then records the run
    // as finished.
    manager->addWithRequestCompletionBlock(
        request, [done](std::shared_ptr<CRResponse> response) { done(response->validationError()); });
}

// Progress, error and state are set before the delegate is told, so a delegate that reads them
// sees the final values. Passing no error also replaces the one left by an earlier run.
void CRSynchronizeConfirmations::finish(std::optional<base::Error> error) {
    m_context.reset();
    setProgress(1.0);
    setError(error);
    setSyncState(error ? CRSyncStateFailed : CRSyncStateFinished);
    if (error) LOG_ERROR("Could not upload confirmations: %@", error->debugDescription());
    notifyDidSynch(error);
}

} // namespace corvane

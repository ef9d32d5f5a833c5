/*
 * Sends the submitted eForms of the outbox, one upload operation for each form. synchronize()
 * collects the forms on a private context, wraps each in an upload object and queues the
 * operations; an observer then reports each end and the last one back to this class. The state
 * stored on a form decides what is sent: success moves it to sent, while a failed form stays
 * submitted and is collected again by the next run. The context, operations, observer and queue
 * are members set under m_mutex, because the ends arrive as callbacks.
 */
#include "eforms/sync/CRSynchronizeEReportsUpload.h"

#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/OperationQueue.h"
#include "base/URLCharacterSet.h"
#include "core/services/CRLogger.h"
#include "core/services/CRPreferences.h"
#include "eforms/model/EReport.h"
#include "eforms/model/EReportQueries.h"
#include "eforms/sync/EReportUploadObject.h"
#include "log/Log.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"

namespace corvane {

namespace {


} // namespace

base::Error CRSynchronizeEReportsUpload::uploadErrorObject() {
    return base::Error(CRPreferences::errorDomain(), -1, base::localized("Error"),
                       base::localized("Failed to upload eForms"));
}

base::Result<std::shared_ptr<CRSynchronizeEReportsUpload>> CRSynchronizeEReportsUpload::create(
    CREFormsSyncServices services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    auto module = adopt(new CRSynchronizeEReportsUpload(std::move(services)));
    return module;
}

// The base class reads services.preferences before the move into m_services, as bases are
// initialised first.
CRSynchronizeEReportsUpload::CRSynchronizeEReportsUpload(CREFormsSyncServices services)
    : CRSynchronizeModule(services.preferences), m_services(std::move(services)) {}

CRSynchronizeEReportsUpload::~CRSynchronizeEReportsUpload() = default;

// Must run on the context's queue. Returns ids instead of record pointers, so callers look each
// record up again; a failed query looks the same as an empty outbox.
std::vector<store::ObjectID> CRSynchronizeEReportsUpload::eReportsToSend(store::ManagedObjectContext& context) {
    std::vector<store::ObjectID> ids;
    for (auto* r : coredata::EReportQueries::eReportsWithStateInManagedObjectContext(EReport::kStateSubmitted, context)
                       .value_or(std::vector<EReport*>{}))
        ids.push_back(r->objectID());
    return ids;
}

void CRSynchronizeEReportsUpload::synchronize() {
    setReport(base::localized("uploading eForms"));
    const std::uint64_t run = ++m_run;
    m_finalized = false;
    setError(std::nullopt);
    // A refused run is finalised at once, so the delegate still hears of it, with the upload
    // error.
    if (!CRSynchronizeModule::canSynchronize()) {
        setError(uploadErrorObject());
        return finalizeSynchronization(run);
    }
    setProgress(0.0);
    setSyncState(CRSyncStateRunning);
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context->setPersistentStoreCoordinator(m_services.coordinator);
    std::vector<std::shared_ptr<EReportUploadObject>> objects;
    const std::string user = m_services.userName();
    const std::string vendor = m_services.preferences->deviceId();
    context->performAndWait([&] {
        for (const auto& id : eReportsToSend(*context)) {
            auto* report = EReport::existingObjectWithIDInContext(id, *context);
            if (!report) continue;
            // Built inside the block because it is given the record, which belongs to the
            // context's queue.
            auto object = std::make_shared<EReportUploadObject>(m_services.paths, *report, user, vendor);
            // A form without a name or archive is left out and sets the error, but does not hold
            // back the others. It keeps its submitted state.
            if (object->fileName.empty() || object->filePath.empty()) {
                LOG_ERROR("The eForm %@ has no name or archive to upload", report->displayName().value_or(""));
                setError(uploadErrorObject());
                continue;
            }
            object->delegate = object;
            objects.push_back(std::move(object));
        }
    });
    // No operation means no callback to end the run, so it is ended here. The error is set only if
    // a form was left out above.
    if (objects.empty()) return finalizeSynchronization(run);

    const auto endpoint = m_services.transfer.currentEndpoint();
    const std::string url = base::percentEncode(endpoint.baseURL + CRPreferences::putDataRelativeUrl(),
                                                base::URLCharacterSet::queryAllowed());
    auto self = std::static_pointer_cast<CRSynchronizeEReportsUpload>(shared_from_this());
    auto queue = std::make_unique<base::OperationQueue>("eForms upload");
    queue->setMaxConcurrentOperationCount(kMaxConcurrentUploads);
    auto observer = std::make_unique<CRUploadOperationObserver>();
    // The aliasing constructor gives a pointer to the delegate part of this object that shares
    // ownership with self, without creating a second owner count.
    observer->setUploadOperationObserverDelegate(
        std::shared_ptr<CRUploadOperationObserverDelegate>(self, static_cast<CRUploadOperationObserverDelegate*>(this)));
    std::vector<std::shared_ptr<CRUploadOperation>> operations;
    for (const auto& object : objects) {
        auto operation = CRUploadOperation::initWithUrlAndUploadObject(url, object, *m_services.preferences, endpoint,
                                                                       m_services.transfer.classicCredentials);
        // Each operation is observed before any is queued, so even one that ends at once is
        // reported.
        observer->addObserverForOperation(operation);
        operations.push_back(operation);
    }
    {
        // The mutex is held until all operations are queued. didFinishOperationWithError takes the
        // same mutex before reading m_context, so an early end waits here and then finds the
        // context in place.
        std::lock_guard lock(m_mutex);
        m_context = context;
        m_operations = operations;
        m_uploadObserver = std::move(observer);
        m_uploadQueue = std::move(queue);
        for (const auto& operation : operations) m_uploadQueue->addOperation(operation);
    }
}

void CRSynchronizeEReportsUpload::didFinishOperationWithError(CRUploadOperation& operation,
                                                              const std::optional<base::Error>& error) {
    setError(error);
    std::shared_ptr<store::ManagedObjectContext> context;
    {
        std::lock_guard lock(m_mutex);
        context = m_context;
    }
    auto object = std::dynamic_pointer_cast<EReportUploadObject>(operation.uploadObject());
    // The context is gone once the run has been finalised; an end that comes later changes no
    // record.
    if (!context || !object) return;
    context->performAndWait([&] {
        auto* report = EReport::existingObjectWithIDInContext(object->eReport(), *context);
        if (!report) return;
        // The state is not touched on failure. The form stays submitted, and eReportsToSend picks
        // it up in the next run.
        if (error) {
            LOG_ERROR("Error: failed to upload eForm %@: %@", object->fileName, error->debugDescription());
            if (m_services.syncLog)
                m_services.syncLog->logEReportUploadForUploadFileNameLocalFilePathWithStatus(
                    *report, object->fileName, object->filePath, "Error: failed to upload eForm");
            return;
        }
        // Takes the form out of the outbox: eReportsToSend asks only for submitted ones, so it is
        // not sent again once this is saved.
        report->setState(std::string(EReport::kStateSent));
        if (auto saved = context->save(); !saved.ok())
            LOG_ERROR("Could not save the sent eForm: %@", saved.error().debugDescription());
        if (m_services.syncLog)
            m_services.syncLog->logEReportUploadForUploadFileNameLocalFilePathWithStatus(*report, object->fileName,
                                                                                        object->filePath, "success");
    });
}

// The observer passes no run number, so the current one is used. A repeated call is stopped by
// m_finalized.
void CRSynchronizeEReportsUpload::didFinishLastOperation() { finalizeSynchronization(m_run.load()); }

void CRSynchronizeEReportsUpload::finalizeSynchronization(std::uint64_t run) {
    // A call for an older run returns before it can touch the flag, and of several calls for the
    // same run only the first gets past exchange().
    if (run != m_run.load() || m_finalized.exchange(true)) return;
    {
        // Only the context and the operations are let go. The queue and the observer, from whose
        // callback this may be running, stay until the next run with forms to send replaces them.
        std::lock_guard lock(m_mutex);
        m_context.reset();
        m_operations.clear();
    }
    setSyncState(CRSyncStateFinished);
    setProgress(1.0);
    notifyDidSynch(error());
}

} // namespace corvane

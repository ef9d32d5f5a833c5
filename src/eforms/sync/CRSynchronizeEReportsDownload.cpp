/*
 * Runs one download pass as a chain of steps: request the list, import the reply, queue the
 * missing archives, handle each loaded file, then sweep the templates once more and report the
 * end. The later steps arrive as callbacks, so they carry the number their run got in
 * synchronize() and drop out when m_run has moved on. Records are read and changed on the queue of
 * one private context, made for each run and reached through m_context under m_mutex. After the
 * list has arrived an error no longer breaks the chain; it is kept and handed to the delegate at
 * the end.
 */
#include "eforms/sync/CRSynchronizeEReportsDownload.h"

#include <filesystem>
#include <set>

#include "base/DispatchQueue.h"
#include "base/FileUtils.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "base/XMLDocument.h"
#include "base/XMLElement.h"
#include "core/services/CRLogger.h"
#include "core/services/CRPreferences.h"
#include "eforms/model/EReport.h"
#include "eforms/model/EReportQueries.h"
#include "eforms/sync/CREFormsDownloadManager.h"
#include "log/Log.h"
#include "server/CRDownloadResult.h"
#include "server/CRRequestBuilder.h"
#include "server/CRRequestManager.h"
#include "server/CRResponse.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

using Queries = coredata::EReportQueries;

// Looks at direct children only and takes the first match by local name, so a namespace prefix in
// the reply does not matter. An absent child gives nullopt, which callers must keep apart from a
// child that is there but empty.
std::optional<std::string> firstChildText(const base::XMLElement& element, const char* name) {
    for (const auto& child : element.children())
        if (child.localName() == name) return child.stringValue();
    return std::nullopt;
}


} // namespace

base::Error CRSynchronizeEReportsDownload::downloadErrorObject() {
    return base::Error(CRPreferences::errorDomain(), -1, base::localized("Error"),
                       base::localized("Failed to download eForms"));
}

base::Result<std::shared_ptr<CRSynchronizeEReportsDownload>> CRSynchronizeEReportsDownload::create(
    CREFormsSyncServices services) {
    // Checked before construction, so a module never exists with services that failed verify().
    if (auto complete = services.verify(); !complete) return complete.error();
    auto module = adopt(new CRSynchronizeEReportsDownload(std::move(services)));
    return module;
}

// The base class is initialised first, so services.preferences is read before services is moved
// into m_services.
CRSynchronizeEReportsDownload::CRSynchronizeEReportsDownload(CREFormsSyncServices services)
    : CRSynchronizeModule(services.preferences), m_services(std::move(services)) {}

// The callbacks hold weak pointers, so one that comes after this point finds no module and does
// nothing.
CRSynchronizeEReportsDownload::~CRSynchronizeEReportsDownload() {
    if (m_downloads) m_downloads->cancelAll();
}

std::shared_ptr<store::ManagedObjectContext> CRSynchronizeEReportsDownload::makeContext() const {
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context->setPersistentStoreCoordinator(m_services.coordinator);
    return context;
}

void CRSynchronizeEReportsDownload::synchronize() {
    setReport(base::localized("downloading eForms"));
    // The new number is what makes callbacks of an earlier run stale: if run 1 is still waiting
    // when this call raises m_run to 2, its reply is dropped because 1 != 2.
    const std::uint64_t run = ++m_run;
    m_finalized = false;
    setError(std::nullopt);
    // A refused run never enters the running state. It still goes through finalizeSynchronization,
    // so the delegate gets its one call, with the error set here.
    if (!CRSynchronizeModule::canSynchronize()) {
        setError(downloadErrorObject());
        return finalizeSynchronization(run);
    }
    setProgress(0.0);
    setSyncState(CRSyncStateRunning);
    CREFormsDownloadManager::removeStaleDownloads(m_services.paths);
    {
        // The context must be in place before the request goes out, because handleReply ends the
        // run at once when it finds none. The times are cleared so that the final sweep cannot log
        // those of an earlier run.
        std::lock_guard lock(m_mutex);
        m_context = makeContext();
        m_lastStart.reset();
        m_lastEnd.reset();
    }
    CRRequestBuilder builder(*m_services.preferences, m_services.transfer.currentEndpoint());
    builder.setClassicCredentials(m_services.transfer.classicCredentials);
    // Weak, so that a pending request does not keep the module alive.
    std::weak_ptr<CRSynchronizeEReportsDownload> weak =
        std::static_pointer_cast<CRSynchronizeEReportsDownload>(shared_from_this());
    auto manager = CRRequestManager::create(nullptr, m_services.transfer);
    manager->addWithRequestCompletionBlock(
        builder.getDefinitionsAndReportsXMLRequest(), [weak, run](std::shared_ptr<CRResponse> response) {
            auto self = weak.lock();
            if (!self || run != self->m_run.load()) return;
            if (auto error = response->validationError()) {
                // No import and no finalisation: the parent accepts state 6.
                self->setError(error);
                self->setSyncState(CRSyncStateFailed);
                self->setProgress(1.0);
                self->setReport(base::localized("error sync at eReports"));
                // Set by hand because this path skips finalizeSynchronization. With the flag up, a
                // later call for the same run returns early and can neither replace the failed
                // state with finished nor notify a second time.
                self->m_finalized = true;
                {
                    std::lock_guard lock(self->m_mutex);
                    self->m_context.reset();
                }
                self->notifyDidSynch(error);
                return;
            }
            // A reply without a body is passed on as empty data, so it takes the same import path
            // as any other reply.
            self->handleReply(run, response->data().value_or(base::Data{}));
        });
}

// m_run is not raised here, so the callbacks of the current run still pass their run check.
void CRSynchronizeEReportsDownload::stop() {
    // The request and the downloads run on; their end finalises the run.
    CRSynchronizeModule::stop();
}

// Works in two passes over the list with a save after each. The first updates or inserts
// templates; the second works out which stored templates the list still names and deletes the
// others. Must be called on the context's queue, since it handles records directly.
base::Result<CRSynchronizeEReportsDownload::Summary> CRSynchronizeEReportsDownload::importDefinitions(
    const CRContainerPaths& paths, const base::Data& reply, store::ManagedObjectContext& context) {
    // The limit is inclusive: a reply of exactly 16777216 bytes is still parsed, one byte more is
    // refused.
    if (reply.size() > kMaxReplyBytes)
        return base::Error(CRPreferences::errorDomain(), -1, base::localized("Error"), "The eForms list is too large");
    auto document = base::XMLDocument::parse(base::ByteView(reply.data(), reply.size()));
    if (!document.ok()) return document.error();
    // "//Definitions/Definition" in whatever namespace the reply's result declares.
    auto elements = document->nodesForXPath("//*[local-name()='Definitions']/*[local-name()='Definition']");
    if (!elements.ok()) return elements.error();
    Summary summary;
    std::set<store::ObjectID> handled;
    for (const auto& element : *elements) {
        const auto guid = firstChildText(element, "GUID");
        const auto hash = firstChildText(element, "FileHash");
        // Only the first template found for a GUID is updated. Others with the same GUID are not
        // deleted as withdrawn, because the second pass looks up every record of each listed GUID.
        auto found = guid ? Queries::eReportWithGUIDStateManagedObjectContext(*guid, EReport::kStateDefinition, context)
                          : std::vector<EReport*>{};
        EReport* existing = found.empty() ? nullptr : found.front();
        // The hash names the archive's file: anything but an MD5 is refused,
        // and a template already here stays as it was.
        if (!guid || guid->empty() || !hash || !base::FileUtils::isHexHash(*hash)) {
            summary.refused.push_back("eForm definition '" + firstChildText(element, "Name").value_or("") +
                                      "' has no usable GUID or FileHash");
            // insert().second is false for an id already seen, so a definition listed twice adds
            // its template once.
            if (existing && handled.insert(existing->objectID()).second) summary.handled.push_back(existing->objectID());
            continue;
        }
        if (existing) {
            // The files must go while the record still holds the old hash, since the hash names
            // the archive. With the new hash stored, startDownloads finds no file at the new path
            // and fetches it. When the hash is unchanged the files stay and only the record's
            // fields are refreshed.
            if (existing->fileHash() != hash) {
                existing->removeArchive(paths);
                existing->removeWorkingFolder(paths);
            }
            existing->updateEntityWithXMLElement(element);
            ++summary.updated;
        } else {
            existing = EReport::insertNewObjectWithXMLElementInContext(element, context);
            if (!existing) continue;
            ++summary.created;
        }
        if (handled.insert(existing->objectID()).second) summary.handled.push_back(existing->objectID());
    }
    if (context.hasChanges())
        if (auto saved = context.save(); !saved.ok()) return saved.error();
    // Saved records have their lasting ids: the handled list is read again by them.
    summary.handled.clear();
    handled.clear();
    // Only the GUID counts here, so a template whose new definition was refused above is still
    // listed and kept. For example, with A, B and C stored and a list naming A and a refused B,
    // handled becomes A and B, and C is withdrawn.
    for (const auto& element : *elements) {
        const auto guid = firstChildText(element, "GUID");
        if (!guid) continue;
        for (auto* r : Queries::eReportWithGUIDStateManagedObjectContext(*guid, EReport::kStateDefinition, context))
            if (handled.insert(r->objectID()).second) summary.handled.push_back(r->objectID());
    }
    // Withdrawn templates go with their files; a failed save puts them back.
    std::vector<EReport*> withdrawn;
    // A failed query yields an empty vector, so nothing is deleted on an incomplete view of the
    // store.
    for (auto* r : Queries::eReportsWithStateInManagedObjectContext(EReport::kStateDefinition, context).value_or(std::vector<EReport*>{}))
        if (!handled.count(r->objectID())) withdrawn.push_back(r);
    for (auto* r : withdrawn)
        if (auto deleted = context.deleteObject(r); !deleted.ok()) return deleted.error();
    if (context.hasChanges()) {
        if (auto saved = context.save(); !saved.ok()) {
            // Undoes the deletions only; the updates and insertions were already committed by the
            // first save.
            context.rollback();
            return saved.error();
        }
    }
    summary.deleted = withdrawn.size();
    return summary;
}

void CRSynchronizeEReportsDownload::handleReply(std::uint64_t run, const base::Data& data) {
    std::shared_ptr<store::ManagedObjectContext> context;
    {
        std::lock_guard lock(m_mutex);
        context = m_context;
    }
    if (!context) return finalizeSynchronization(run);
    // A Result has to hold something before the block below assigns it, so it starts as the
    // general download error.
    base::Result<Summary> imported = downloadErrorObject();
    context->performAndWait([&] { imported = importDefinitions(m_services.paths, data, *context); });
    std::vector<store::ObjectID> handled;
    if (!imported.ok()) {
        LOG_ERROR("eForms list import failed: %@", imported.error().debugDescription());
        setError(imported.error());
    } else {
        for (const auto& refused : imported->refused) LOG_ERROR("%@", refused);
        // Refused definitions do not stop the run, but they make it end with an error even if
        // every archive loads.
        if (!imported->refused.empty()) setError(downloadErrorObject());
        handled = imported->handled;
    }
    // Called after a failed import too, with the error set above.
    if (auto delegate = this->delegate()) delegate->synchronizeDidSynchPreFlightWithError(*this, error());
    // After a failed import handled is empty, so nothing is queued and the run closes through
    // downloadsEnded like one with nothing to fetch.
    startDownloads(run, handled);
}

// Queues one download for each handled template whose archive is not on disk. The run then ends in
// downloadsEnded, called either by the manager or directly when nothing was queued.
void CRSynchronizeEReportsDownload::startDownloads(std::uint64_t run, const std::vector<store::ObjectID>& handled) {
    std::shared_ptr<store::ManagedObjectContext> context;
    {
        std::lock_guard lock(m_mutex);
        context = m_context;
    }
    std::weak_ptr<CRSynchronizeEReportsDownload> weak =
        std::static_pointer_cast<CRSynchronizeEReportsDownload>(shared_from_this());
    // The manager is kept in m_downloads, so a strong capture here would tie module and manager
    // into a cycle. The hop to a global queue matters as well: downloadsEnded drops m_downloads
    // and must not do so from inside the manager's own callback. The error is ignored because
    // fileDidLoad has already dealt with each file.
    auto manager = CREFormsDownloadManager::create(m_services.transfer, [weak, run](std::optional<base::Error>) {
        base::DispatchQueue::global(base::DispatchQueue::Priority::Default).async([weak, run] {
            if (auto self = weak.lock()) self->downloadsEnded(run);
        });
    });
    std::size_t queued = 0;
    {
        // Lives to the end of the block, so it is released only after m_downloads has been set and
        // the mutex given up.
        auto hold = manager->holdStarts();
        std::set<std::string> paths;
        context->performAndWait([&] {
            for (const auto& id : handled) {
                auto* report = EReport::existingObjectWithIDInContext(id, *context);
                if (!report) continue;
                auto localURL = report->localURL_(m_services.paths);
                // Without a local path there is nowhere to put an archive. The log entry gets the
                // current time for both start and end, as no transfer took place.
                if (!localURL) {
                    if (m_services.syncLog)
                        m_services.syncLog->logEReportDownLoadWithStatusMessageStartTimeEndTime(
                            *report, "Error:empty MD5 Hash for eForm definition", base::Date::now(), base::Date::now());
                    setError(downloadErrorObject());
                    continue;
                }
                std::error_code ec;
                // exists() with an error code does not throw; if the check itself fails it returns
                // false and the file is fetched. The set stops two templates with the same path
                // from loading it twice; the one passed over here is marked later by the sweep in
                // downloadsEnded.
                if (fs::exists(*localURL, ec) || !paths.insert(*localURL).second) continue;
                auto request = CREFormsDownloadManager::classicDownloadRequest(
                    *m_services.preferences, m_services.transfer, report->serverPath().value_or(""));
                if (!request) {
                    setError(downloadErrorObject());
                    continue;
                }
                const std::string name = report->displayName().value_or("");
                auto op = manager->addDownload(*request, *localURL, nullptr,
                                               [weak, run, id, path = *localURL](std::shared_ptr<CRDownloadResult> result) {
                                                   if (auto self = weak.lock()) self->fileDidLoad(run, id, path, *result);
                                               });
                // Counts only downloads the manager accepted, since this number decides who ends
                // the run.
                if (op) ++queued;
            }
        });
        std::lock_guard lock(m_mutex);
        m_downloads = queued ? manager : nullptr;
    }
    if (!queued) {
        // Nothing to fetch: templates already here still get their mark.
        base::DispatchQueue::global(base::DispatchQueue::Priority::Default).async([weak, run] {
            if (auto self = weak.lock()) self->downloadsEnded(run);
        });
    }
}

// Puts one loaded file in place and records the outcome. A failure sets the run's error and leaves
// the other downloads alone.
void CRSynchronizeEReportsDownload::fileDidLoad(std::uint64_t run, const store::ObjectID& id,
                                                const std::string& localURL, const CRDownloadResult& result) {
    if (run != m_run.load()) return;
    std::shared_ptr<store::ManagedObjectContext> context;
    {
        std::lock_guard lock(m_mutex);
        context = m_context;
        // Remembered for downloadsEnded, which has no result of its own to take times from.
        m_lastStart = result.startTime();
        m_lastEnd = result.endTime();
    }
    if (!context) return;
    context->performAndWait([&] {
        auto* report = EReport::existingObjectWithIDInContext(id, *context);
        // Read from the record now, not when the download was queued. A record deleted meanwhile
        // gives an empty hash, and the block ends after the placing call without marking anything.
        const std::string hash = report ? report->fileHash().value_or("") : std::string();
        auto placed = CREFormsDownloadManager::placeDownloadedArchive(hash, localURL, result);
        if (!report) return;
        if (placed.ok()) return markEReportAsDownloaded(*report, result.startTime(), result.endTime());
        // Damage is told apart by its reason text. It goes to the synchronisation log, while other
        // failures go to the general log and set an error naming the eForm.
        const bool damaged = placed.error().failureReason() == CREFormsDownloadManager::kDamagedText;
        if (damaged) {
            if (m_services.syncLog)
                m_services.syncLog->logEReportDownLoadWithStatusMessageStartTimeEndTime(
                    *report, CREFormsDownloadManager::kDamagedText, result.startTime(), result.endTime());
            setError(downloadErrorObject());
        } else {
            LOG_ERROR("The eForm %@ could not be downloaded: %@", report->displayName().value_or(""),
                      placed.error().debugDescription());
            setError(base::Error(CRPreferences::errorDomain(), -1, base::localized("Download Error"),
                                 base::format(base::localized("The report: %@ could not be downloaded\nTry again later or inform your admin."),
                                              report->displayName().value_or(""))));
        }
    });
    // error() is the last error of the run, so it may come from an earlier item than this one.
    if (auto delegate = this->delegate()) delegate->synchronizeDidSynchItemWithError(*this, std::any(id), error());
}

// The object must be an EReport, as the cast is unchecked. Both callers make sure the archive is
// present first, and both run on the context's queue. The submitted date is the mark itself: the
// sweep in downloadsEnded passes over templates that have one.
void CRSynchronizeEReportsDownload::markEReportAsDownloaded(store::ManagedObject& object, std::optional<base::Date> start,
                                                            std::optional<base::Date> end) {
    auto& report = static_cast<EReport&>(object);
    report.setSubmittedDate(base::Date::now());
    if (m_services.syncLog) report.setConnectionID(m_services.syncLog->connectionID());
    report.setFileSize(report.realFileSize(m_services.paths));
    if (auto* context = report.managedObjectContext(); context && context->hasChanges())
        if (auto saved = context->save(); !saved.ok())
            LOG_ERROR("Could not save the downloaded eForm: %@", saved.error().debugDescription());
    if (m_services.syncLog)
        m_services.syncLog->logEReportDownLoadWithStatusMessageStartTimeEndTime(report, "success", start, end);
}

// Last step of a run that got its list: marks what is still unmarked, then finalises.
void CRSynchronizeEReportsDownload::downloadsEnded(std::uint64_t run) {
    if (run != m_run.load()) return;
    std::shared_ptr<store::ManagedObjectContext> context;
    std::optional<base::Date> start, end;
    {
        std::lock_guard lock(m_mutex);
        context = m_context;
        start = m_lastStart;
        end = m_lastEnd;
        m_downloads.reset();
    }
    if (context) {
        // Templates whose archive is here but never got their mark; filled
        // forms keep their own submission time.
        context->performAndWait([&] {
            // Catches templates whose archive was already on disk, or was loaded for another
            // template with the same path. They are logged with the times of the last file loaded
            // in this run, or with none if no file was loaded.
            for (auto* r : Queries::eReportsWithStateInManagedObjectContext(EReport::kStateDefinition, *context)
                               .value_or(std::vector<EReport*>{}))
                if (!r->submittedDate() && r->isDownloaded(m_services.paths)) markEReportAsDownloaded(*r, start, end);
        });
    }
    finalizeSynchronization(run);
}

void CRSynchronizeEReportsDownload::finalizeSynchronization(std::uint64_t run) {
    // The run check comes first, so a stale call cannot use up the flag of the current run.
    // exchange() then returns false to one caller only, and that one goes on to notify.
    if (run != m_run.load() || m_finalized.exchange(true)) return;
    {
        std::lock_guard lock(m_mutex);
        m_context.reset();
    }
    // State and progress are set before the notification, so the delegate already sees a finished
    // module.
    setSyncState(CRSyncStateFinished);
    setProgress(1.0);
    notifyDidSynch(error());
}

} // namespace corvane

/*
 * Runs one briefings download from start to end: it reads the metadata by one of two routes,
 * fetches the packages whose records have no local URL, unpacks them, prepares the new briefings
 * and reports. The phases call one another through callbacks on several queues and pass along the
 * run number drawn in synchronize, which the later phases compare so that a late callback of an
 * earlier run drops out. The ways out meet in finalizeSynchronization, which lets one call through
 * per run. m_mutex guards the shared managers and the first error, while the store is reached
 * through a new context in each phase.
 */
#include "sync/engine/CRSynchronizeBriefingsDownload.h"

#include <filesystem>

#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "base/XMLDocument.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/model/BriefingSection.h"
#include "briefings/sync/CRBriefingDownloadManager.h"
#include "briefings/sync/CRBriefingDownloadManager20.h"
#include "briefings/sync/CRBriefingSynchronizer.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "server/CRAccessTokenSource.h"
#include "server/CRDownloadResult.h"
#include "server/CRRequestBuilder.h"
#include "server/CRRequestManager.h"
#include "server/CRResponse.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "sync/engine/CRClassicBriefingsImport.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

using Queries = coredata::BriefingQueries;

// The same text goes in twice, so that both texts of the error read alike.
base::Error moduleError(const std::string& text) { return base::Error("Corvane", -1, text, text); }

} // namespace

// Names the missing services in one error before a module exists. The other parts of transfer and
// the package limits are not checked here.
base::Result<void> CRSynchronizeBriefingsDownload::Services::verify() const {
    return base::RequiredMembers(kClassName, "The briefings download was made without")
        .require(preferences, "preferences")
        .require(coordinator, "coordinator")
        .require(transfer.endpoint, "transfer.endpoint")
        .requireThat(!paths.empty(), "paths")
        .result();
}

// The constructor is private, hence the plain new. The module has to live in a shared_ptr, because
// the phases call shared_from_this. The preferences are read from m_services, since the parameter
// has been moved from by then.
base::Result<std::shared_ptr<CRSynchronizeBriefingsDownload>> CRSynchronizeBriefingsDownload::create(Services services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    auto module = std::shared_ptr<CRSynchronizeBriefingsDownload>(new CRSynchronizeBriefingsDownload(std::move(services)));
    module->setPreferences(module->m_services.preferences);
    return module;
}

CRSynchronizeBriefingsDownload::CRSynchronizeBriefingsDownload(Services services) : m_services(std::move(services)) {}

// The download callbacks hold weak pointers, so the module can go while transfers still run; they
// are cancelled here. No lock is needed, as no owner is left that could use the manager at the
// same time.
CRSynchronizeBriefingsDownload::~CRSynchronizeBriefingsDownload() {
    if (m_downloadManager) m_downloadManager->cancelAll();
}

// Each call gives a new private-queue context over the shared store, to be used inside
// performAndWait. Objects read from it belong to it, so what passes from one phase to another is
// object IDs and copied values, not pointers to records.
std::shared_ptr<store::ManagedObjectContext> CRSynchronizeBriefingsDownload::makeContext() const {
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context->setPersistentStoreCoordinator(m_services.coordinator);
    return context;
}

// Made on first use and then shared by the change check, the metadata phase and the confirmations.
// If it cannot be made the result is null and the member stays empty, so the next call tries
// again; callers have to test for null.
std::shared_ptr<CRBriefingSynchronizer> CRSynchronizeBriefingsDownload::briefingSynchronizer() {
    std::lock_guard lock(m_mutex);
    if (!m_synchronizer) {
        CRBriefingSynchronizer::Services services;
        services.preferences = m_services.preferences;
        services.coordinator = m_services.coordinator;
        services.transfer = m_services.transfer;
        if (auto made = CRBriefingSynchronizer::create(services)) m_synchronizer = *made;
    }
    return m_synchronizer;
}

// Without a synchroniser there is no request to send, which the caller sees as nullopt.
std::optional<net::URLRequest> CRSynchronizeBriefingsDownload::createCheckChangesRequest(const std::string& token) {
    auto synchronizer = briefingSynchronizer();
    return synchronizer ? synchronizer->createCheckChangesRequest(token) : std::nullopt;
}

// Without a synchroniser the status is left as the caller passed it in.
void CRSynchronizeBriefingsDownload::handleCheckChangesResponseDataWithServerStatus(
    const std::optional<base::Data>& data, CRServerStatus& status) {
    if (auto synchronizer = briefingSynchronizer()) synchronizer->handleCheckChangesResponseDataWithServerStatus(data, status);
}

// The test and the set share one lock, because two downloads may fail at the same moment on
// different threads and both could otherwise find the error empty.
void CRSynchronizeBriefingsDownload::keepFirstError(base::Error error) {
    std::lock_guard lock(m_mutex);
    if (!this->error()) setError(std::move(error));
}

void CRSynchronizeBriefingsDownload::synchronize() {
    // A refused start draws no run number and leaves m_finalized alone, so it reports by itself
    // and does not go through finalizeSynchronization.
    if (!CRSynchronizeModule::canSynchronize()) {
        setProgress(1.0);
        setSyncState(CRSyncStateFailed);
        auto error = moduleError(base::localized("failed to synch briefing(s)"));
        setError(error);
        notifyDidSynch(error);
        return;
    }
    // The new number comes before the gate is opened again. If run 4 still has a callback under
    // way, it finds 5 here and drops out; with the two lines swapped, its late end could pass the
    // open gate and report in place of the new run.
    const std::uint64_t run = ++m_run;
    m_finalized = false;
    m_downloaded = 0;
    // keepFirstError keeps whatever is already there, so an error left from the last run would
    // hide the errors of this one.
    setError(std::nullopt);
    setSyncState(CRSyncStateRunning);
    // What an interrupted transfer left is no package: it goes.
    CRBriefingDownloadManager::removeStaleDownloads(m_services.paths);
    // Both routes lead to downloadPackages: the first straight from the metadata, the classic one
    // by way of the import and the history fetch.
    if (m_services.preferences->isCorvane20())
        synchronizeCorvane20(run);
    else
        synchronizeGetBriefings(run);
}

// The state is set first, so that phases already running, and callbacks set off by the cancelling
// below, find stopped() true.
void CRSynchronizeBriefingsDownload::stop() {
    setSyncState(CRSyncStateCancelled);
    std::shared_ptr<CRBriefingHistoryFetchManager> history;
    std::shared_ptr<CRBriefingDownloadManager> downloads;
    std::shared_ptr<CRBriefingSynchronizer> synchronizer;
    {
        // The pointers are copied under the lock and used outside it. Cancelling may call back
        // into this module, and didFinishFetchingBriefingHistoryWithError takes the same
        // non-recursive mutex, so holding it here could deadlock.
        std::lock_guard lock(m_mutex);
        history = m_historyFetchManager;
        downloads = m_downloadManager;
        synchronizer = m_synchronizer;
    }
    if (synchronizer) synchronizer->setSyncState(CRSyncStateCancelled);
    if (history) history->cancel();
    if (downloads) downloads->cancelAll();
    // A stop before anything was queued would otherwise leave the run open.
    std::weak_ptr<CRSynchronizeBriefingsDownload> weak =
        std::static_pointer_cast<CRSynchronizeBriefingsDownload>(shared_from_this());
    const std::uint64_t run = m_run.load();
    // With a history fetch or a download manager present, its own end callback closes the run.
    // Otherwise the end is posted from here. A metadata reply may still reach
    // finalizeSynchronization as well; the first of the two wins, and the posted call drops out if
    // a new run has begun meanwhile.
    if (!downloads && !history)
        base::DispatchQueue::main().async([weak, run] {
            if (auto self = weak.lock()) self->finalizeSynchronization(run);
        });
}

// ---- metadata

void CRSynchronizeBriefingsDownload::synchronizeCorvane20(std::uint64_t run) {
    setReport(base::localized("sync briefing"));
    std::shared_ptr<CRBriefingSynchronizer> synchronizer;
    {
        // Each run starts with a new synchroniser, because the last one may still be marked
        // cancelled by stop() or carry an old error, which downloadsEnded would then log as one of
        // this run.
        std::lock_guard lock(m_mutex);
        m_synchronizer.reset();
    }
    synchronizer = briefingSynchronizer();
    if (!synchronizer) {
        setError(moduleError("The briefing synchroniser could not be made"));
        return finalizeSynchronization(run);
    }
    synchronizer->setSyncState(CRSyncStateRunning);
    auto self = std::static_pointer_cast<CRSynchronizeBriefingsDownload>(shared_from_this());
    // The strong reference keeps the module alive until the metadata has been read. An error ends
    // the run here without fetching packages; otherwise a stop that came meanwhile is noticed in
    // the later phases.
    synchronizer->readBriefingMetaDataWithCompletionHandler([self, run](std::optional<base::Error> error) {
        base::DispatchQueue::main().async([self, run, error] {
            if (error) {
                self->keepFirstError(*error);
                return self->finalizeSynchronization(run);
            }
            self->downloadPackages(run);
        });
    });
}

void CRSynchronizeBriefingsDownload::synchronizeGetBriefings(std::uint64_t run) {
    if (auto delegate = this->delegate()) delegate->synchronizeReportProgress(*this, std::any(base::localized("requesting briefings..")));
    CRRequestBuilder builder(*m_services.preferences, m_services.transfer.currentEndpoint());
    builder.setClassicCredentials(m_services.transfer.classicCredentials);
    auto self = std::static_pointer_cast<CRSynchronizeBriefingsDownload>(shared_from_this());
    auto manager = CRRequestManager::create(nullptr, m_services.transfer);
    manager->addWithRequestCompletionBlock(builder.getBriefingsRequest(), [self, run](std::shared_ptr<CRResponse> response) {
        // Error and body are copied out of the response before the change to the main queue. A
        // reply without a body goes on as empty data and is left to the parser.
        auto error = response->validationError();
        auto data = response->data().value_or(base::Data{});
        base::DispatchQueue::main().async([self, run, error, data] {
            if (error) {
                self->keepFirstError(*error);
                return self->finalizeSynchronization(run);
            }
            // A stop during the request does not cancel it; the reply is dropped here, before it
            // can change the store.
            if (self->stopped()) return self->finalizeSynchronization(run);
            self->handleGetBriefingsData(run, data);
        });
    });
}

void CRSynchronizeBriefingsDownload::handleGetBriefingsData(std::uint64_t run, const base::Data& data) {
    // The size is tested before parsing, which would need a multiple of it in memory. The limit is
    // 67,108,864 bytes, and a reply of exactly that size is still parsed.
    if (data.size() > kMaxReplyBytes) {
        keepFirstError(moduleError("The briefings list is too large"));
        return finalizeSynchronization(run);
    }
    auto document = base::XMLDocument::parse(base::ByteView(data.data(), data.size()));
    // A list that cannot be read ends the run, unlike a failed import further down, after which
    // the run goes on with what the store already holds.
    if (!document.ok()) {
        keepFirstError(document.error());
        return finalizeSynchronization(run);
    }
    auto context = makeContext();
    // Starts out as an error, so that the result of the import alone can turn it into a success.
    // The block may capture by reference because performAndWait returns after it has run.
    base::Result<CRClassicBriefingsImport::Summary> imported = moduleError("not imported");
    const auto days = m_services.preferences->removeBriefingsDays();
    context->performAndWait([&] { imported = CRClassicBriefingsImport::import(*document, *context, days); });
    if (!imported.ok()) {
        // A failed save is logged; the history and the downloads still go on.
        LOG_ERROR("Briefings list import failed: %@", imported.error().debugDescription());
    } else {
        // Every refused entry is logged, but the first alone is offered as the run's error: three
        // refused entries give three log lines and one error.
        for (const auto& refused : imported->refused) LOG_ERROR("Briefings list entry refused: %@", refused);
        if (!imported->refused.empty()) keepFirstError(moduleError(imported->refused.front()));
    }
    requestBriefingHistory(run);
}

void CRSynchronizeBriefingsDownload::requestBriefingHistory(std::uint64_t run) {
    if (auto delegate = this->delegate())
        delegate->synchronizeReportProgress(*this, std::any(base::localized("fetching briefing history")));
    CRBriefingHistoryFetchManager::Services services;
    auto coordinator = m_services.coordinator;
    // The two factories capture the coordinator, the preferences and a copy of the transfer
    // services, not the module, so the fetch manager does not keep the module alive through them.
    // The preferences are a plain pointer and have to outlive the fetch.
    services.makeChildContext = [coordinator] {
        auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
        context->setPersistentStoreCoordinator(coordinator);
        return context;
    };
    CRPreferences* preferences = m_services.preferences;
    auto transfer = m_services.transfer;
    services.requestBuilder = [preferences, transfer] {
        // The endpoint is asked for each time a builder is made, so a request uses the one that is
        // current at that moment.
        CRRequestBuilder builder(*preferences, transfer.currentEndpoint());
        builder.setClassicCredentials(transfer.classicCredentials);
        return builder;
    };
    services.transfer = transfer;
    services.isTesting = preferences->isTesting();
    auto made = CRBriefingHistoryFetchManager::create(services);
    // The history is not a condition for the packages: without a manager the error is kept and the
    // run goes on.
    if (!made) {
        keepFirstError(made.error());
        return downloadPackages(run);
    }
    {
        // Stored before the fetch starts, so that stop() can find it and the end callback can
        // clear it. Stored afterwards, a fetch that ended at once would leave a finished manager
        // here, and a later stop would wait for an end that has already come.
        std::lock_guard lock(m_mutex);
        m_historyFetchManager = *made;
    }
    (*made)->setDelegate(std::static_pointer_cast<CRSynchronizeBriefingsDownload>(shared_from_this()));
    (*made)->fetchBriefingsHistory();
}

// The error goes to the delegate as the outcome of the preliminary phase and is not kept as the
// run's error, so a failed history does not hold up the packages. After a stop this callback is
// the one that closes the run.
void CRSynchronizeBriefingsDownload::didFinishFetchingBriefingHistoryWithError(std::optional<base::Error> error) {
    const std::uint64_t run = m_run.load();
    {
        std::lock_guard lock(m_mutex);
        m_historyFetchManager.reset();
    }
    if (auto delegate = this->delegate()) delegate->synchronizeDidSynchPreFlightWithError(*this, error);
    if (stopped()) return finalizeSynchronization(run);
    downloadPackages(run);
}

// ---- packages

std::vector<CRBriefingDownloadItem> CRSynchronizeBriefingsDownload::unloadedItems() {
    std::vector<CRBriefingDownloadItem> items;
    auto context = makeContext();
    // The items are values built from the records inside the block, because the context and its
    // objects are gone once this method returns.
    context->performAndWait([&] {
        for (auto* definition : Queries::allBriefingDefinitionsInManagedObjectContext(*context))
            if (!definition->localURL_()) items.push_back(CRBriefingDownloadItem::fromDefinition(*definition));
        for (auto* description : Queries::allBriefingDescriptionsWithArchvivedInManagedObjectContext(false, *context)) {
            auto* current = description->currentBriefing();
            if (current) {
                // A current briefing in one of these states rules out its whole description, so
                // older versions without a local file are not fetched either.
                const auto state = current->state();
                if (state == BriefingState::Archived || state == BriefingState::Finalized ||
                    state == BriefingState::ClosedCopy)
                    continue;
            }
            // The last of the sorted briefings is the newest. If the server has it as finalized,
            // nothing of this description is fetched, even when the local state would allow it.
            auto sorted = description->sortedBriefings();
            if (!sorted.empty() && sorted.back()->serverStatus() == std::optional<std::string>("Finalized")) continue;
            // The current version goes ahead of the others. With versions 1, 2 and 3, where 3 is
            // current and 2 already has its file, the order is 3, 1; without a current version the
            // sorted order stands.
            if (current && !current->localURL_()) items.push_back(CRBriefingDownloadItem::fromBriefing(*current));
            for (auto* version : sorted)
                if (version != current && !version->localURL_())
                    items.push_back(CRBriefingDownloadItem::fromBriefing(*version));
        }
    });
    return items;
}

void CRSynchronizeBriefingsDownload::downloadPackages(std::uint64_t run) {
    if (run != m_run.load()) return;
    // The classic route needs no token and goes on at once in the same call.
    if (!m_services.preferences->isCorvane20()) return downloadPackagesWithToken(run, std::string());
    // The second generation's downloads carry the token of the moment.
    std::weak_ptr<CRSynchronizeBriefingsDownload> weak =
        std::static_pointer_cast<CRSynchronizeBriefingsDownload>(shared_from_this());
    CRAccessTokenSource::tokenForRequest(m_services.transfer.tokenSource, [weak, run](base::Result<std::string> token) {
        auto module = weak.lock();
        if (!module) return;
        if (token.ok()) return module->downloadPackagesWithToken(run, *token);
        // A missing token ends the download phase but not the run: by way of downloadsEnded,
        // briefings already in the store still get their initialisation.
        module->keepFirstError(token.error());
        module->downloadsEnded(run);
    });
}

void CRSynchronizeBriefingsDownload::downloadPackagesWithToken(std::uint64_t run, const std::string& token) {
    // Tested again, since a new run may have begun while the token was fetched.
    if (run != m_run.load()) return;
    auto items = unloadedItems();
    // With nothing to fetch the initialisation still runs, as an earlier run may have left
    // briefings uninitialised or unmerged.
    if (items.empty()) return completeBriefingInitialization(run);
    if (stopped()) return finalizeSynchronization(run);
    // Which versions are the newest of their briefing (a mismatch there is
    // the run's error; on an older one it is logged and kept as it came).
    std::set<std::string> newest;
    {
        auto context = makeContext();
        context->performAndWait([&] {
            for (auto* d : Queries::allBriefingDescriptionsWithArchvivedInManagedObjectContext(true, *context)) {
                auto sorted = d->sortedBriefings();
                // The package hash serves as the key. A missing hash goes in as an empty string,
                // which does no harm: handleDownloadedItem leaves before using the flag when an
                // item has no hash.
                if (!sorted.empty()) newest.insert(sorted.back()->packageHash().value_or(""));
            }
        });
    }
    auto self = std::static_pointer_cast<CRSynchronizeBriefingsDownload>(shared_from_this());
    std::weak_ptr<CRSynchronizeBriefingsDownload> weak = self;
    // The manager's error is ignored here because handleDownloadedItem keeps the errors of the
    // items. The change of queue lets the manager's callback return before downloadsEnded drops
    // the manager. The weak pointer avoids a cycle, as the module holds the manager and the
    // manager holds this block.
    auto ended = [weak, run](std::optional<base::Error>) {
        base::DispatchQueue::global(base::DispatchQueue::Priority::Background).async([weak, run] {
            if (auto module = weak.lock()) module->downloadsEnded(run);
        });
    };
    // The cast gives both branches the same pointer type, which the conditional expression needs.
    std::shared_ptr<CRBriefingDownloadManager> manager =
        m_services.preferences->isCorvane20()
            ? std::static_pointer_cast<CRBriefingDownloadManager>(
                  CRBriefingDownloadManager20::create(*m_services.preferences, m_services.paths, m_services.transfer, token, ended))
            : CRBriefingDownloadManager::create(*m_services.preferences, m_services.paths, m_services.transfer, ended);
    {
        // Stored before the first item is queued, so that stop() can cancel whatever has been
        // added.
        std::lock_guard lock(m_mutex);
        m_downloadManager = manager;
    }
    std::size_t queued = 0;
    {
        // Starts are held until the block closes. A short first download could otherwise end the
        // phase while the rest were still being added.
        auto hold = manager->holdStarts();
        for (const auto& item : items) {
            // Definitions have no versions here, so a mismatch in one always counts as the run's
            // error.
            const bool isNewest = item.kind == CRBriefingDownloadItem::Kind::Definition || newest.count(item.packageHash);
            // Progress comes many times per item, but the delegate is told once: exchange returns
            // false to the first call and true to the later ones. The flag is shared because the
            // callback may be copied and an atomic cannot be.
            auto reported = std::make_shared<std::atomic<bool>>(false);
            auto op = manager->addDownload(
                item,
                [weak, item, reported](double, std::int64_t, std::int64_t, std::int64_t) {
                    if (reported->exchange(true)) return;
                    base::DispatchQueue::main().async([weak, item] {
                        auto module = weak.lock();
                        if (!module) return;
                        module->setReport(item.displayName);
                        if (auto delegate = module->delegate()) delegate->synchronizeWillSynchItem(*module, std::any(item.serverPath));
                    });
                },
                [weak, run, item, isNewest](std::shared_ptr<CRDownloadResult> result) {
                    auto module = weak.lock();
                    if (!module || !result) return;
                    module->handleDownloadedItem(run, item, isNewest, *result);
                });
            // An item without an operation is reported and passed over; the others are still
            // queued.
            if (op) {
                ++queued;
            } else {
                LOG_ERROR("No download can be made for briefing package %@ (%@)", item.displayName, item.serverPath);
                keepFirstError(base::Error(CRPreferences::errorDomain(), -1, base::localized("Could not download briefing"),
                                           "No download can be made for " + item.displayName));
            }
        }
    }
    // Nothing could be queued: the phase still ends, once.
    if (queued == 0) {
        {
            std::lock_guard lock(m_mutex);
            m_downloadManager.reset();
        }
        downloadsEnded(run);
    }
}

void CRSynchronizeBriefingsDownload::handleDownloadedItem(std::uint64_t run, const CRBriefingDownloadItem& item,
                                                          bool newestOfItsBriefing, const CRDownloadResult& result) {
    // A package that arrives after a new run has begun changes neither the store nor the error and
    // count of that run.
    if (run != m_run.load()) return;
    // After a failed transfer the record is left alone. It still has no local URL, so
    // unloadedItems can offer it to the next run.
    if (auto error = result.error()) {
        (void)CRBriefingDownloadManager::placeDownloadedPackage(m_services.paths, item, result); // removes the partial file
        keepFirstError(base::Error(CRPreferences::errorDomain(), -1, base::localized("Could not download briefing"),
                                   "Error occured while downloading briefing from server. \n Display name: " +
                                       item.displayName + " \n Server-Path: " + item.serverPath + " \n " +
                                       error->failureReason()));
        return;
    }
    // A package without a hash cannot be checked: it is not taken.
    if (item.packageHash.empty()) return;
    // The file is put in place before the record points to it, so a mismatch leaves the store as
    // it was.
    auto placed = CRBriefingDownloadManager::placeDownloadedPackage(m_services.paths, item, result);
    if (!placed.ok()) {
        LOG_ERROR("%@", placed.error().failureReason());
        // On an older version the first error of the run stays as it was.
        if (newestOfItsBriefing) keepFirstError(placed.error());
        return;
    }
    auto context = makeContext();
    std::optional<base::Error> unpackError;
    bool recordGone = false;
    context->performAndWait([&] {
        // The record is looked up again by its ID, since it was read in another context and may
        // have been deleted during the transfer.
        auto object = context->existingObjectWithID(item.objectID);
        if (!object.ok()) {
            recordGone = true;
            return;
        }
        if (auto* briefing = dynamic_cast<Briefing*>(*object)) {
            // Expanding takes no package path, so the record has to carry the local URL before the
            // call; it is taken back below if the package turns out to be unusable.
            briefing->setLocalURL_(*placed);
            briefing->setUpdateDate_(base::Date::now());
            auto expanded = briefing->expandArchiveWithError(m_services.paths, m_services.packageLimits);
            // Unpacking alone is not enough: a briefing that expands but cannot be opened is
            // treated as a failure too, with an error of its own.
            if (!expanded.ok() || !briefing->canBeOpened()) {
                unpackError = expanded.ok() ? base::Error(CRPreferences::errorDomain(), -1, "Error",
                                                          base::localized("Error: Corrupted briefing package or not "
                                                                          "compliant with ARINC-633"))
                                            : expanded.error();
                LOG_ERROR("Briefing unpack failed (briefing: %@): %@",
                          item.displayName.empty() ? std::string("(no name)") : item.displayName,
                          unpackError->localizedDescription());
                // Not kept: the next run fetches the package again.
                briefing->setLocalURL_(std::nullopt);
                briefing->setUpdateDate_(std::nullopt);
                std::error_code ec;
                // The error code form does not throw; a file that cannot be removed does not
                // disturb the rest of the block.
                fs::remove(*placed, ec);
            } else if (auto* description = briefing->briefingDescription();
                       description && description->currentBriefing() == briefing) {
                description->setIsHidden(description->isHidden());
            }
            briefing->setOrigin_(std::string(Briefing::kOriginService));
        } else if (auto* definition = dynamic_cast<BriefingDefinition*>(*object)) {
            // A definition is taken as soon as it expands; there is no test for opening as there
            // is for briefings.
            definition->setLocalURL_(*placed);
            definition->setUpdateDate_(base::Date::now());
            auto expanded = definition->expandArchiveWithError(m_services.paths);
            if (!expanded.ok()) {
                unpackError = expanded.error();
                definition->setLocalURL_(std::nullopt);
                std::error_code ec;
                fs::remove(*placed, ec);
            }
        }
        // One save covers both outcomes, the new local URL or its removal.
        if (context->hasChanges())
            if (auto saved = context->save(); !saved.ok())
                LOG_ERROR("Could not save changes: %@", saved.error().debugDescription());
    });
    // The record went while its package came (deleted, or replaced by a
    // peer's): the package is not its, and the next run plans from what the
    // store then holds. Said, so that it does not pass for a download.
    if (recordGone) {
        LOG_INFO("The record of briefing package %@ (%@) went during its download; it is not counted",
                 item.displayName, item.serverPath);
        return;
    }
    // The count rises for packages that also unpacked, not for those merely placed. The delegate
    // is told of the item in either case, with the error or without.
    if (unpackError)
        keepFirstError(*unpackError);
    else
        ++m_downloaded;
    std::weak_ptr<CRSynchronizeBriefingsDownload> weak =
        std::static_pointer_cast<CRSynchronizeBriefingsDownload>(shared_from_this());
    base::DispatchQueue::main().async([weak, item, unpackError] {
        auto module = weak.lock();
        if (!module) return;
        if (auto delegate = module->delegate())
            delegate->synchronizeDidSynchItemWithError(*module, std::any(item.serverPath), unpackError);
    });
}

// Reached when the manager has ended, when no token was given and when nothing could be queued.
// The manager is dropped first, so that a stop from now on does not wait for it to report its end.
void CRSynchronizeBriefingsDownload::downloadsEnded(std::uint64_t run) {
    if (run != m_run.load()) return;
    {
        std::lock_guard lock(m_mutex);
        m_downloadManager.reset();
    }
    // A stopped run skips the confirmations and the initialisation. The end is posted to the main
    // queue because this method may be running on a background one.
    if (stopped()) {
        std::weak_ptr<CRSynchronizeBriefingsDownload> weak =
            std::static_pointer_cast<CRSynchronizeBriefingsDownload>(shared_from_this());
        base::DispatchQueue::main().async([weak, run] {
            if (auto self = weak.lock()) self->finalizeSynchronization(run);
        });
        return;
    }
    if (!m_services.preferences->isCorvane20()) return completeBriefingInitialization(run);
    auto synchronizer = briefingSynchronizer();
    if (!synchronizer) return completeBriefingInitialization(run);
    auto self = std::static_pointer_cast<CRSynchronizeBriefingsDownload>(shared_from_this());
    // The block holds the synchroniser as well, so that its error can still be read if the module
    // has let go of it.
    synchronizer->confirmDownloadsWithCompletionHandler([self, run, synchronizer](std::optional<base::Error>) {
        // The confirmations' errors are the synchroniser's; the briefings go on.
        if (auto error = synchronizer->error()) LOG_ERROR("%@", error->failureReason());
        // The initialisation blocks its thread in performAndWait, so it gets a queue of its own
        // choosing and not the thread of the callback.
        base::DispatchQueue::global(base::DispatchQueue::Priority::Default).async(
            [self, run] { self->completeBriefingInitialization(run); });
    });
}

// Works in two passes over one context. The first gives new briefings their sections and notes and
// saves; the second looks up the unmerged descriptions after that, so the merge finds the sections
// in place.
void CRSynchronizeBriefingsDownload::completeBriefingInitialization(std::uint64_t run) {
    if (run != m_run.load()) return;
    auto context = makeContext();
    const bool compare = m_services.preferences->compareOFPVersionBeforeBriefingMerge();
    context->performAndWait([&] {
        auto briefings = Queries::allBriefingsUninitializedInManagedObjectContext(*context);
        // A stop is noticed between two briefings, and what was done up to then is still saved.
        // The index in the report counts from zero: three briefings give 0 of 3 to 2 of 3.
        for (std::size_t i = 0; i < briefings.size() && !stopped(); ++i) {
            if (auto delegate = this->delegate())
                delegate->synchronizeReportProgress(
                    *this, std::any("initializing briefings " + std::to_string(i) + " of " + std::to_string(briefings.size())));
            // Sections are made when there are none, so a briefing that already has them does not
            // get a second set. The notes are read either way.
            if (briefings[i]->sections().empty()) briefings[i]->generateSectionsWithBriefingDefinition(briefings[i]->briefingDefinition());
            briefings[i]->readNotes(m_services.paths);
        }
        if (context->hasChanges()) (void)context->save();
        auto unmerged = Queries::allUnmergedBriefingDescriptionsInManagedObjectContext(*context);
        for (std::size_t i = 0; i < unmerged.size() && !stopped(); ++i) {
            if (auto delegate = this->delegate())
                delegate->synchronizeReportProgress(
                    *this, std::any("applying U-updates " + std::to_string(i) + " of " + std::to_string(unmerged.size())));
            unmerged[i]->applyUUpdates(m_services.paths, compare);
        }
        if (context->hasChanges())
            if (auto saved = context->save(); !saved.ok())
                LOG_ERROR("Could not save changes: %@", saved.error().debugDescription());
    });
    std::weak_ptr<CRSynchronizeBriefingsDownload> weak =
        std::static_pointer_cast<CRSynchronizeBriefingsDownload>(shared_from_this());
    base::DispatchQueue::main().async([weak, run] {
        if (auto self = weak.lock()) self->finalizeSynchronization(run);
    });
}

void CRSynchronizeBriefingsDownload::finalizeSynchronization(std::uint64_t run) {
    // The run is compared first, so a late call of an old run does not close the gate of the new
    // one. exchange returns false to the first caller, which goes on, and true to those after it,
    // which leave.
    if (run != m_run.load() || m_finalized.exchange(true)) return;
    setProgress(1.0);
    const auto error = this->error();
    // stopped() is read before the new state replaces the cancelled one. No error gives finished,
    // an error gives failed, and an error after a stop gives finished, since cancelled transfers
    // count as part of the stop. The delegate gets the error in each case.
    setSyncState(error ? (stopped() ? CRSyncStateFinished : CRSyncStateFailed) : CRSyncStateFinished);
    notifyDidSynch(error);
}

} // namespace corvane

/*
 * Runs the library's documentation module: its badge, its indexer, the upkeep of stored documents
 * and the emptying of the library at logout. Counting for the badge and walking over the documents
 * happen in child contexts on their own queues, and the results return to the main queue. There
 * the module is reached through a weak pointer, so late work finds either a live module or
 * nothing. Setup, the end of a synchronisation and logout start this work, and an atomic flag
 * limits the badge to one count at a time.
 */
#include "documents/module/CRModuleDocumentation.h"

#include <filesystem>
#include <system_error>

#include "app/modules/CRModuleProtocols.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "base/RunLoop.h"
#include "core/services/CRDeviceHelpers.h"
#include "core/services/CREntityNames.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "core/services/CoreDataQueries.h"
#include "documents/index/CRIndexManager.h"
#include "documents/index/CRIndexerDocumentation.h"
#include "documents/index/CRIndexerEntryRemover.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentQueries.h"
#include "documents/model/DocumentVersion.h"
#include "log/Log.h"
#include "server/CRServerNotifications.h"
#include "server/CRServerStatus.h"
#include "server/CRSynchronizationManager.h"
#include "server/CRSynchronizeModule.h"
#include "store/ManagedObjectContext.h"
#include "ui/TabBarItem.h"
#include "ui/ViewController.h"
#include "viewers/formats/CRHTMLZipManager.h"

namespace corvane {

// Needs verified services, since mainContext dereferences the persistency without a test.
CRModuleDocumentation::CRModuleDocumentation(CRPreferences& preferences, Services services,
                                             base::NotificationCenter& center)
    : CRModuleBase(center), m_preferences(preferences), m_services(std::move(services)) {
    // The indexer is optional: without an index manager or a main context none is set, and
    // indexEntryRemover then answers null.
    if (m_services.indexManager) {
        if (auto context = mainContext()) {
            setModuleIndexer(std::make_shared<CRIndexerDocumentation>(
                context, m_services.indexManager->databaseProvider(), m_services.indexManager->indexFolderPath(),
                m_services.paths, CRHTMLZipManager::styleFolderIn(m_services.paths)));
        }
    }
    setSynchronizeModule(CRSynchronizeModuleRegistry::make(kSynchronizerClassName));
    setWidgetViewController(CRLibraryWidgetRegistry::make(kWidgetClassName));
    setModuleFavoritesHandler(CRLibraryFavoritesHandlerRegistry::make(kFavoritesHandlerClassName));
    setModuleAppURLHandler(CRLibraryURLHandlerRegistry::make(kURLHandlerClassName));
}

CRModuleDocumentation::~CRModuleDocumentation() = default;

base::Result<void> CRModuleDocumentation::Services::verify() const {
    return base::RequiredMembers(kClassName, "The documentation module was made without")
        .require(persistency, "persistency")
        .require(synchronization, "synchronization")
        .require(resetSynchronize, "resetSynchronize")
        .requireThat(!paths.empty(), "paths")
        .result();
}

base::Result<std::shared_ptr<CRModuleDocumentation>> CRModuleDocumentation::create(CRPreferences& preferences,
                                                                                   Services services,
                                                                                   base::NotificationCenter& center) {
    if (auto complete = services.verify(); !complete) return complete.error();
    return std::shared_ptr<CRModuleDocumentation>(new CRModuleDocumentation(preferences, std::move(services), center));
}

base::Result<void> CRModuleDocumentation::registerClass(CRPreferences& preferences, Services services,
                                                        base::NotificationCenter& center) {
    if (auto complete = services.verify(); !complete) return complete.error();
    // Every module made gets a copy of the services, while the preferences and the notification
    // centre are captured by reference and must outlive the registered factory.
    CRModuleRegistry::registerFactory(kClassName, [&preferences, services, &center] {
        return std::shared_ptr<CRModuleDocumentation>(new CRModuleDocumentation(preferences, services, center));
    });
    return {};
}

std::shared_ptr<store::ManagedObjectContext> CRModuleDocumentation::mainContext() const {
    return m_services.persistency->managedObjectContext();
}

// Each call makes a new remover around the current indexer.
std::shared_ptr<CRIndexEntryRemover> CRModuleDocumentation::indexEntryRemover() const {
    auto indexer = moduleIndexer();
    return indexer ? std::make_shared<CRIndexerEntryRemover>(indexer) : nullptr;
}

void CRModuleDocumentation::setTabItem(std::shared_ptr<ui::TabBarItem> item) {
    CRModuleBase::setTabItem(std::move(item));
    configureTabTitle();
}

void CRModuleDocumentation::configureTabTitle() {
    if (auto item = tabItem()) item->setTitle(base::localized("Documentation"));
}

void CRModuleDocumentation::setupModuleWithAppUpdateState(std::uint64_t appUpdateState) {
    CRModuleBase::setupModuleWithAppUpdateState(appUpdateState);
    updateBadge();
    setupObserver();
    // Any value but zero counts as an app update; the kind of update makes no difference here.
    const bool updated = appUpdateState != 0;
    if (updated) {
        m_preferences.setStringForKey(std::string(), kMenuXmlHashKey);
        // An identifier given in the services takes precedence over the one read from the app's
        // resources.
        const std::string bundle = m_services.bundleIdentifier.value_or(CRDeviceHelpers::bundleIdentifier(m_services.paths.bundleResourcesPath()));
        // For the listed bundles both settings are switched on at every update, replacing what was
        // stored; for others they are left alone.
        if (m_services.immediateUploadBundleIdentifiers.count(bundle)) {
            m_preferences.setUploadEFormsImmediately(true);
            m_preferences.setIsConfirmImmediately(true);
        }
    }
    // The walk takes place at every setup, updated or not. The block runs later on the child's
    // queue, so it captures just the flag by value and nothing of the module.
    iterateDocumentsWithBlock([updated](Document& document) {
        // A download that was running when the app stopped is over.
        if (document.isDownloading().value_or(false)) {
            document.setIsDownloading(false);
            document.setDownloadedBytes_(0);
        }
        if (!updated) return;
        for (DocumentVersion* version : document.versions()) {
            // Fills only a missing local date, so one already recorded is kept and a repeated
            // update changes nothing.
            if (version->confirmationDate() && !version->localConfirmationDate())
                version->setLocalConfirmationDate(version->confirmationDate());
        }
    });
}

// Each token has its own test, so repeated setup adds no duplicates. If the server status check is
// switched on later, the next setup adds that observer while leaving the first one alone.
void CRModuleDocumentation::setupObserver() {
    std::weak_ptr<CRModuleBase> weak = weak_from_this();
    if (!m_syncStateObservation) {
        m_syncStateObservation = m_services.synchronization->observeSyncState([weak](std::int64_t oldValue, std::int64_t newValue) {
            if (auto self = weak.lock()) self->syncStateDidChange(oldValue, newValue);
        });
    }
    if (m_preferences.checkServerStatusEnabled() && !m_serverStatusObservation) {
        m_serverStatusObservation = notificationCenter().addObserver(
            kServerStatusChangedNotification, nullptr, nullptr, [weak] {
                // The badge can show the server's number of new items, so a status change may
                // alter it without any document changing.
                if (auto self = weak.lock()) self->updateBadge();
            });
    }
}

void CRModuleDocumentation::syncStateDidChange(std::int64_t oldValue, std::int64_t newValue) {
    // Acts once per run, on the step out of Running; a start and moves between other states are
    // ignored.
    if (oldValue != CRSynchronizationManager::Running || newValue == CRSynchronizationManager::Running) return;
    updateBadge();
    resetDownloadProgress();
}

void CRModuleDocumentation::syncProgressDidChange() { updateBadge(); }

// Returns before the badge is set: the count runs on the child's queue and the value is assigned
// later on the main queue.
void CRModuleDocumentation::updateBadge() {
    if (!isEnabled()) return;
    bool expected = false;
    // Tests and claims the flag in one step, so two threads cannot both start a count. A call made
    // while one is under way returns here and is not queued.
    if (!m_isUpdatingBadge.compare_exchange_strong(expected, true)) return;
    auto child = m_services.persistency->createChildManagedObjectContext();
    // The count runs on the child's queue; the settings are read back on the
    // main queue through the module, which the preferences outlive; the
    // worker may still run when both are gone.
    std::weak_ptr<CRModuleBase> weak = weak_from_this();
    // The flag is cleared only in here, so every path after the claim has to call this; one that
    // did not would leave the badge unchanged for the rest of the module's life.
    auto finish = [weak](std::size_t missing) {
        base::DispatchQueue::main().async([weak, missing] {
            auto self = std::static_pointer_cast<CRModuleDocumentation>(weak.lock());
            if (!self) return;
            std::optional<std::string> badge;
            // Missing documents go before new content on the server. With 4 missing and 2 new the
            // badge reads 4, with none missing and 2 new it reads 2, and with neither it is
            // cleared.
            if (missing > 0) {
                badge = std::to_string(missing);
            } else if (auto status = CRServerStatus::lastServerStatus(self->m_preferences);
                       status && status->newContentLibrary > 0) {
                badge = std::to_string(status->newContentLibrary);
            }
            self->setBadgeValue(badge);
            self->m_isUpdatingBadge = false;
        });
    };
    // Without a child context nothing can be counted, but finishing with zero still frees the flag
    // and lets the server's number show.
    if (!child) {
        finish(0);
        return;
    }
    // The closure shares ownership of the child, which keeps the context alive until the count is
    // done. A failed count is treated as zero.
    child->perform([child, finish] {
        auto missing = coredata::DocumentQueries::countDocumentsMissing(*child);
        finish(missing.ok() ? missing.value() : 0);
    });
}

// Blocks the caller until the main context has counted, unlike updateBadge. It leaves out the
// server's number, so with nothing missing and 2 new items it returns 0 while the badge shows 2.
std::int64_t CRModuleDocumentation::calculateBadgeNumber() {
    auto context = mainContext();
    if (!context) return 0;
    std::int64_t result = 0;
    context->performAndWait([&] {
        auto count = coredata::DocumentQueries::countDocumentsMissing(*context);
        result = count.ok() ? static_cast<std::int64_t>(count.value()) : 0;
    });
    return result;
}

// Runs the block for each document on the child's queue, so the block must not touch main thread
// state or keep the reference it is given. The optional completion is called on the main queue,
// also when there is no child, nothing changed or the save failed; it carries no word of success.
void CRModuleDocumentation::iterateDocumentsWithBlock(std::function<void(Document&)> block, std::function<void()> done) {
    auto child = m_services.persistency->createChildManagedObjectContext();
    if (!child) {
        if (done) base::DispatchQueue::main().async(std::move(done));
        return;
    }
    // The walk holds only its child context: the store is reached again on the
    // main queue through the module, so a walk that outlives the module (and
    // the store it was given) touches neither.
    std::weak_ptr<CRModuleBase> weak = weak_from_this();
    // Mutable because the completion is moved on into the closure for the main queue, which a
    // constant capture would not allow.
    child->perform([child, weak, block = std::move(block), done = std::move(done)]() mutable {
        for (auto* document : coredata::DocumentQueries::getAllDocuments(*child)) {
            block(*document);
        }
        bool saved = false;
        // A walk that changed nothing skips both this save and the one on the main queue.
        if (child->hasChanges()) {
            if (auto result = child->save(); result.ok()) {
                saved = true;
            } else {
                LOG_ERROR("CRModuleDocumentation: the documents could not be saved: %@",
                          result.error().localizedDescription());
            }
        }
        base::DispatchQueue::main().async([weak, saved, done = std::move(done)] {
            auto self = std::static_pointer_cast<CRModuleDocumentation>(weak.lock());
            // The main store is saved only after the child's save succeeded, and only if the
            // module still exists. The completion below does not depend on either.
            if (saved && self && self->m_services.persistency) self->m_services.persistency->saveContext();
            if (done) done();
        });
    });
}

// Clears the same download marks as setup does, without the update steps, and reports through the
// completion.
void CRModuleDocumentation::resetDownloadProgress(std::function<void()> done) {
    iterateDocumentsWithBlock(
        [](Document& document) {
            // An unset mark counts as not downloading. Returning early leaves the document
            // unmodified, so it gives the walk nothing to save.
            if (!document.isDownloading().value_or(false)) return;
            document.setIsDownloading(false);
            document.setDownloadedBytes_(0);
        },
        std::move(done));
}

// Offers the date step of an app update on its own. It can be repeated: versions filled by the
// first run are passed over by the second.
void CRModuleDocumentation::insertLocalConfirmationDate(std::function<void()> done) {
    iterateDocumentsWithBlock(
        [](Document& document) {
            for (DocumentVersion* version : document.versions()) {
                if (version->confirmationDate() && !version->localConfirmationDate())
                    version->setLocalConfirmationDate(version->confirmationDate());
            }
        },
        std::move(done));
}

void CRModuleDocumentation::userWillLogoutNotification(const std::optional<std::string>& userName) {
    // Without a user name nothing is deleted or reset.
    if (!userName) return;
    if (auto context = mainContext()) {
        // Waits for the deletion and its save, so the files are removed and the badge counted only
        // after the library is emptied. A failed save is logged and the remaining steps still run.
        context->performAndWait([&] {
            coredata::CoreDataQueries::deleteAllObjectsForEntityAndContext(CREntityNames::kDocument, *context);
            coredata::CoreDataQueries::deleteAllObjectsForEntityAndContext(CREntityNames::kFolder, *context);
            if (context->hasChanges()) {
                if (auto saved = context->save(); !saved.ok())
                    LOG_ERROR("CRModuleDocumentation: the emptied library could not be saved: %@",
                              saved.error().localizedDescription());
            }
        });
    }
    // The overloads taking an error code do not throw for a file that cannot be removed, so the
    // logout carries on; a file already absent is no error at all.
    std::error_code ec;
    std::filesystem::remove(m_services.paths.corvaneMenuXMLFilePath(), ec);
    std::filesystem::remove(m_services.paths.corvaneMenuXMLBackupFilePath(), ec);
    m_preferences.setStringForKey(std::string(), kMenuXmlHashKey);
    updateBadge();
    // Called without a test because verify requires it, and last, after the data, the menu files
    // and the stored hash have been dealt with.
    m_services.resetSynchronize();
}

void CRModuleDocumentation::handleDataModelChange(const store::ObjectsDidChangeNotification& change) {
    auto context = mainContext();
    // Saves in the child contexts are not reacted to directly; only a change reported by the main
    // context starts a count. A burst of such changes does not pile up counts, as updateBadge
    // drops calls while one is running.
    if (context && change.context == context.get()) updateBadge();
}

} // namespace corvane

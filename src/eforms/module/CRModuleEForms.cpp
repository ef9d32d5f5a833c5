/*
 * Ties the eForms feature to the app: it builds the synchroniser, home widget and search indexer,
 * repairs stored forms at start-up, and handles the badge and sign-out. The constructor wires the
 * parts together, while setupModuleWithAppUpdateState registers the observers, runs the repair and
 * refreshes the badge. Later synchroniser and server status changes lead back to updateBadge. Work
 * on stored forms goes through performAndWait on the main managed object context, and without a
 * store those steps are skipped or give an empty result.
 */
#include "eforms/module/CRModuleEForms.h"

#include <filesystem>

#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "core/services/CoreDataQueries.h"
#include "documents/index/CRCreateEFormIndexOperation.h"
#include "documents/index/CRIndexManager.h"
#include "documents/index/CRIndexerEForms.h"
#include "eforms/model/EReport.h"
#include "eforms/model/EReportQueries.h"
#include "eforms/module/CREFormsWidgetViewController.h"
#include "log/Log.h"
#include "server/CRServerNotifications.h"
#include "server/CRServerStatus.h"
#include "server/CRSynchronizationManager.h"
#include "server/CRSynchronizeModule.h"
#include "store/ManagedObjectContext.h"
#include "ui/TabBarItem.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

using Queries = coredata::EReportQueries;

} // namespace

CRModuleEForms::CRModuleEForms(CRPreferences& preferences, CRPersistency* persistency, CRContainerPaths paths,
                               std::shared_ptr<CRIndexManager> indexManager,
                               std::shared_ptr<CRThemeManager> themeManager, base::NotificationCenter& center)
    : CRModuleBase(center), m_preferences(preferences), m_persistency(persistency), m_paths(std::move(paths)) {
    // Must come before the widget is made, since makeWidget is given synchronizeModule() to
    // follow.
    setSynchronizeModule(CRSynchronizeModuleRegistry::make(kSynchronizerClassName));
    auto main = persistency ? persistency->managedObjectContext() : nullptr;
    if (persistency)
        setWidgetViewController(makeWidget(*persistency, synchronizeModule(), std::move(themeManager), center));
    // The indexer needs both the index manager and a main context; if either is absent, no indexer
    // is set and the rest of the module still works.
    if (indexManager && main) {
        // The callback holds the index manager weakly and a copy of its folder path. If the
        // manager has gone when the callback runs, the operations are prepared with a null
        // database queue but still with the folder.
        std::weak_ptr<CRIndexManager> weakIndex = indexManager;
        const std::string indexFolder = indexManager->indexFolderPath();
        setModuleIndexer(std::make_shared<CRIndexerEForms>(
            main, indexManager->databaseProvider(),
            [weakIndex, indexFolder, paths = m_paths](const std::shared_ptr<store::ManagedObjectContext>& context) {
                auto index = weakIndex.lock();
                auto database = index ? index->indexDatabaseQueue() : nullptr;
                return CREFormsPrepareIndexOperation::prepareOperations(paths, context, indexFolder, database);
            }));
    }
}

CRModuleEForms::~CRModuleEForms() = default;

// The callbacks keep a plain pointer to the persistency, which must therefore outlive the widget,
// and a weak one to the synchroniser, which the widget does not keep alive.
std::shared_ptr<CREFormsWidgetViewController> CRModuleEForms::makeWidget(
    CRPersistency& persistency, const std::shared_ptr<CRSynchronizeModule>& synchronizer,
    std::shared_ptr<CRThemeManager> themeManager, base::NotificationCenter& center) {
    CREFormsWidgetViewController::Sources sources;
    sources.themeManager = std::move(themeManager);
    CRPersistency* store = &persistency;
    // Asks for the main context at each call instead of capturing it, so every count gets a new
    // child of the current one. The null result without a store makes the widget show zeros.
    sources.makeChildContext = [store]() -> std::shared_ptr<store::ManagedObjectContext> {
        auto main = store->managedObjectContext();
        if (!main) return nullptr;
        auto child = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
        child->setParentContext(main);
        return child;
    };
    std::weak_ptr<CRSynchronizeModule> weak = synchronizer;
    sources.observeEFormsSync = [weak](std::function<void()> changed) {
        auto module = weak.lock();
        if (!module) return base::ObserverToken();
        // State and progress are observed separately but handed out as one token, whose closure
        // resets both. The shared pointers keep the two inner tokens alive for as long as that
        // closure exists.
        auto state = std::make_shared<base::ObserverToken>(
            module->observeSyncState([changed](std::int64_t, std::int64_t) { changed(); }));
        auto progress = std::make_shared<base::ObserverToken>(module->observeProgress([changed](double, double) { changed(); }));
        return base::ObserverToken([state, progress] {
            state->reset();
            progress->reset();
        });
    };
    // A synchroniser that has gone counts as having no error, so the error row is left out.
    sources.synchronizationError = [weak]() -> std::optional<base::Error> {
        auto module = weak.lock();
        return module ? module->error() : std::nullopt;
    };
    sources.observeStoreChanges = [store](std::function<void()> changed) {
        auto main = store->managedObjectContext();
        return main ? main->observeDidSave([changed](const auto&) { changed(); }) : base::ObserverToken();
    };
    return std::make_shared<CREFormsWidgetViewController>(std::move(sources), center);
}

// The factory keeps references to the preferences and the notification center and a plain pointer
// to the persistency, so these must live as long as the registration may be used. The paths are
// copied, and the shared pointers keep the index manager and themes alive.
void CRModuleEForms::registerClass(CRPreferences& preferences, CRPersistency* persistency, CRContainerPaths paths,
                                   std::shared_ptr<CRIndexManager> indexManager,
                                   std::shared_ptr<CRThemeManager> themeManager, base::NotificationCenter& center) {
    CRModuleRegistry::registerFactory(kClassName, [&preferences, persistency, paths, indexManager, themeManager,
                                                   &center] {
        return std::make_shared<CRModuleEForms>(preferences, persistency, paths, indexManager, themeManager, center);
    });
}

// The base class stores the item first, because configureTabTitle reads it back through tabItem().
void CRModuleEForms::setTabItem(std::shared_ptr<ui::TabBarItem> item) {
    CRModuleBase::setTabItem(std::move(item));
    configureTabTitle();
}

void CRModuleEForms::configureTabTitle() {
    if (auto item = tabItem()) item->setTitle(base::localized("eForms"));
}

// Works in two passes, each saved on its own: first the stale templates, then the filled forms. A
// query that fails counts as an empty list, and a failed save is logged without stopping the
// start-up. Call it on the context's queue, as setupModuleWithAppUpdateState does.
void CRModuleEForms::repairEReports(const CRContainerPaths& paths, store::ManagedObjectContext& context,
                                    bool isCorvane20) {
    if (isCorvane20) {
        // A template is deleted only when it has neither a file GUID nor an update date; having
        // one of them is enough to keep it.
        for (auto* r : Queries::eReportsWithStateInManagedObjectContext(EReport::kStateDefinition, context)
                           .value_or(std::vector<EReport*>{}))
            if (!r->fileGuid() && !r->updateDate_()) (void)context.deleteObject(r);
    }
    if (context.hasChanges())
        if (auto saved = context.save(); !saved.ok())
            LOG_ERROR("Could not save the eForms after removing stale templates: %@", saved.error().debugDescription());
    for (const char* state : {EReport::kStateSaved, EReport::kStateSubmitted, EReport::kStateSent, EReport::kStateReceived}) {
        for (auto* r : Queries::eReportsWithStateInManagedObjectContext(state, context).value_or(std::vector<EReport*>{})) {
            // The error code overloads keep a file system problem from throwing out of the repair;
            // an existence check that fails reads as "not there".
            std::error_code ec;
            const auto archive = r->zipFilePath(paths);
            const auto folder = r->workingFolderPath(paths);
            const bool hasArchive = archive && fs::exists(*archive, ec);
            const bool hasFolder = folder && fs::exists(*folder, ec);
            if (!hasArchive && !hasFolder && !r->saveEReportZipArchive(paths))
                LOG_ERROR("Could not make the archive of eForm %@", r->displayName().value_or(""));
            // A draft the app was ended in keeps what the crew typed (the
            // page keeps it in the working folder as they type): it becomes
            // the draft's saved state, so that a later cancelled edit, which
            // goes back to the archive, does not lose it.
            if (state == std::string_view(EReport::kStateSaved) && hasArchive && hasFolder) {
                const auto data = fs::path(*folder) / "template.xml";
                const auto typed = fs::last_write_time(data, ec);
                // Both times must have been read without error. A failed last_write_time returns
                // the smallest possible time, so without the final check any typed time would beat
                // an unreadable archive. For example, entries from 10:05 against an archive from
                // 10:00 are saved, while equal times leave the archive as it is.
                const bool newer = !ec && typed > fs::last_write_time(*archive, ec) && !ec;
                if (newer && !r->saveEReportZipArchive(paths))
                    LOG_ERROR("Could not keep the entries of eForm %@", r->displayName().value_or(""));
            }
            // Only a missing date is filled in, so forms that already have one keep it across
            // starts.
            if (!r->updateDate_()) r->setUpdateDate_(base::Date::now());
        }
    }
    if (context.hasChanges())
        if (auto saved = context.save(); !saved.ok())
            LOG_ERROR("Could not save the repaired eForms: %@", saved.error().debugDescription());
}

// The repair finishes before the badge is refreshed, because performAndWait blocks until it is
// done; this is also why the block may capture locals by reference.
void CRModuleEForms::setupModuleWithAppUpdateState(std::uint64_t appUpdateState) {
    CRModuleBase::setupModuleWithAppUpdateState(appUpdateState);
    setupObserver();
    if (auto context = m_persistency ? m_persistency->managedObjectContext() : nullptr) {
        const bool rest = m_preferences.isCorvane20();
        context->performAndWait([&] { repairEReports(m_paths, *context, rest); });
    }
    updateBadge();
}

// Each observation is made only while its token is empty, so calling this again does not register
// twice. The callbacks hold the module weakly because the module owns the tokens.
void CRModuleEForms::setupObserver() {
    std::weak_ptr<CRModuleBase> weak = weak_from_this();
    if (auto sync = synchronizeModule(); sync && !m_syncStateObservation)
        m_syncStateObservation = sync->observeSyncState([weak](std::int64_t oldValue, std::int64_t newValue) {
            auto self = weak.lock();
            if (!self) return;
            // The state change may be reported on another thread, so both values are copied and
            // handled on the main queue, where the module is locked afresh in case it has gone
            // meanwhile.
            base::DispatchQueue::main().async([weak, oldValue, newValue] {
                if (auto module = weak.lock()) module->syncStateDidChange(oldValue, newValue);
            });
        });
    // The preference is read at this moment: with status checks switched off, no observer is
    // added.
    if (m_preferences.checkServerStatusEnabled() && !m_serverStatusObservation)
        m_serverStatusObservation = notificationCenter().addObserver(
            kServerStatusChangedNotification, nullptr, nullptr, [weak] {
                if (auto self = weak.lock()) self->updateBadge();
            });
}

void CRModuleEForms::syncStateDidChange(std::int64_t oldValue, std::int64_t newValue) {
    // A run that ended (left "running") may have changed what is new.
    if (oldValue == CRSyncStateRunning && newValue != CRSyncStateRunning) updateBadge();
}

// An empty result means there is nothing to warn about. That is also the answer without a store or
// when the count fails, since a failed count is taken as 0.
std::optional<std::string> CRModuleEForms::checkModuleDataBeforeLogout() {
    auto context = m_persistency ? m_persistency->managedObjectContext() : nullptr;
    if (!context) return std::nullopt;
    std::size_t pending = 0;
    context->performAndWait([&] { pending = Queries::countEReportsPending(*context).valueOr(0); });
    if (pending < 1) return std::nullopt;
    return base::localized("There are still eForms in Outbox");
}

// Off the main thread it only queues itself there and returns, so such a caller cannot rely on the
// badge having changed yet.
void CRModuleEForms::updateBadge() {
    if (!base::RunLoop::isMainThread()) {
        std::weak_ptr<CRModuleBase> weak = weak_from_this();
        base::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock()) self->updateBadge();
        });
        return;
    }
    // A disabled module leaves its badge value untouched.
    if (!isEnabled()) return;
    auto status = CRServerStatus::lastServerStatus(m_preferences);
    const std::int64_t count = status ? status->newContentEForms : 0;
    // A count of 3 gives the badge "3"; zero, a negative number or no known server status removes
    // it.
    setBadgeValue(count > 0 ? std::optional<std::string>(std::to_string(count)) : std::nullopt);
}

// Counts stored forms whose files are absent, independently of updateBadge, which shows the
// server's figure. Returns 0 without a store.
std::int64_t CRModuleEForms::calculateBadgeNumber() {
    auto context = m_persistency ? m_persistency->managedObjectContext() : nullptr;
    if (!context) return 0;
    std::int64_t count = 0;
    context->performAndWait(
        [&] { count = static_cast<std::int64_t>(Queries::allEReportsWithoutFilesInManagedObjectContext(m_paths, *context).size()); });
    return count;
}

// Without a user name nothing is deleted. With one, the forms go first, then the store is saved so
// that the save takes in the deletions, and the badge is refreshed last.
void CRModuleEForms::userWillLogoutNotification(const std::optional<std::string>& userName) {
    if (!userName) return;
    auto context = m_persistency ? m_persistency->managedObjectContext() : nullptr;
    if (!context) return;
    // Each deletion takes the form's archive and working folder along.
    context->performAndWait([&] { coredata::CoreDataQueries::deleteAllObjectsForEntityAndContext(EReport::kEntityName, *context); });
    m_persistency->saveContext();
    updateBadge();
}

} // namespace corvane

/*
 * Connects the briefings to the app's module framework: registration, tab title, badge, update
 * migrations and sign-out. A registered factory builds the module from checked services, and
 * set-up then refreshes the badge and attaches observers to the synchroniser and the server
 * status. Their callbacks hold the module weakly and hop to the main queue before touching it,
 * where they refresh the badge and may show an alert. The badge and the alert both take their
 * count from the last server status kept in the preferences. Sign-out deletes the user's records
 * first, then leftover files, and then resets the synchronisation marks.
 */
#include "briefings/module/CRModuleBriefing.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingDocumentFavorite.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/module/CRLoadsheetAutomatedSync.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRUtilities.h"
#include "log/Log.h"
#include "server/CRServerNotifications.h"
#include "server/CRServerStatus.h"
#include "server/CRSynchronizationManager.h"
#include "server/CRSynchronizeModule.h"
#include "store/ManagedObjectContext.h"
#include "sync/engine/CRBriefingAutomatedSync.h"
#include "ui/TabBarItem.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

// A failed fetch is treated like an empty one, so callers simply loop over nothing.
std::vector<store::ManagedObject*> allOf(store::ManagedObjectContext& context, const char* entity) {
    auto found = context.fetchObjectsForEntityNameWithPredicate(entity);
    return found ? *found : std::vector<store::ManagedObject*>{};
}

} // namespace

// Lists what the module cannot work without. The automated sync provider is not required, and
// briefingsAutomatedSync answers null when it is absent.
base::Result<void> CRModuleBriefing::Services::verify() const {
    return base::RequiredMembers("CRModuleBriefing", "The briefings module was made without")
        .require(persistency, "persistency")
        .require(makeWidget, "makeWidget")
        .require(showAlert, "showAlert")
        .requireThat(!paths.empty(), "paths")
        .result();
}

// Nothing is registered when a service is missing; the caller gets the error instead. The factory
// holds the preferences and the notification center by reference, so both must outlive every use
// of the registration, while the services are copied into it.
base::Result<void> CRModuleBriefing::registerClass(CRPreferences& preferences, Services services,
                                                   base::NotificationCenter& center) {
    if (auto ok = services.verify(); !ok) return ok.error();
    CRModuleRegistry::registerFactory(kClassName, [&preferences, services, &center] {
        return std::make_shared<CRModuleBriefing>(preferences, services, center);
    });
    return {};
}

CRModuleBriefing::CRModuleBriefing(CRPreferences& preferences, Services services, base::NotificationCenter& center)
    : CRModuleBase(center), m_preferences(preferences), m_services(std::move(services)) {
    // The engine takes the module's synchroniser into its runs.
    setSynchronizeModule(CRSynchronizeModuleRegistry::make(kSynchronizerClassName));
    if (m_services.makeWidget) setWidgetViewController(m_services.makeWidget());
    // The preference is read once, at construction. Switching it later neither creates nor removes
    // the task of an existing module.
    if (m_preferences.syncBriefingLoadsheet()) m_loadsheet = std::make_shared<CRLoadsheetAutomatedSync>();
}

CRModuleBriefing::~CRModuleBriefing() = default;

std::shared_ptr<CRBriefingAutomatedSync> CRModuleBriefing::briefingsAutomatedSync() const {
    return m_services.briefingsAutomatedSync ? m_services.briefingsAutomatedSync() : nullptr;
}

void CRModuleBriefing::setTabItem(std::shared_ptr<ui::TabBarItem> item) {
    // The base has to store the item first, because configureTabTitle reads it back through
    // tabItem().
    CRModuleBase::setTabItem(std::move(item));
    configureTabTitle();
}

void CRModuleBriefing::configureTabTitle() {
    if (auto tab = tabItem()) tab->setTitle(base::localized("Briefing"));
}

// Can be called again without doubling callbacks, since each observation is made only while its
// member is still empty. A repeated call can also add one that was not possible earlier, for
// instance after the server status check has been switched on.
void CRModuleBriefing::setupObserver() {
    // A strong pointer in the callbacks would let the module's own observations keep it alive.
    // With a weak one, a callback that arrives after the module is gone does nothing.
    std::weak_ptr<CRModuleBase> weak = weak_from_this();
    if (auto synchronizer = synchronizeModule()) {
        if (!m_syncStateObservation)
            m_syncStateObservation = synchronizer->observeSyncState([weak](std::int64_t oldValue, std::int64_t newValue) {
                base::DispatchQueue::main().async([weak, oldValue, newValue] {
                    if (auto self = weak.lock()) self->syncStateDidChange(oldValue, newValue);
                });
            });
        if (!m_progressObservation)
            m_progressObservation = synchronizer->observeProgress([weak](double, double) {
                base::DispatchQueue::main().async([weak] {
                    if (auto self = weak.lock()) self->syncProgressDidChange();
                });
            });
    }
    if (m_preferences.checkServerStatusEnabled() && !m_serverStatusObservation)
        m_serverStatusObservation = notificationCenter().addObserver(
            kServerStatusChangedNotification, nullptr, nullptr, [weak] {
                base::DispatchQueue::main().async([weak] {
                    // weak_from_this gives the base type, so the cast is needed to reach this
                    // class's own method.
                    if (auto self = std::static_pointer_cast<CRModuleBriefing>(weak.lock()))
                        self->receiveServerStatusDidChangeNotification();
                });
            });
}

void CRModuleBriefing::setupModuleWithAppUpdateState(std::uint64_t appUpdateState) {
    CRModuleBase::setupModuleWithAppUpdateState(appUpdateState);
    updateBadge();
    setupObserver();
    // State 0 ends the set-up here. The badge and observers above are needed on every start, the
    // data migrations below only for other states.
    if (appUpdateState == 0) return;
    migrateBriefingDocumentFavorites();
    moveCacheFolderContent();
    addUUpdateInfo();
    m_preferences.setBoolForKey(false, "displayBriefingUUpdatesSeparately");
}

// Gives each document that has no favorite record a new one, filled with the document's own
// favorite flag and note. Documents that already have a record are skipped, so a second run
// neither duplicates nor overwrites anything.
void CRModuleBriefing::migrateBriefingDocumentFavorites() {
    auto context = m_services.persistency->managedObjectContext();
    if (!context) return;
    bool changed = false;
    for (auto* object : allOf(*context, BriefingDocument::kEntityName)) {
        auto* document = dynamic_cast<BriefingDocument*>(object);
        if (!document || document->documentFavorite()) continue;
        auto* favorite = context->insertNewObject<BriefingDocumentFavorite>(BriefingDocumentFavorite::kEntityName);
        if (!favorite) continue;
        favorite->setIsFavorite(document->isFavorite());
        favorite->setNote(document->note());
        // Both ends of the link are set, and the document's end is what the check above tests on
        // the next run.
        favorite->setBriefingDocument(document);
        document->setDocumentFavorite(favorite);
        changed = true;
    }
    // One save after the loop covers all new records, and a run that changed nothing writes
    // nothing.
    if (changed) m_services.persistency->saveContext();
}

// Moves the "Briefings" folder from the caches to the temporary briefings folder. The old folder
// is removed only after the migration reports success; otherwise it stays where it is. With no old
// folder there is nothing to do, and the error_code overloads keep a file system error from
// throwing.
void CRModuleBriefing::moveCacheFolderContent() {
    const auto old = fs::path(m_services.paths.applicationCachesFolderPath()) / "Briefings";
    std::error_code ec;
    if (!fs::is_directory(old, ec)) return;
    if (CRUtilities::migrateFromSourceFolderToDestinationFolder(old.string(),
                                                               m_services.paths.corvaneTmpBriefingsFolderPath()))
        fs::remove_all(old, ec);
}

void CRModuleBriefing::addUUpdateInfo() {
    auto context = m_services.persistency->managedObjectContext();
    if (!context) return;
    for (auto* object : allOf(*context, Briefing::kEntityName))
        if (auto* briefing = dynamic_cast<Briefing*>(object); briefing && !briefing->isUUpdate())
            briefing->setIsUUpdate(false);
}

void CRModuleBriefing::updateBadge() {
    // Callers may be on any thread. Away from the main thread the work is queued, so the badge may
    // still show its old value when this returns.
    if (!base::RunLoop::isMainThread()) {
        std::weak_ptr<CRModuleBase> weak = weak_from_this();
        base::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock()) self->updateBadge();
        });
        return;
    }
    // A disabled module leaves its badge as it was, neither set nor cleared.
    if (!isEnabled()) return;
    auto status = CRServerStatus::lastServerStatus(m_preferences);
    // A count of 3 shows "3"; a zero count or no known status clears the badge.
    if (status && status->newContentBriefing > 0)
        setBadgeValue(std::to_string(status->newContentBriefing));
    else
        setBadgeValue(std::nullopt);
}

std::int64_t CRModuleBriefing::calculateBadgeNumber() { return m_preferences.checkServerStatusNewBriefingCount(); }

// Alerts when the server reports new briefing data and there is an active briefing. The whole
// check runs on the main queue, so notifications that arrive close together are handled one after
// another.
void CRModuleBriefing::notifyUserIfRequired() {
    std::weak_ptr<CRModuleBase> weak = weak_from_this();
    base::DispatchQueue::main().async([weak] {
        auto self = std::static_pointer_cast<CRModuleBriefing>(weak.lock());
        if (!self || self->m_alertVisible) return;
        auto status = CRServerStatus::lastServerStatus(self->m_preferences);
        auto context = self->m_services.persistency->managedObjectContext();
        if (!status || status->newContentBriefing <= 0 || !context) return;
        if (!coredata::BriefingQueries::activeBriefingInContext(*context)) return;
        // Set before the alert is shown, so that further notifications add no second alert on top.
        // The callback passed to showAlert clears it and thereby allows the next one.
        self->m_alertVisible = true;
        self->m_services.showAlert(
            base::localized("Briefing update"),
            base::localized("New briefing data available. Please, synchronize briefings to get recent updates."),
            [weak] {
                if (auto again = std::static_pointer_cast<CRModuleBriefing>(weak.lock())) again->m_alertVisible = false;
            });
    });
}

void CRModuleBriefing::receiveServerStatusDidChangeNotification() {
    updateBadge();
    notifyUserIfRequired();
}

// Returns a message about data that signing out would affect, or none. The active briefing is
// checked first, so its message wins when there are finalized briefings as well.
std::optional<std::string> CRModuleBriefing::checkModuleDataBeforeLogout() {
    auto context = m_services.persistency->managedObjectContext();
    if (!context) return std::nullopt;
    if (coredata::BriefingQueries::activeBriefingInContext(*context))
        return base::localized("There is one acitve briefing");
    auto finalized = coredata::BriefingQueries::countBriefingsFinalized(*context);
    if (finalized && *finalized > 0) return base::localized("There are finalized briefings that are not synchronized yet");
    return std::nullopt;
}

void CRModuleBriefing::userWillLogoutNotification(const std::optional<std::string>& userName) {
    // The name is only tested for presence; what follows clears all briefing data, not just the
    // records of that name.
    if (!userName) return;
    // The user's briefings go with them, records and files alike: on a
    // shared device the next crew member must not read them. Each version
    // takes its package and working folders along (and its sections,
    // documents, notes and ARINC records), each definition its package.
    if (auto context = m_services.persistency->managedObjectContext()) {
        for (const char* entity : {Briefing::kEntityName, BriefingDefinition::kEntityName,
                                   BriefingDescription::kEntityName, BriefingDocumentFavorite::kEntityName})
            coredata::BriefingQueries::deleteAllObjectsForEntityAndContext(entity, *context);
        // Saved before the folders are cleared, so the records are dealt with before the files
        // that they may name.
        m_services.persistency->saveContext();
    }
    // What no record names any more (a package whose import stopped
    // half-way, an unpacked copy) goes too.
    // The folders themselves stay (the container made them), each within
    // the one before it.
    const std::vector<fs::path> folders{m_services.paths.corvaneBriefingsFolderPath(),
                                        m_services.paths.corvaneTmpBriefingsFolderPath(),
                                        m_services.paths.corvaneTmpBriefingsTemporaryFolderPath()};
    for (const auto& folder : folders) {
        std::error_code ec;
        // With the error code, a folder that does not exist or cannot be opened gives an empty
        // range, and the loop moves on to the next folder.
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            // Without this test, clearing the first folder would remove the second along with its
            // contents. The three paths are compared as written, so they must be spelled the way
            // the iteration spells its entries.
            if (std::find(folders.begin(), folders.end(), entry.path()) != folders.end()) continue;
            std::error_code removed;
            // A failed removal is logged and the remaining entries are still tried, so one stuck
            // file does not stop the clean-up.
            fs::remove_all(entry.path(), removed);
            if (removed) LOG_WARN("[Briefings] Left at sign-out: %@: %@", entry.path().string(), removed.message());
        }
    }
    // The next user's first synchronisation reads every briefing afresh.
    m_preferences.userDefaults().removeObjectForKey("recentBriefingsReleaseID");
    m_preferences.setObjectForKey(std::nullopt, "SynchronizeLastSyncDateForBriefingModule");
    m_preferences.userDefaults().removeObjectForKey("lastBriefingSynchDate");
    m_preferences.setIntegerForKey(0, "briefingSyncLastSyncState");
    updateBadge();
}

void CRModuleBriefing::syncStateDidChange(std::int64_t oldValue, std::int64_t newValue) {
    // Reacts only when a run ends, that is when the state goes from Running to something else.
    // Starting a run or moving between two idle states leaves the badge alone.
    if (oldValue == CRSynchronizationManager::Running && newValue != CRSynchronizationManager::Running) updateBadge();
}

void CRModuleBriefing::syncProgressDidChange() { updateBadge(); }

} // namespace corvane

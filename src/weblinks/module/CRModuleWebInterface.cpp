/*
 * Ties together the weblinks' synchroniser, indexer, tab title and badge, and clears the stored
 * links at sign-out. The constructor makes the indexer and the synchroniser;
 * setupModuleWithAppUpdateState then connects the callbacks, which hold the module weakly. Title
 * and badge are worked out afresh at setup, after a run and at sign-out: the title from the home
 * link in the main context, the badge from the last server status. A classic reply can also set
 * the title directly.
 */
#include "weblinks/module/CRModuleWebInterface.h"

#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/RunLoop.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "documents/index/CRIndexManager.h"
#include "log/Log.h"
#include "weblinks/module/CRIndexerWebLinks.h"
#include "server/CRServerNotifications.h"
#include "server/CRServerStatus.h"
#include "server/CRSynchronizeModule.h"
#include "store/ManagedObjectContext.h"
#include "ui/TabBarItem.h"
#include "weblinks/model/DeploymentItem.h"
#include "weblinks/model/LinkListItem.h"
#include "weblinks/model/WebLinkQueries.h"
#include "weblinks/sync/CRWeblinkSynchronizer.h"

namespace corvane {

CRModuleWebInterface::CRModuleWebInterface(CRPreferences& preferences, CRPersistency* persistency,
                                           OpenAppURL openAppURL, std::shared_ptr<CRIndexManager> index,
                                           base::NotificationCenter& center)
    : CRModuleBase(center), m_preferences(preferences), m_persistency(persistency) {
    // The indexer reads the links from the main context, so without persistency or its context
    // none is set, even when an index is given.
    if (index && m_persistency)
        if (auto main = m_persistency->managedObjectContext())
            setModuleIndexer(std::make_shared<CRIndexerWebLinks>(main, index->databaseProvider()));
    auto sync = CRSynchronizeModuleRegistry::make(kSynchronizerClassName);
    // The registry makes the synchroniser by name and hands back the general type. The cast
    // reaches the setter of the weblinks' own class; any other type is still used, just without
    // the link opener.
    if (auto weblinks = std::dynamic_pointer_cast<CRWeblinkSynchronizer>(sync)) {
        // The first "Sync Links" link of a classic run opens through the app's links.
        weblinks->setOpenAppURL(std::move(openAppURL));
    }
    setSynchronizeModule(std::move(sync));
}

CRModuleWebInterface::~CRModuleWebInterface() = default;

void CRModuleWebInterface::registerClass(CRPreferences& preferences, CRPersistency* persistency,
                                         OpenAppURL openAppURL, std::shared_ptr<CRIndexManager> index,
                                         base::NotificationCenter& center) {
    // openAppURL and index are copied into the factory, so every module it makes gets them.
    // preferences, center and persistency are only referred to and must outlive the registration.
    CRModuleRegistry::registerFactory(kClassName, [&preferences, persistency, openAppURL, index, &center] {
        return std::make_shared<CRModuleWebInterface>(preferences, persistency, openAppURL, index, center);
    });
}

std::optional<std::string> CRModuleWebInterface::homeLinkTitle() const {
    if (!m_persistency) return std::nullopt;
    auto main = m_persistency->managedObjectContext();
    if (!main) return std::nullopt;
    std::optional<std::string> title;
    // The title is copied out as a string inside the block, so no managed object leaves the
    // context's queue. A home link without a display name gives an empty title; nullopt is kept
    // for having no home link or no store.
    main->performAndWait([&] {
        if (auto* home = coredata::WebLinkQueries::homeTabLinkItemInContext(*main))
            title = home->displayName().value_or("");
    });
    return title;
}

void CRModuleWebInterface::setTabItem(std::shared_ptr<ui::TabBarItem> item) {
    CRModuleBase::setTabItem(std::move(item));
    // Working out the title again here gives a new item the right one whether it arrives before or
    // after setup.
    configureTabTitle();
}

void CRModuleWebInterface::configureTabTitle() {
    // The sidebar's tab is no tab item of the module's: it follows the
    // module's tab title.
    const std::string title = homeLinkTitle().value_or(base::localized("Web-Interface"));
    setTabTitle(title);
    if (auto item = tabItem()) item->setTitle(title);
}

void CRModuleWebInterface::setupModuleWithAppUpdateState(std::uint64_t appUpdateState) {
    CRModuleBase::setupModuleWithAppUpdateState(appUpdateState);
    std::weak_ptr<CRModuleBase> weak = weak_from_this();
    // A classic reply may rename the tab.
    if (auto weblinks = std::dynamic_pointer_cast<CRWeblinkSynchronizer>(synchronizeModule()))
        weblinks->setSetTabTitle([weak](const std::string& title) {
            // A title set here lasts until configureTabTitle runs again, for instance when the run
            // ends.
            auto self = weak.lock();
            if (!self) return;
            self->setTabTitle(title);
            if (auto item = self->tabItem()) item->setTitle(title);
        });
    if (auto sync = synchronizeModule(); sync && !m_syncStateObservation)
        m_syncStateObservation = sync->observeSyncState([weak](std::int64_t oldValue, std::int64_t newValue) {
            // The title and the badge belong to the main thread, so the change is handed to the
            // main queue and handled there slightly later; if the module has gone by then, it is
            // dropped.
            base::DispatchQueue::main().async([weak, oldValue, newValue] {
                if (auto self = weak.lock()) self->syncStateDidChange(oldValue, newValue);
            });
        });
    if (m_preferences.checkServerStatusEnabled() && !m_serverStatusObservation)
        m_serverStatusObservation = notificationCenter().addObserver(
            kServerStatusChangedNotification, nullptr, nullptr, [weak] {
                base::DispatchQueue::main().async([weak] {
                    if (auto self = weak.lock()) self->updateBadge();
                });
            });
    configureTabTitle();
    updateBadge();
}

void CRModuleWebInterface::updateBadge() {
    // Off the main thread the call only queues itself again and returns, so such a caller comes
    // back before the badge has changed.
    if (!base::RunLoop::isMainThread()) {
        std::weak_ptr<CRModuleBase> weak = weak_from_this();
        base::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock()) self->updateBadge();
        });
        return;
    }
    if (!isEnabled()) return;
    auto status = CRServerStatus::lastServerStatus(m_preferences);
    if (status && status->newContentWebLinks > 0)
        setBadgeValue(std::to_string(status->newContentWebLinks));
    else
        setBadgeValue(std::nullopt);
}

// Static, so that the apps module can clear the same records without an instance of this one. An
// entity that cannot be read does not stop the other from being cleared, but the result is then
// false even if the save succeeds.
bool CRModuleWebInterface::dropWeblinksAndCatalogue(CRPersistency& persistency) {
    auto main = persistency.managedObjectContext();
    if (!main) return false;
    bool ok = true;
    main->performAndWait([&] {
        for (const char* entity : {LinkListItem::kEntityName, DeploymentItem::kEntityName}) {
            auto all = main->fetchObjectsForEntityNameWithPredicate(entity);
            if (!all.ok()) {
                LOG_ERROR("The %@ records could not be read at sign-out: %@", entity, all.error().debugDescription());
                ok = false;
                continue;
            }
            // These deletions stay pending until the single save below, which covers both
            // entities.
            for (auto* object : *all) (void)main->deleteObject(object);
        }
        // With nothing pending there is nothing to save, and an already empty store counts as
        // success.
        if (!main->hasChanges()) return;
        if (auto saved = main->save(); !saved) {
            LOG_ERROR("The weblinks could not be removed at sign-out: %@", saved.error().debugDescription());
            // Rolling back discards the pending deletions, which a later save of the main context
            // would otherwise carry along, together with any other unsaved change there.
            main->rollback();
            ok = false;
        }
    });
    return ok;
}

void CRModuleWebInterface::userWillLogoutNotification(const std::optional<std::string>&) {
    // Every sign-out, not only a classic one: the next user must not see
    // this one's links.
    if (m_persistency) dropWeblinksAndCatalogue(*m_persistency);
    // This has to follow the deletion: the title comes from the stored links, so an earlier call
    // would leave the previous user's home link on the tab.
    configureTabTitle();
    updateBadge();
}

void CRModuleWebInterface::syncStateDidChange(std::int64_t oldValue, std::int64_t newValue) {
    // Only leaving the running state counts, as the run may have replaced the links and with them
    // the home link; a step from waiting to running changes nothing here.
    if (oldValue == CRSyncStateRunning && newValue != CRSyncStateRunning) {
        configureTabTitle();
        updateBadge();
    }
}

} // namespace corvane

#include "documents/module/CRLibraryFolderModules.h"

#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/RunLoop.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "documents/module/CRModuleDocumentation.h"
#include "documents/model/DocumentQueries.h"
#include "server/CRServerNotifications.h"
#include "server/CRServerStatus.h"
#include "server/CRSynchronizationManager.h"
#include "store/ManagedObjectContext.h"
#include "ui/TabBarItem.h"

namespace corvane {

namespace {

std::int64_t folderModuleCount(const base::Result<std::size_t>& count) {
    return count.ok() ? static_cast<std::int64_t>(count.value()) : 0;
}

std::shared_ptr<store::ManagedObjectContext> folderModuleContext(const CRLibraryFolderModuleServices& services) {
    return services.persistency ? services.persistency->managedObjectContext() : nullptr;
}

// The badge of a folder module: "WARNING" once one is past its confirm-by
// date, else the number waiting for a read confirmation, else the server's
// count of new ones, else none; always in the theme's error colour.
void applyFolderModuleBadge(CRModuleBase& module, const CRLibraryFolderModuleServices& services, std::int64_t overdue,
                            std::int64_t pending, std::int64_t announced) {
    if (services.themeColor) module.setBadgeColor(services.themeColor("errorColor"));
    if (overdue >= 1) {
        module.setBadgeValue(base::localized("WARNING"));
        return;
    }
    if (pending >= 1) {
        module.setBadgeValue(std::to_string(pending));
        return;
    }
    module.setBadgeValue(announced >= 1 ? std::optional<std::string>(std::to_string(announced)) : std::nullopt);
}

// The observers both modules keep: the documents synchroniser's run state
// and, when the operator has status checks on, each new server status.
template <class Module>
void observeFolderModuleTriggers(Module& module, CRPreferences& preferences,
                                 const CRLibraryFolderModuleServices& services, base::NotificationCenter& center,
                                 base::ObserverToken& syncState, base::ObserverToken& serverStatus) {
    std::weak_ptr<CRModuleBase> weak = module.weak_from_this();
    if (!syncState && services.synchronization)
        syncState = services.synchronization->observeSyncState([weak](std::int64_t oldValue, std::int64_t newValue) {
            base::DispatchQueue::main().async([weak, oldValue, newValue] {
                if (auto self = weak.lock()) self->syncStateDidChange(oldValue, newValue);
            });
        });
    if (preferences.checkServerStatusEnabled() && !serverStatus)
        serverStatus =
            center.addObserver(kServerStatusChangedNotification, nullptr, nullptr, [weak] {
                base::DispatchQueue::main().async([weak] {
                    if (auto self = weak.lock()) self->updateBadge();
                });
            });
}

} // namespace

// ---- crew memos

CRModuleMemo::CRModuleMemo(CRPreferences& preferences, CRLibraryFolderModuleServices services,
                           base::NotificationCenter& center)
    : CRModuleBase(center), m_preferences(preferences), m_services(std::move(services)) {
    setModuleFavoritesHandler(CRLibraryFavoritesHandlerRegistry::make(kFavoritesHandlerClassName));
    setModuleAppURLHandler(CRLibraryURLHandlerRegistry::make(kURLHandlerClassName));
    setWidgetViewController(CRLibraryWidgetRegistry::make(kWidgetClassName));
}

void CRModuleMemo::registerClass(CRPreferences& preferences, CRLibraryFolderModuleServices services,
                                 base::NotificationCenter& center) {
    CRModuleRegistry::registerFactory(kClassName, [&preferences, services, &center] {
        return std::make_shared<CRModuleMemo>(preferences, services, center);
    });
}

void CRModuleMemo::setTabItem(std::shared_ptr<ui::TabBarItem> item) {
    CRModuleBase::setTabItem(std::move(item));
    if (auto tab = tabItem())
        tab->setTitle(base::localized(title().empty() ? std::string("Crew memo") : title()) + "      ");
}

void CRModuleMemo::setupModuleWithAppUpdateState(std::uint64_t appUpdateState) {
    CRModuleBase::setupModuleWithAppUpdateState(appUpdateState);
    observeFolderModuleTriggers(*this, m_preferences, m_services, notificationCenter(), m_syncStateObservation,
                                m_serverStatusObservation);
    updateBadge();
}

void CRModuleMemo::updateBadge() {
    if (!isEnabled()) return;
    auto memo = m_preferences.memoFolderName();
    if (!memo) return;
    // Always a later turn of the main queue: a burst of triggers reads the
    // store once each, never from inside another's change.
    std::weak_ptr<CRModuleBase> weak = weak_from_this();
    base::DispatchQueue::main().async([weak, memo = *memo] {
        auto self = std::static_pointer_cast<CRModuleMemo>(weak.lock());
        if (!self) return;
        auto context = folderModuleContext(self->m_services);
        if (!context) return;
        std::int64_t overdue = 0, pending = 0;
        context->performAndWait([&] {
            overdue = folderModuleCount(
                coredata::DocumentQueries::countDocumentsConfirmByDateInMemoFolderInContext(memo, *context));
            pending = folderModuleCount(
                coredata::DocumentQueries::countDocumentToConfirmInMemoFolderInContext(memo, *context));
        });
        auto status = CRServerStatus::lastServerStatus(self->m_preferences);
        applyFolderModuleBadge(*self, self->m_services, overdue, pending, status ? status->newContentCrewMemo : 0);
    });
}

void CRModuleMemo::userDidLogoutNotification(const std::optional<std::string>&) { updateBadge(); }

void CRModuleMemo::handleDataModelChange(const store::ObjectsDidChangeNotification& change) {
    auto context = folderModuleContext(m_services);
    if (context && change.context == context.get()) updateBadge();
}

void CRModuleMemo::syncStateDidChange(std::int64_t oldValue, std::int64_t newValue) {
    if (oldValue != CRSynchronizationManager::Running && newValue == CRSynchronizationManager::Running) updateBadge();
}

// ---- notices

CRModuleNotices::CRModuleNotices(CRPreferences& preferences, CRLibraryFolderModuleServices services,
                                 base::NotificationCenter& center)
    : CRModuleBase(center), m_preferences(preferences), m_services(std::move(services)) {
    setModuleFavoritesHandler(CRLibraryFavoritesHandlerRegistry::make(kFavoritesHandlerClassName));
    setModuleAppURLHandler(CRLibraryURLHandlerRegistry::make(kURLHandlerClassName));
    setWidgetViewController(CRLibraryWidgetRegistry::make(kWidgetClassName));
}

void CRModuleNotices::registerClass(CRPreferences& preferences, CRLibraryFolderModuleServices services,
                                    base::NotificationCenter& center) {
    CRModuleRegistry::registerFactory(kClassName, [&preferences, services, &center] {
        return std::make_shared<CRModuleNotices>(preferences, services, center);
    });
}

void CRModuleNotices::setTabItem(std::shared_ptr<ui::TabBarItem> item) {
    CRModuleBase::setTabItem(std::move(item));
    if (auto tab = tabItem()) tab->setTitle(base::localized("Notices"));
}

void CRModuleNotices::setupModuleWithAppUpdateState(std::uint64_t appUpdateState) {
    CRModuleBase::setupModuleWithAppUpdateState(appUpdateState);
    observeFolderModuleTriggers(*this, m_preferences, m_services, notificationCenter(), m_syncStateObservation,
                                m_serverStatusObservation);
    updateBadge();
}

void CRModuleNotices::updateBadge() {
    if (!base::RunLoop::isMainThread()) {
        std::weak_ptr<CRModuleBase> weak = weak_from_this();
        base::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock()) self->updateBadge();
        });
        return;
    }
    if (!isEnabled()) return;
    auto context = folderModuleContext(m_services);
    if (!context) return;
    std::int64_t overdue = 0, pending = 0;
    context->performAndWait([&] {
        overdue = folderModuleCount(
            coredata::DocumentQueries::countDocumentsConfirmByDateForNoticesDocumentsInContext(true, *context));
        pending = folderModuleCount(coredata::DocumentQueries::countNoticesToConfirmInContext(*context));
    });
    auto status = CRServerStatus::lastServerStatus(m_preferences);
    applyFolderModuleBadge(*this, m_services, overdue, pending, status ? status->newContentNotices : 0);
}

void CRModuleNotices::userDidLogoutNotification(const std::optional<std::string>&) { updateBadge(); }

void CRModuleNotices::handleDataModelChange(const store::ObjectsDidChangeNotification& change) {
    auto context = folderModuleContext(m_services);
    if (!context || change.context != context.get()) return;
    // A save reports from inside the save; the count waits for the next turn.
    std::weak_ptr<CRModuleBase> weak = weak_from_this();
    base::DispatchQueue::main().async([weak] {
        if (auto self = weak.lock()) self->updateBadge();
    });
}

void CRModuleNotices::syncStateDidChange(std::int64_t oldValue, std::int64_t newValue) {
    if (oldValue == CRSynchronizationManager::Running && newValue != CRSynchronizationManager::Running) updateBadge();
}

} // namespace corvane

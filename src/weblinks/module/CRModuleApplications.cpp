/*
 * Runs the tab of the apps module: it makes the synchroniser, watches it and the server status,
 * and keeps the badge current. The observers are attached in setupModuleWithAppUpdateState and not
 * in the constructor, because weak_from_this gives a usable pointer only once a shared_ptr owns
 * the module. The end of a run, a server status notice and a sign-out all lead to updateBadge,
 * which reads the last server status afresh.
 */
#include "weblinks/module/CRModuleApplications.h"

#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/RunLoop.h"
#include "core/services/CRPreferences.h"
#include "server/CRServerNotifications.h"
#include "server/CRServerStatus.h"
#include "server/CRSynchronizeModule.h"
#include "ui/TabBarItem.h"
#include "weblinks/module/CRModuleWebInterface.h"

namespace corvane {

CRModuleApplications::CRModuleApplications(CRPreferences& preferences, CRPersistency* persistency,
                                           base::NotificationCenter& center)
    : CRModuleBase(center), m_preferences(preferences), m_persistency(persistency) {
    setSynchronizeModule(CRSynchronizeModuleRegistry::make(kSynchronizerClassName));
}

CRModuleApplications::~CRModuleApplications() = default;

void CRModuleApplications::registerClass(CRPreferences& preferences, CRPersistency* persistency,
                                         base::NotificationCenter& center) {
    // The factory keeps references to preferences and center and a raw pointer to persistency, so
    // all three must outlive the registration.
    CRModuleRegistry::registerFactory(kClassName, [&preferences, persistency, &center] {
        return std::make_shared<CRModuleApplications>(preferences, persistency, center);
    });
}

void CRModuleApplications::setTabItem(std::shared_ptr<ui::TabBarItem> item) {
    CRModuleBase::setTabItem(std::move(item));
    if (auto tab = tabItem()) tab->setTitle(base::localized("VIR UduDudaz"));
}

void CRModuleApplications::setupModuleWithAppUpdateState(std::uint64_t appUpdateState) {
    CRModuleBase::setupModuleWithAppUpdateState(appUpdateState);
    std::weak_ptr<CRModuleBase> weak = weak_from_this();
    // The check on the token lets a repeated setup keep the first observer; a second one would
    // refresh the badge twice for one change.
    if (auto sync = synchronizeModule(); sync && !m_syncStateObservation)
        m_syncStateObservation = sync->observeSyncState([weak](std::int64_t oldValue, std::int64_t newValue) {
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
    updateBadge();
}

void CRModuleApplications::updateBadge() {
    if (!base::RunLoop::isMainThread()) {
        std::weak_ptr<CRModuleBase> weak = weak_from_this();
        base::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock()) self->updateBadge();
        });
        return;
    }
    // A disabled module leaves its badge as it is, neither setting nor clearing it.
    if (!isEnabled()) return;
    // A newContentAppStore of 3 gives the badge "3"; a count of 0 or no status at all clears it.
    auto status = CRServerStatus::lastServerStatus(m_preferences);
    if (status && status->newContentAppStore >= 1)
        setBadgeValue(std::to_string(status->newContentAppStore));
    else
        setBadgeValue(std::nullopt);
}

void CRModuleApplications::userWillLogoutNotification(const std::optional<std::string>&) {
    // The web interface module makes the same call at its own sign-out; whichever comes second
    // finds these records already deleted.
    if (m_persistency) CRModuleWebInterface::dropWeblinksAndCatalogue(*m_persistency);
    updateBadge();
}

void CRModuleApplications::syncStateDidChange(std::int64_t oldValue, std::int64_t newValue) {
    if (oldValue == CRSyncStateRunning && newValue != CRSyncStateRunning) updateBadge();
}

} // namespace corvane

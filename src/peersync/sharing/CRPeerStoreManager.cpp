/*
 * Runs the life of the one peer-sync store: sign-in, the setting and the synchronisation state
 * lead to start, while sign-out and switching the setting off lead to stopAndEvictAll. An open
 * store is held in m_store; start opens one, restarts a stopped one, or puts the opening off while
 * m_closing counts stores that have yet to close. Events from outside are posted to the main queue
 * through a weak handle, so the state needs no lock. Mirrors and the presence observer belong to
 * the open store and are dropped before it.
 */
#include "peersync/sharing/CRPeerStoreManager.h"

#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/UserDefaults.h"
#include "base/WeakHandle.h"
#include "core/services/CRConnectionNotifications.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "peersync/sharing/CRPeerStoreNotifications.h"
#include "server/CRSessionNotifications.h"
#include "server/CRSynchronizationManager.h"

namespace corvane {

namespace {

// An absent setting and an empty one count the same.
bool hasText(const std::optional<std::string>& text) { return text && !text->empty(); }

} // namespace

// Lists the required services that are not set. evictAll is not among them, since stopAndEvictAll
// can do without it.
std::vector<std::string> CRPeerStoreManager::Services::verify() const {
    std::vector<std::string> missing;
    if (!preferences) missing.push_back("preferences");
    if (!notificationCenter) missing.push_back("notificationCenter");
    if (!synchronizationState) missing.push_back("synchronizationState");
    if (!prompts) missing.push_back("prompts");
    if (!openStore) missing.push_back("openStore");
    if (!makeMirrors) missing.push_back("makeMirrors");
    if (!deviceName) missing.push_back("deviceName");
    if (!startMultiPeer) missing.push_back("startMultiPeer");
    if (!observeDeviceConnectionSetting) missing.push_back("observeDeviceConnectionSetting");
    if (!startDeviceConnection) missing.push_back("startDeviceConnection");
    return missing;
}

std::shared_ptr<CRPeerStoreManager> CRPeerStoreManager::create(Services services) {
    // The constructor is private, so std::make_shared can't be used here.
    std::shared_ptr<CRPeerStoreManager> manager(new CRPeerStoreManager(std::move(services)));
    // Observing waits until a shared pointer owns the manager: weak_from_this would give an empty
    // handle inside the constructor.
    manager->observe();
    CRPreferences& preferences = *manager->m_services.preferences;
    if (preferences.signedInUser() && preferences.dittoEnabled()) manager->start();
    return manager;
}

CRPeerStoreManager::CRPeerStoreManager(Services services) : m_services(std::move(services)) {}

// The observations go first so that no new event is taken in during teardown. Presence and
// mirrors, which were made from the store, go before the store itself, which is destroyed with the
// members afterwards.
CRPeerStoreManager::~CRPeerStoreManager() {
    m_loginObservation.reset();
    m_logoutObservation.reset();
    m_dittoEnabledObservation.reset();
    m_syncStateObservation.reset();
    m_presence.reset();
    for (auto& mirror : m_mirrors) mirror->stopObserving();
    m_mirrors.clear();
    if (m_store) m_store->stopSync();
}

void CRPeerStoreManager::observe() {
    base::WeakHandle<CRPeerStoreManager> weak(weak_from_this());
    base::NotificationCenter& center = *m_services.notificationCenter;
    m_loginObservation =
        center.addObserver(kUserDidLoginNotification, nullptr, &base::DispatchQueue::main(), [weak] {
            weak.post([](CRPeerStoreManager& self) {
                if (self.m_services.preferences->dittoEnabled()) self.start();
            });
        });
    m_logoutObservation = center.addObserver(kUserDidLogoutNotification, nullptr, &base::DispatchQueue::main(), [weak] {
        weak.post([](CRPeerStoreManager& self) { self.stopAndEvictAll(); });
    });
    // The user defaults call this only when the stored value changed.
    m_dittoEnabledObservation = m_services.preferences->userDefaults().addObserver(
        kDittoEnabledKey, [weak](auto&&...) { weak.post([](CRPeerStoreManager& self) { self.peerSyncSettingChanged(); }); });
    m_syncStateObservation = m_services.synchronizationState->observeSyncState(
        [weak](std::int64_t oldValue, std::int64_t newValue) {
            weak.post([oldValue, newValue](CRPeerStoreManager& self) { self.syncStateChanged(oldValue, newValue); });
        });
}

// Can be called at any time on the main thread, as each condition is checked again here. That is
// why the observers call it without knowing whether a store is open, stopped or closing.
void CRPeerStoreManager::start() {
    m_sequence.check();
    CRPreferences& preferences = *m_services.preferences;
    if (!preferences.signedInUser()) return;
    if (!preferences.dittoEnabled()) return;
    if (!hasText(preferences.dittoSharedKey())) return;
    if (m_store) {
        if (!m_store->isSyncActive()) restartSync();
        return;
    }
    if (m_closing > 0) {
        // A store opened now would share the folder with the one closing
        // (and the reset that waits for it would empty the folder under it).
        m_startWhenClosed = true;
        return;
    }
    // m_store is set only near the end of initializeStore. A call that came back here from one of
    // the services before that would pass the check above and open a second store on the same
    // folder.
    if (m_initializing) return;
    m_initializing = true;
    initializeStore();
    m_initializing = false;
}

void CRPeerStoreManager::initializeStore() {
    CRPreferences& preferences = *m_services.preferences;
    if (preferences.dittoEnabled() && preferences.multiPeerModeEnabled())
        preferences.setBoolForKey(false, kMultiPeerModeEnabledKey);
    auto applicationId = preferences.dittoAppID();
    auto sharedKey = preferences.dittoSharedKey();
    // Without an application id no device could join this one: peer sync
    // stays off, as without a key.
    if (!hasText(applicationId) || !hasText(sharedKey)) {
        LOG_WARN("[PeerStore] No peer-sync application id is configured; peer sync stays off");
        return;
    }
    // On failure m_store stays empty, so the next start tries again from the beginning.
    auto opened = m_services.openStore(docstore::Identity{*applicationId, *sharedKey}, m_services.deviceName());
    if (!opened) {
        LOG_ERROR("[PeerStore] The peer-sync store could not be opened: %@ (%@)", opened.error().localizedDescription(),
                  opened.error().failureReason());
        return;
    }
    // The store stays in a local variable until it is configured; the device name and the protocol
    // switch are set before synchronisation starts.
    std::unique_ptr<docstore::Store> store = std::move(*opened);
    store->setDeviceName(m_services.deviceName());
    store->disableLegacyProtocol();
    // The mirrors' statements are checked by the store either way; the switch
    // is kept so that a store with strict checks behaves the same.
    store->queries().execute("ALTER SYSTEM SET STRICT_MODE = false", {}, base::DispatchQueue::main(),
                             [](base::Result<docstore::QueryResult> result) {
                                 if (!result)
                                     LOG_ERROR("[PeerStore] Could not switch the strict query mode off: %@",
                                               result.error().localizedDescription());
                             });
    // A failed start is only logged and the store is kept. The next call to start then finds it
    // open with synchronisation inactive and takes the restartSync path.
    if (auto started = store->startSync(); !started)
        LOG_ERROR("[PeerStore] Synchronisation did not start: %@", started.error().localizedDescription());
    m_store = std::move(store);
    setUpManagers();
}

// Needs m_store, from which both the presence observer and the mirrors are made. Mirrors of an
// earlier store are told to stop before the list that holds them is replaced.
void CRPeerStoreManager::setUpManagers() {
    observePeers();
    for (auto& mirror : m_mirrors) mirror->stopObserving();
    m_mirrors = m_services.makeMirrors(*m_store);
    for (auto& mirror : m_mirrors) mirror->setUpCollection();
}

void CRPeerStoreManager::restartSync() {
    LOG_DEBUG("[PeerStore] Synchronisation starts again");
    m_store->setDeviceName(m_services.deviceName());
    m_store->disableLegacyProtocol();
    // On failure the present observer and mirrors are left as they are, and a later start can try
    // again.
    if (auto started = m_store->startSync(); !started) {
        LOG_ERROR("[PeerStore] Synchronisation did not restart: %@", started.error().localizedDescription());
        return;
    }
    observePeers();
    // The same mirrors are used again, as the store is the same; each replaces its own
    // subscription and observer.
    for (auto& mirror : m_mirrors) mirror->setUpCollection();
}

void CRPeerStoreManager::observePeers() {
    // The new observation replaces the old one, which stops when dropped.
    m_presence.reset();
    if (!m_store) return;
    base::WeakHandle<CRPeerStoreManager> weak(weak_from_this());
    m_presence = m_store->presence().observe([weak](const docstore::PresenceGraph& graph) {
        // Only the number goes into the posted task, because the graph is a reference that belongs
        // to the report.
        const int count = static_cast<int>(graph.remotePeers.size());
        weak.post([count](CRPeerStoreManager& self) { self.remotePeersChanged(count); });
    });
}

void CRPeerStoreManager::remotePeersChanged(int count) {
    m_sequence.check();
    LOG_DEBUG("[PeerStore] %@ peer(s) connected", std::to_string(count));
    // A report that repeats the known count ends here. As the count begins at 0, a first report
    // without peers announces no loss, and neither does one that follows stopSynchronisation.
    if (count == m_connectedPeersCount) return;
    m_connectedPeersCount = count;
    base::NotificationCenter& center = *m_services.notificationCenter;
    if (count > 0) {
        center.post(kPeerStoreGainConnectionNotification);
        m_services.prompts->showSnackbar(base::localized("Connection established"), "checkmark.circle");
        return;
    }
    center.post(kPeerStoreLostConnectionNotification);
    // CRPeerSyncUsageTracker listens for this one, so losing the last peer also records the day as
    // one with peer sync.
    center.post(kPeerStoreSynchronizeFinishedNotification);
    for (auto& mirror : m_mirrors) mirror->connectionLost();
    m_services.prompts->showSnackbar(base::localized("Connection lost"), "xmark.circle");
}

void CRPeerStoreManager::stopSynchronisation() {
    m_sequence.check();
    // Set before synchronisation stops, so that a report of 0 peers caused by the stop equals the
    // known count and shows the crew nothing.
    m_connectedPeersCount = 0;
    if (m_store) {
        LOG_DEBUG("[PeerStore] Synchronisation stops");
        m_store->stopSync();
    }
}

// Every path counts m_closing up once and hands over one closed callback that counts it down
// again. A new return path must keep that pair, or start would wait forever. The mirrors stop
// first, while the store they were made from is still open.
void CRPeerStoreManager::stopAndEvictAll(std::function<void()> whenClosed) {
    m_sequence.check();
    m_presence.reset();
    for (auto& mirror : m_mirrors) {
        mirror->connectionLost();
        mirror->stopObserving();
    }
    m_mirrors.clear();
    m_connectedPeersCount = 0;
    // Closing may outlast the manager, so the callback holds it weakly; whenClosed runs even when
    // the manager has gone.
    std::weak_ptr<CRPeerStoreManager> weak = weak_from_this();
    auto closed = [weak, whenClosed = std::move(whenClosed)] {
        // Posted even if there was no store to close, so whenClosed does not run inside the
        // caller's own call.
        base::DispatchQueue::main().async([weak, whenClosed] {
            auto self = weak.lock();
            if (self) --self->m_closing;
            if (whenClosed) whenClosed();
            // The waiting start comes after whenClosed, which may empty the folder that a new
            // store would open. It waits for a count of 0, so after two stops the first callback
            // only brings it from 2 to 1. start checks its conditions again, so a user who signed
            // out in the meantime gets no store.
            if (self && self->m_closing == 0 && self->m_startWhenClosed) {
                self->m_startWhenClosed = false;
                self->start();
            }
        });
    };
    ++m_closing;
    if (!m_store) {
        closed();
        return;
    }
    m_store->stopSync();
    if (!m_services.evictAll) {
        // Told once the files are closed: the folder may go then.
        m_store->close(base::DispatchQueue::main(), std::move(closed));
        m_store.reset();
        return;
    }
    m_services.evictAll(*m_store);
    // The evictions run on the store's queue, and what is queued there does
    // nothing once the store is closed: it closes when they ran, and tells
    // once its files are closed, which a task still running there (a write
    // through a borrowed store) may delay.
    auto closing = std::make_shared<std::unique_ptr<docstore::Store>>(std::move(m_store));
    // m_store is empty from here on, and only m_closing tells start about the old store. The idle
    // task shares ownership through closing, which keeps the store alive until the evictions have
    // run, even without the manager.
    docstore::Store& store = **closing;
    store.whenIdle(base::DispatchQueue::main(), [closing, closed = std::move(closed)]() mutable {
        (*closing)->close(base::DispatchQueue::main(), std::move(closed));
        closing->reset();
    });
}

void CRPeerStoreManager::reloadCollections() {
    m_sequence.check();
    for (auto& mirror : m_mirrors) mirror->reloadCollection();
}

// Reads the setting as it is now, not as it was when the change was posted; two quick changes thus
// both act on the last value.
void CRPeerStoreManager::peerSyncSettingChanged() {
    CRPreferences& preferences = *m_services.preferences;
    if (preferences.dittoEnabled()) {
        if (hasText(preferences.dittoSharedKey())) {
            start();
            preferences.setBoolForKey(false, kMultiPeerModeEnabledKey);
            preferences.setBoolForKey(false, kTcpModeEnabledKey);
        } else {
            // Switched back off; that change comes back here and stops the rest.
            preferences.setBoolForKey(false, kDittoEnabledKey);
            m_services.prompts->showAlert(
                base::localized("Error"),
                base::localized("Automated briefing transfer is not available. Please, contact your EFB "
                                "administrator for assistance."));
        }
        return;
    }
    // Stopping comes before the other links are switched on. The TCP mode was set to false when
    // peer sync went on and is not set back here, so device connection starts only if that setting
    // has been turned on since.
    stopAndEvictAll();
    preferences.setBoolForKey(true, kMultiPeerModeEnabledKey);
    if (preferences.multiPeerModeEnabled()) m_services.startMultiPeer();
    if (preferences.tcpModeEnabled()) {
        m_services.observeDeviceConnectionSetting();
        // Read a second time so that a change made during the call above counts.
        if (preferences.tcpModeEnabled()) m_services.startDeviceConnection();
    }
}

// Acts only when a running synchronisation ends. A start that gave up earlier, for instance for
// want of a shared key, gets another try then.
void CRPeerStoreManager::syncStateChanged(std::int64_t oldValue, std::int64_t newValue) {
    if (oldValue != CRSynchronizationManager::Running || newValue == CRSynchronizationManager::Running) return;
    if (!m_services.preferences->dittoEnabled()) return;
    if (!m_store || !m_store->isSyncActive()) start();
}

} // namespace corvane

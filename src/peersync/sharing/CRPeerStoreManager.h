#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ObserverToken.h"
#include "base/Result.h"
#include "base/SequenceChecker.h"
#include "docstore/Store.h"
#include "peersync/sharing/CRPeerStoreMirror.h"

namespace base {
class NotificationCenter;
}

namespace corvane {

class CRPreferences;
class CRSynchronizationManager;

// What the store manager shows the crew.
class CRPeerStorePrompts {
public:
    virtual ~CRPeerStorePrompts() = default;
    virtual void showAlert(const std::string& title, const std::string& message) = 0;
    virtual void showSnackbar(const std::string& text, const std::string& systemImage) = 0;
};

// The device's one peer-sync store and its collection mirrors. It decides when
// peer sync may run (a signed-in user, "dittoEnabled", a configured shared key
// and application id), opens the store once, starts and restarts its
// synchronisation, makes the mirrors, counts the reachable peers and posts
// kPeerStoreGainConnectionNotification / kPeerStoreLostConnectionNotification
// when that count changes. Switching peer sync on switches the multipeer and
// TCP modes off; switching it off stops the store and switches multipeer on.
//
// The shared key is read from the settings store (which keeps it in the
// keychain) only to open the store, and never logged.
//
// Main thread only. The store's presence reports, the settings' observers and
// the synchronisation state arrive on other threads and are moved onto the
// main queue, through a weak handle.
class CRPeerStoreManager : public std::enable_shared_from_this<CRPeerStoreManager> {
public:
    static constexpr const char* kDittoEnabledKey = "dittoEnabled";
    static constexpr const char* kMultiPeerModeEnabledKey = "multiPeerModeEnabled";
    static constexpr const char* kTcpModeEnabledKey = "tcpModeEnabled";

    using StoreOpener =
        std::function<base::Result<std::unique_ptr<docstore::Store>>(docstore::Identity, std::string deviceName)>;
    using MirrorFactory = std::function<std::vector<std::shared_ptr<CRPeerStoreMirror>>(docstore::Store&)>;

    struct Services {
        CRPreferences* preferences = nullptr;
        base::NotificationCenter* notificationCenter = nullptr;
        std::shared_ptr<CRSynchronizationManager> synchronizationState;
        std::shared_ptr<CRPeerStorePrompts> prompts;
        // Opens the store in the transfer area's reserved folder with the
        // transport of this device.
        StoreOpener openStore;
        // The mirrors of a new store, in the order they are set up; none is
        // an empty list.
        MirrorFactory makeMirrors;
        // The shown name of this device; never empty.
        std::function<std::string()> deviceName;
        // The links peer sync switches back on when it is switched off.
        std::function<void()> startMultiPeer;
        std::function<void()> observeDeviceConnectionSetting;
        std::function<void()> startDeviceConnection;
        // Stopping the store also empties its local copies (set by the
        // eviction); none: the store is only closed.
        std::function<void(docstore::Store&)> evictAll;

        std::vector<std::string> verify() const;
    };

    // Observes sign-in, sign-out, "dittoEnabled" and the synchronisation
    // state, and starts when a user is signed in with peer sync on.
    static std::shared_ptr<CRPeerStoreManager> create(Services services);
    ~CRPeerStoreManager();
    CRPeerStoreManager(const CRPeerStoreManager&) = delete;
    CRPeerStoreManager& operator=(const CRPeerStoreManager&) = delete;

    // Opens the store when it is not open and every condition holds; restarts
    // its synchronisation when it is open and stopped. Nothing otherwise.
    // While an evicted store is still closing it opens none beside it (the
    // folder is the same): it starts once that store has closed.
    void start();
    // The app goes to the background: synchronisation stops, the peer count
    // is 0 without a notification, the store stays open.
    void stopSynchronisation();
    // Stops the mirrors and synchronisation, empties the store's local copies
    // and closes it (sign-out, peer sync switched off). `whenClosed`, if set,
    // runs on the main queue once the store is closed, so that its folder
    // may then be emptied.
    void stopAndEvictAll(std::function<void()> whenClosed = {});
    // Every mirror compares its records with its collection again.
    void reloadCollections();

    // The open store; none when peer sync is not running.
    docstore::Store* store() const { return m_store.get(); }
    bool isConnected() const { return m_connectedPeersCount > 0; }
    int connectedPeersCount() const { return m_connectedPeersCount; }
    const std::vector<std::shared_ptr<CRPeerStoreMirror>>& mirrors() const { return m_mirrors; }

    // The presence handler's step, on the main queue (also for tests).
    void remotePeersChanged(int count);

private:
    explicit CRPeerStoreManager(Services services);
    void observe();
    void initializeStore();
    void setUpManagers();
    void restartSync();
    void observePeers();
    void peerSyncSettingChanged();
    void syncStateChanged(std::int64_t oldValue, std::int64_t newValue);

    Services m_services;
    base::SequenceChecker m_sequence{"CRPeerStoreManager"};
    std::unique_ptr<docstore::Store> m_store;
    std::vector<std::shared_ptr<CRPeerStoreMirror>> m_mirrors;
    std::unique_ptr<docstore::PresenceObserver> m_presence;
    bool m_initializing = false;
    // Evicted stores not yet closed, and whether a start came meanwhile.
    int m_closing = 0;
    bool m_startWhenClosed = false;
    int m_connectedPeersCount = 0;
    base::ObserverToken m_loginObservation;
    base::ObserverToken m_logoutObservation;
    base::ObserverToken m_dittoEnabledObservation;
    base::ObserverToken m_syncStateObservation;
};

} // namespace corvane

#pragma once

#include <memory>

#include "base/Result.h"
#include "docstore/TransportConfig.h"

class CRDittoChatStoreLease;

namespace corvane {

class AppLinks;
struct AppArguments;
class CRContainerPaths;
class CRPeerBriefingTransferManager;
class CRPeerServices;
class CRPeerStoreManager;
class CRPeerSyncUsageTracker;
class CRPersistency;
class CRPreferences;
class CRSynchronizationManager;
}

namespace web {
class HeadlessBrowser;
}

namespace corvane {

// What peer sync is made from; every member is required.
struct PeerSyncInputs {
    CRPreferences& preferences;
    const CRContainerPaths& paths;
    std::shared_ptr<CRSynchronizationManager> synchronizationState;
    // The object store whose briefing versions the briefing collection mirrors.
    std::shared_ptr<CRPersistency> persistency;
    // The links peer sync switches back on when it is switched off, and
    // whose app-core members it stands beside.
    std::shared_ptr<AppLinks> links;
    // How the store reaches other devices (peerStoreTransport()).
    docstore::TransportConfig transport;
};

// The peer store's links as the command line asks: found by their beacons on
// the local network, or, when devices are named, dialled by address only.
docstore::TransportConfig peerStoreTransport(const AppArguments& arguments);

// The peer-sync store manager for the app's life. Its store lies in the
// transfer area's reserved folder (which the tree hides, the backup leaves
// out and sign-out spares) and reaches other devices over the TLS transport
// keyed by the operator's shared key.
//
// The usage tracker records the days on which peers were last seen.
//
// peerServices() is the app core's CRPeerServices: the peer store's members
// go to the manager, the others to the links'.
class AppPeerSync {
public:
    static base::Result<std::shared_ptr<AppPeerSync>> assemble(PeerSyncInputs inputs);
    ~AppPeerSync();

    std::shared_ptr<CRPeerServices> peerServices() const { return m_peerServices; }
    std::shared_ptr<CRPeerStoreManager> manager() const { return m_manager; }
    // The days peer sync ran, for the diagnostic report (usageReport()).
    std::shared_ptr<CRPeerSyncUsageTracker> usageTracker() const { return m_usageTracker; }
    // The briefing hand-over of the open store (TransfersAssembly); none
    // while no store is open.
    std::shared_ptr<CRPeerBriefingTransferManager> transferManager() const;
    // The manager's store as the chat borrows it: lent when the manager opened
    // it, recalled before the manager closes it.
    std::shared_ptr<CRDittoChatStoreLease> chatStore() const { return m_chatStore; }

private:
    AppPeerSync() = default;
    std::shared_ptr<CRPeerSyncUsageTracker> m_usageTracker;
    std::shared_ptr<CRPeerStoreManager> m_manager;
    std::shared_ptr<CRPeerServices> m_peerServices;
    std::shared_ptr<web::HeadlessBrowser> m_fillBrowser;
    // The store manager's mirrors own it; this is only the way to it.
    std::shared_ptr<std::weak_ptr<CRPeerBriefingTransferManager>> m_transfers =
        std::make_shared<std::weak_ptr<CRPeerBriefingTransferManager>>();
    std::shared_ptr<CRDittoChatStoreLease> m_chatStore;
};

} // namespace corvane

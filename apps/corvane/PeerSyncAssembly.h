#pragma once

#include <memory>

#include "base/Result.h"

class CRDittoChatStoreLease;

namespace corvane {

class AppLinks;
class CRContainerPaths;
class CRPeerServices;
class CRPeerStoreManager;
class CRPeerSyncUsageTracker;
class CRPersistency;
class CRPreferences;
class CRSynchronizationManager;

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
};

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
    // The manager's store as the chat borrows it: lent when the manager opened
    // it, recalled before the manager closes it.
    std::shared_ptr<CRDittoChatStoreLease> chatStore() const { return m_chatStore; }

private:
    AppPeerSync() = default;
    std::shared_ptr<CRPeerSyncUsageTracker> m_usageTracker;
    std::shared_ptr<CRPeerStoreManager> m_manager;
    std::shared_ptr<CRPeerServices> m_peerServices;
    std::shared_ptr<CRDittoChatStoreLease> m_chatStore;
};

} // namespace corvane

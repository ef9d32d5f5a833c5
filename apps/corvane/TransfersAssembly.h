#pragma once

#include <functional>
#include <memory>

namespace docstore {
class Store;
}

namespace corvane {

class AppPeerSync;
class CRBriefingHandoverPrompts;
class CRContainerPaths;
class CRPeerBriefingDefinitionCollection;
class CRPeerBriefingTransferManager;
class CRSynchronizationManager;
class CRPersistency;
class CRPreferences;
class CRThemeManager;
class CRWorkflowOverlayHost;
struct BriefingDeviceLinks;

// What the briefing hand-over through the peer store shows and asks, for the
// app's life: its overlay host and its questions over the key window.
struct PeerStoreHandoverScreen {
    std::shared_ptr<CRWorkflowOverlayHost> overlays;
    std::shared_ptr<CRBriefingHandoverPrompts> prompts;
    static PeerStoreHandoverScreen overKeyWindow();
};

// The transfer manager of an opened store (the store manager's mirrors
// include it): received packages wait in the temporary briefings folder,
// under their hash, for the checked import into the main context. `reload`
// is the store manager's reload of its collections. None when a required
// input is missing (logged).
std::shared_ptr<CRPeerBriefingTransferManager> makePeerStoreTransferManager(
    docstore::Store& store, CRPreferences& preferences, const CRContainerPaths& paths,
    const std::shared_ptr<CRPersistency>& persistency, const PeerStoreHandoverScreen& screen,
    std::function<void()> reload);

// The mirror of the briefing definitions of an opened store; none when a
// required input is missing (logged).
std::shared_ptr<CRPeerBriefingDefinitionCollection> makePeerStoreDefinitionMirror(
    docstore::Store& store, CRPreferences& preferences, const CRContainerPaths& paths,
    const std::shared_ptr<CRPersistency>& persistency, std::shared_ptr<CRSynchronizationManager> synchronizationState);

// The briefings tab's use of peer sync: the sheet's hand-over of the active
// briefing through the store, and the list's button to the peers screen.
void addPeerStoreTransfers(BriefingDeviceLinks& links, const std::shared_ptr<AppPeerSync>& peerSync,
                           std::shared_ptr<CRThemeManager> themes);

} // namespace corvane

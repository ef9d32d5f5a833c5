/*
 * Connects the peer store to the briefing hand-over: two makers fill the services of a transfer
 * manager and of a definition mirror, and addPeerStoreTransfers installs callbacks in the briefing
 * links. The makers turn a failed create into a logged null, which callers must test for. The
 * callbacks hold peer sync weakly and look up its manager and store at each use, so they answer
 * with false, zero or no observer once these are gone.
 */
#include "TransfersAssembly.h"

#include <string>
#include <utility>

#include "BriefingsAssembly.h"
#include "PeerPickerAssembly.h"
#include "PeerSyncAssembly.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRUtilities.h"
#include "docstore/Store.h"
#include "log/Log.h"
#include "peersync/peers/CRPeerStoreDeviceChooser.h"
#include "peersync/peers/CRPeerStorePeersViewController.h"
#include "peersync/picker/CRPeerPickerViewController.h"
#include "peersync/sharing/CRPeerStoreManager.h"
#include "peersync/transfers/CRPeerBriefingDefinitionCollection.h"
#include "peersync/transfers/CRPeerBriefingTransferManager.h"
#include "transfer/handover/CRHandoverAlertPrompts.h"
#include "transfer/handover/CRWorkflowOverlayHost.h"
#include "ui/Application.h"

namespace corvane {

PeerStoreHandoverScreen PeerStoreHandoverScreen::overKeyWindow() {
    // Passed on as a function, not as a window, so the key window can be looked up when it is
    // needed; the one in front now may not be the one then.
    const auto keyWindow = [] { return ui::Application::shared().keyWindow(); };
    return {CRWorkflowOverlayHost::make(keyWindow), CRHandoverAlertPrompts::make(keyWindow)};
}

std::shared_ptr<CRPeerBriefingTransferManager> makePeerStoreTransferManager(
    docstore::Store& store, CRPreferences& preferences, const CRContainerPaths& paths,
    const std::shared_ptr<CRPersistency>& persistency, const PeerStoreHandoverScreen& screen,
    std::function<void()> reload) {
    CRPeerBriefingTransferManager::Services s;
    // A null persistency is not refused here: it becomes a null context, and create decides
    // whether the manager can be made.
    s.base.context = persistency ? persistency->managedObjectContext() : nullptr;
    s.base.paths = paths;
    // This and the next callback read the settings at each call, so a new device name or user is
    // seen without remaking the manager. They hold a reference, so the preferences must outlive
    // it.
    s.base.deviceName = [&preferences] { return CRUtilities::generatedDeviceName(preferences); };
    s.base.signedInUser = [&preferences] { return preferences.signedInUser(); };
    // The body does not use host: capturing it keeps the overlay host alive for as long as the
    // factory can be called. Without overlays the service stays unset.
    if (screen.overlays) s.base.overlays = [host = screen.overlays, factory = screen.overlays->factory()] { return factory(); };
    s.store = &store;
    s.prompts = screen.prompts;
    s.incomingFolder = std::filesystem::path(paths.corvaneTmpBriefingsFolderPath()) / "PeerStore";
    s.reloadCollections = std::move(reload);
    // With several devices present the crew picks one over the screen in front.
    s.choosePeer = [](const std::vector<docstore::PresencePeer>& peers,
                      std::function<void(const docstore::PresencePeer&)> chosen) {
        // The root is looked up when the choice is due. Without one, chosen is not called, so no
        // device is picked.
        auto root = CRUtilitiesUI::rootViewController();
        if (!root) {
            LOG_INFO("[PeerStore] No screen to choose a device on");
            return;
        }
        CRPeerStoreDeviceChooser::present(*root, peers, std::move(chosen));
    };
    auto made = CRPeerBriefingTransferManager::create(std::move(s));
    if (!made) {
        LOG_ERROR("%@", made.error().localizedDescription());
        return nullptr;
    }
    return *made;
}

std::shared_ptr<CRPeerBriefingDefinitionCollection> makePeerStoreDefinitionMirror(
    docstore::Store& store, CRPreferences& preferences, const CRContainerPaths& paths,
    const std::shared_ptr<CRPersistency>& persistency, std::shared_ptr<CRSynchronizationManager> synchronizationState) {
    CRPeerBriefingDefinitionCollection::Services s;
    s.store = &store;
    s.persistency = persistency;
    s.paths = paths;
    s.synchronizationState = std::move(synchronizationState);
    // Asked at each call, so switching peer sync on or off reaches the mirror without rebuilding
    // it.
    s.peerSyncEnabled = [&preferences] { return preferences.dittoEnabled(); };
    auto made = CRPeerBriefingDefinitionCollection::create(std::move(s));
    if (!made) {
        LOG_ERROR("%@", made.error().localizedDescription());
        return nullptr;
    }
    return *made;
}

void addPeerStoreTransfers(BriefingDeviceLinks& links, const std::shared_ptr<AppPeerSync>& peerSync,
                           std::shared_ptr<CRThemeManager> themes) {
    // Without peer sync the links keep the callbacks they had.
    if (!peerSync) return;
    std::weak_ptr<AppPeerSync> weak = peerSync;
    links.handOverThroughPeerStore = [weak, themes] {
        auto sync = weak.lock();
        auto transfers = sync ? sync->transferManager() : nullptr;
        // False tells the caller that no picker was shown, for want of a manager or of peers. True
        // means only that the picker is up: the crew may still close it without sending.
        if (!transfers || transfers->peers().empty()) return false;
        // The crew picks the device, also when there is only one.
        std::weak_ptr<CRPeerBriefingTransferManager> weakTransfers = transfers;
        showPeerPicker(
            [weak](CRPeerPickerViewController::PresenceHandler handler) -> std::unique_ptr<docstore::PresenceObserver> {
                auto sync = weak.lock();
                docstore::Store* store = sync && sync->manager() ? sync->manager()->store() : nullptr;
                // The observer is returned to the picker, which owns it from then on; a null one
                // means there is no store to watch.
                return store ? store->presence().observe(std::move(handler)) : nullptr;
            },
            [weakTransfers](const docstore::PresencePeer& peer) {
                // The picker can stay open while the store is closed, so the manager is locked
                // again at the tap; if it has gone, the choice sends nothing.
                if (auto transfers = weakTransfers.lock()) transfers->sendBriefingToPeer(peer);
            },
            themes);
        return true;
    };
    links.peerSyncPeerCount = [weak] {
        auto sync = weak.lock();
        return sync && sync->manager() ? sync->manager()->connectedPeersCount() : 0;
    };
    // The hand-over callback above took its own copy of themes, so this last use may move it.
    // Moving it earlier would leave the other callback with a null theme manager.
    links.showPeerSyncPeers = [weak, themes = std::move(themes)] {
        auto root = CRUtilitiesUI::rootViewController();
        if (!root) return;
        CRPeerStorePeersViewController::Services s;
        s.observePresence = [weak](CRPeerStorePeersViewController::PresenceHandler handler)
            -> std::unique_ptr<docstore::PresenceObserver> {
            auto sync = weak.lock();
            docstore::Store* store = sync && sync->manager() ? sync->manager()->store() : nullptr;
            return store ? store->presence().observe(std::move(handler)) : nullptr;
        };
        s.reloadCollections = [weak] {
            if (auto sync = weak.lock(); sync && sync->manager()) sync->manager()->reloadCollections();
        };
        s.themeManager = themes;
        auto screen = std::make_shared<CRPeerStorePeersViewController>(std::move(s));
        // The presented sheet keeps the screen.
        ui::ViewController* presenter = root.get();
        while (presenter->presentedViewController()) presenter = presenter->presentedViewController();
        screen->showFrom(*presenter);
    };
}

} // namespace corvane

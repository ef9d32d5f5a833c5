#pragma once

#include <functional>
#include <memory>

#include "app/ui/CRCustomSplitViewController.h"
#include "base/Result.h"
#include "viewers/screens/CRViewerServices.h"

namespace ui {
class ViewController;
}

namespace web {
class HeadlessBrowser;
}

namespace base {
class NotificationCenter;
}

namespace corvane {

class Briefing;
class CRMultiPeerHandler;
class CRProtocolMessageHandler;
class CRCoreServices;
class CRModuleBase;
class CRPreferences;
struct CRAppSynchronization;

// The briefings module's class, with its widget and the automated upload
// the start-up runs. Call where the other modules register, before the
// module manager is made.
base::Result<void> registerBriefingsModule(CRPreferences& preferences, CRCoreServices& core,
                                           const std::shared_ptr<CRAppSynchronization>& synchronization);

// What the briefing sheet's transfer entries use of the device links, made
// by the links' assembler; an empty value offers none of them.
struct BriefingDeviceLinks {
    // The protocol message handler of the device link, none while there is
    // none: the sheet's hand-over of the active briefing goes through it.
    std::function<std::shared_ptr<CRProtocolMessageHandler>()> protocolHandler;
    // Where the links post what arrives.
    base::NotificationCenter* notificationCenter = nullptr;
    // The nearby peers connected now, and sending a version's package to
    // each of them (after an activation or a finalisation, and for a backup).
    std::function<int()> connectedPeerCount;
    // Sending to the peers; none: the nearby session's briefing exchange
    // (below) sends them, when there is one.
    std::function<void(Briefing&)> transferBriefingToAllPeers;
    // Whether the TCP link is up now (the sheet's backup entry).
    std::function<bool()> tcpConnected;
    // The protocol message handler over the nearby session and its own
    // centre: the same hand-over runs over it when no TCP link is up.
    std::function<std::shared_ptr<CRProtocolMessageHandler>()> nearbyProtocolHandler;
    base::NotificationCenter* nearbyNotificationCenter = nullptr;
    // The nearby session and the centre it posts on, for packages and the
    // active-briefing exchange between connected peers.
    std::weak_ptr<CRMultiPeerHandler> multiPeer;
    base::NotificationCenter* multiPeerNotificationCenter = nullptr;
    // The hand-over of the active briefing through the peer store: true
    // when it took the hand-over (peer sync runs and a device is present).
    std::function<bool()> handOverThroughPeerStore;
    // The devices peer sync sees, and the screen that lists them (the
    // list's bar button while peer sync is the only link).
    std::function<int()> peerSyncPeerCount;
    std::function<void()> showPeerSyncPeers;
};

// The briefings tab's root: the list with its action manager, on the
// server and engine of the app. `module` finds the briefings module (none
// before the modules loaded); `viewer` gives the document viewers' services
// an opened briefing shows its sections with; the finalisation's pages run
// in `validationBrowser` (started on the first finalisation).
std::function<std::shared_ptr<ui::ViewController>()> makeBriefingsRootScreenBuilder(
    CRPreferences& preferences, CRCoreServices& core, const std::shared_ptr<CRAppSynchronization>& synchronization,
    std::function<std::shared_ptr<CRModuleBase>()> module, std::function<CRViewerServices()> viewer,
    std::shared_ptr<web::HeadlessBrowser> validationBrowser, CRCustomSplitViewController::Services bar,
    BriefingDeviceLinks links = {});

} // namespace corvane

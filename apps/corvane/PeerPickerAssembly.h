#pragma once

#include <functional>
#include <memory>

#include "docstore/Presence.h"

namespace corvane {

class CRThemeManager;

// Opens the peer picker over the top-most screen: it lists the devices
// `observePresence` reports and hands the crew's choice to `sendToPeer`.
void showPeerPicker(
    std::function<std::unique_ptr<docstore::PresenceObserver>(std::function<void(const docstore::PresenceGraph&)>)>
        observePresence,
    std::function<void(const docstore::PresencePeer&)> sendToPeer, std::shared_ptr<CRThemeManager> themes);

} // namespace corvane

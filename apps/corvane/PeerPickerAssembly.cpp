/*
 * Builds the peer picker from the caller's two callbacks and presents it over whatever is already
 * showing, starting at the root view controller and following presented controllers to the last
 * one.
 */
#include "PeerPickerAssembly.h"

#include <utility>

#include "core/screens/CRUtilitiesUI.h"
#include "peersync/picker/CRPeerPickerViewController.h"

namespace corvane {

void showPeerPicker(
    std::function<std::unique_ptr<docstore::PresenceObserver>(std::function<void(const docstore::PresenceGraph&)>)>
        observePresence,
    std::function<void(const docstore::PresencePeer&)> sendToPeer, std::shared_ptr<CRThemeManager> themes) {
    auto root = CRUtilitiesUI::rootViewController();
    // Without a root there is nothing to present over: the call ends here and neither callback is
    // used.
    if (!root) return;
    CRPeerPickerViewController::Services s;
    s.observePresence = std::move(observePresence);
    s.sendToPeer = std::move(sendToPeer);
    s.themeManager = std::move(themes);
    auto picker = std::make_shared<CRPeerPickerViewController>(std::move(s));
    // The presented sheet keeps the picker.
    ui::ViewController* presenter = root.get();
    while (presenter->presentedViewController()) presenter = presenter->presentedViewController();
    picker->showFrom(*presenter);
}

} // namespace corvane

/*
 * Builds an action sheet with a row for each peer and hands the picked one to a callback. Titles
 * are worked out for the whole list first, because whether a row needs its address depends on the
 * other rows. The rows and Cancel share one handler slot, which the first of them to run empties.
 */
#include "peersync/peers/CRPeerStoreDeviceChooser.h"

#include <algorithm>
#include <utility>

#include "base/Localization.h"
#include "core/screens/CRUtilitiesUI.h"
#include "ui/AlertAction.h"
#include "ui/AlertController.h"
#include "ui/ViewController.h"

namespace corvane {

std::vector<std::string> CRPeerStoreDeviceChooser::titles(const std::vector<docstore::PresencePeer>& peers) {
    std::vector<std::string> out;
    out.reserve(peers.size());
    for (const auto& peer : peers) {
        // The key string stands in for a missing device name, here and in the count below, so that
        // the shown texts are what is compared.
        const std::string name = peer.deviceName.empty() ? peer.peerKeyString : peer.deviceName;
        const auto sameName = std::count_if(peers.begin(), peers.end(), [&](const docstore::PresencePeer& other) {
            return (other.deviceName.empty() ? other.peerKeyString : other.deviceName) == name;
        });
        // The count includes the peer itself, so 1 means unique. Two peers called "Deck" at a1 and
        // a2 become "Deck (a1)" and "Deck (a2)"; a lone "Deck" keeps its bare name.
        out.push_back(sameName > 1 && !peer.address.empty() ? name + " (" + peer.address + ")" : name);
    }
    return out;
}

std::shared_ptr<ui::AlertController> CRPeerStoreDeviceChooser::present(ui::ViewController& from,
                                                                       const std::vector<docstore::PresencePeer>& peers,
                                                                       Chosen chosen) {
    auto sheet = ui::AlertController::make(base::localized("Transfer active briefing to other device"),
                                           base::localized("Choose the device to receive the active briefing."),
                                           ui::AlertControllerStyle::ActionSheet);
    // One handler for all rows: whichever is picked first is the only one.
    auto once = std::make_shared<Chosen>(std::move(chosen));
    const auto names = titles(peers);
    for (std::size_t i = 0; i < peers.size(); ++i) {
        // The row keeps its own copy of the peer: `peers` is a reference, and the tap comes after
        // this method has returned.
        sheet->addAction(ui::AlertAction::make(names[i], ui::AlertActionStyle::Default,
                                               [once, peer = peers[i]](ui::AlertAction&) {
                                                   // Emptied before the call, so a handler that leads
                                                   // back here finds nothing to run.
                                                   auto handler = std::exchange(*once, Chosen());
                                                   if (handler) handler(peer);
                                               }));
    }
    sheet->addAction(ui::AlertAction::make(base::localized("Cancel"), ui::AlertActionStyle::Cancel,
                                           [once](ui::AlertAction&) { *once = Chosen(); }));
    ui::ViewController* top = &from;
    while (top->presentedViewController()) top = top->presentedViewController();
    top->presentViewController(sheet, true);
    // A screen out of any window cannot present: the app's own alert window then.
    if (!sheet->presentingViewController()) CRUtilitiesUI::show(sheet);
    return sheet;
}

} // namespace corvane

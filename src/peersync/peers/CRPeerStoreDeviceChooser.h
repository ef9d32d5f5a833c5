#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "docstore/Presence.h"

namespace ui {
class AlertController;
class ViewController;
} // namespace ui

namespace corvane {

// Which of several present devices gets the active briefing: an action sheet
// over the topmost screen of `from` naming each device (two of one name are
// told apart by their addresses), and Cancel. A device picked hands that
// peer to `chosen`, once; Cancel hands nothing. Main thread.
class CRPeerStoreDeviceChooser {
public:
    using Chosen = std::function<void(const docstore::PresencePeer&)>;
    // The sheet it presented (tests pick from it).
    static std::shared_ptr<ui::AlertController> present(ui::ViewController& from,
                                                        const std::vector<docstore::PresencePeer>& peers,
                                                        Chosen chosen);
    // The row titles, in the order of `peers`.
    static std::vector<std::string> titles(const std::vector<docstore::PresencePeer>& peers);
};

} // namespace corvane

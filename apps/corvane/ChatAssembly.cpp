#include "ChatAssembly.h"

#include "peersync/chat/screens/CRDittoChatView.h"

namespace corvane {

base::Result<std::shared_ptr<ChatAssembly>> ChatAssembly::assemble(Inputs inputs) {
    std::string missing;
    if (!inputs.defaults) missing += " defaults";
    if (inputs.temporaryRoot.empty()) missing += " temporaryRoot";
    if (!inputs.storeProvider) missing += " storeProvider";
    if (!inputs.deviceName) missing += " deviceName";
    if (!missing.empty()) return base::Error("ChatAssembly", 1, "The chat cannot start: missing" + missing);
    return std::shared_ptr<ChatAssembly>(new ChatAssembly(std::move(inputs)));
}

std::shared_ptr<ui::ViewController> ChatAssembly::makePublicChatScreen() {
    if (!m_manager)
        if (auto store = m_inputs.storeProvider())
            m_manager = CRDittoChatDataManager::make({m_inputs.defaults, std::move(store), m_inputs.temporaryRoot});
    CRDittoChatRoom room =
        CRDittoChatRoom::publicRoom(m_manager ? m_manager->localStore().userId() : std::nullopt, base::Date::now());
    return CRDittoChatView::make({m_manager.get(), std::move(room), m_inputs.deviceName(), &m_keyboard,
                                  m_inputs.temporaryRoot / "bubbles"});
}

} // namespace corvane

/*
 * Checks the chat's inputs, then builds screens over one data manager that is created on demand
 * and shared by them. Weak references to the open screens let storeStopped() reach them before the
 * manager they point at is destroyed.
 */
#include "ChatAssembly.h"

#include "peersync/chat/screens/CRDittoChatView.h"

namespace corvane {

base::Result<std::shared_ptr<ChatAssembly>> ChatAssembly::assemble(Inputs inputs) {
    // Gathers every gap before failing: without defaults and deviceName the message ends in
    // "missing defaults deviceName".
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
    auto screen = CRDittoChatView::make({m_manager.get(), std::move(room), m_inputs.deviceName(), &m_keyboard,
                                         m_inputs.temporaryRoot / "bubbles"});
    std::erase_if(m_screens, [](const auto& w) { return w.expired(); });
    // A screen made without a manager is not kept, as it has no pointer to one to give up.
    if (m_manager) m_screens.push_back(screen);
    return screen;
}

void ChatAssembly::storeStopped() {
    // The screens first: they point at the data manager.
    for (const auto& w : m_screens)
        if (auto screen = w.lock()) screen->storeStopped();
    m_screens.clear();
    m_manager.reset();
}

} // namespace corvane

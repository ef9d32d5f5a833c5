#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/UserDefaults.h"
#include "peersync/chat/model/CRDittoChatDataManager.h"
#include "peersync/chat/model/CRDittoChatStoreProvider.h"
#include "peersync/chat/viewmodels/CRDittoChatKeyboardChangePublisher.h"

namespace ui {
class ViewController;
}

namespace corvane {

// The peer chat's start-up: the screen the floating chat button presents,
// and the one data manager of the process, made on the first opening from
// the store the provider answers then. While the provider answers none (peer
// sync not running) each opening shows the chat as not available and asks
// again next time. Main thread.
class ChatAssembly {
public:
    struct Inputs {
        base::UserDefaults* defaults = nullptr;
        std::filesystem::path temporaryRoot;
        CRDittoChatStoreProvider storeProvider;
        std::function<std::string()> deviceName;
    };
    // Names what is missing.
    static base::Result<std::shared_ptr<ChatAssembly>> assemble(Inputs inputs);

    std::shared_ptr<ui::ViewController> makePublicChatScreen();
    CRDittoChatKeyboardChangePublisher& keyboard() { return m_keyboard; }

private:
    explicit ChatAssembly(Inputs inputs) : m_inputs(std::move(inputs)) {}
    Inputs m_inputs;
    std::unique_ptr<CRDittoChatDataManager> m_manager;
    CRDittoChatKeyboardChangePublisher m_keyboard;
};

} // namespace corvane

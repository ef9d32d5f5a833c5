#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/UserDefaults.h"
#include "peersync/chat/model/CRDittoChatDataManager.h"
#include "peersync/chat/model/CRDittoChatStoreProvider.h"
#include "peersync/chat/viewmodels/CRDittoChatKeyboardChangePublisher.h"

namespace ui {
class ViewController;
}
class CRDittoChatView;

namespace corvane {

// The peer chat's start-up: the screen the floating chat button presents,
// and the data manager over the store the provider answers, made at the
// first opening while the store is open. While the provider answers none
// (peer sync not running) each opening shows the chat as not available and
// asks again next time. When the store stops, the data manager goes and the
// open screens say the chat is not available; the next opening after the
// store came back makes a new one. Main thread.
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
    // The store is about to close: nothing of the chat may hold it after this.
    void storeStopped();

private:
    explicit ChatAssembly(Inputs inputs) : m_inputs(std::move(inputs)) {}
    Inputs m_inputs;
    std::unique_ptr<CRDittoChatDataManager> m_manager;
    std::vector<std::weak_ptr<CRDittoChatView>> m_screens;
    CRDittoChatKeyboardChangePublisher m_keyboard;
};

} // namespace corvane

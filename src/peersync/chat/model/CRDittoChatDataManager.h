#pragma once

#include <filesystem>
#include <memory>

#include "base/UserDefaults.h"
#include "peersync/chat/model/CRDittoChatLocalStoreService.h"
#include "peersync/chat/model/CRDittoChatService.h"
#include "peersync/chat/model/CRDittoChatStoreProvider.h"

// The one object through which the chat's view models reach its data: the
// local store and the chat service over the peer-sync store. The start-up
// makes one and keeps it for the process; screens get it handed in.
class CRDittoChatDataManager {
public:
    struct Inputs {
        base::UserDefaults* defaults = nullptr;
        std::shared_ptr<docstore::Store> store;
        std::filesystem::path temporaryRoot;
    };
    // None without a store or defaults.
    static std::unique_ptr<CRDittoChatDataManager> make(Inputs inputs);

    CRDittoChatLocalStoreService& localStore() { return *m_localStore; }
    CRDittoChatService& p2pStore() { return *m_service; }
    const std::shared_ptr<CRDittoChatService>& service() const { return m_service; }

    // Makes sure the device has a chat user id (a new upper-case UUID the
    // first time, kept for ever after) and writes its user document with
    // these names. Answers the id.
    std::string saveCurrentUser(const std::string& firstName, const std::string& lastName);

private:
    CRDittoChatDataManager() = default;
    std::unique_ptr<CRDittoChatLocalStoreService> m_localStore;
    std::shared_ptr<CRDittoChatService> m_service;
};

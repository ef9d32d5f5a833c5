/*
 * Builds the local store first and then the service, which is handed a reference to it, and hands
 * out the stable id under which the local user is saved.
 */
#include "peersync/chat/model/CRDittoChatDataManager.h"

#include "base/UUID.h"

std::unique_ptr<CRDittoChatDataManager> CRDittoChatDataManager::make(Inputs inputs) {
    if (!inputs.defaults || !inputs.store) return nullptr;
    std::unique_ptr<CRDittoChatDataManager> m(new CRDittoChatDataManager());
    m->m_localStore = std::make_unique<CRDittoChatLocalStoreService>(*inputs.defaults);
    m->m_service = CRDittoChatService::make(std::move(inputs.store), *m->m_localStore, inputs.temporaryRoot);
    return m;
}

std::string CRDittoChatDataManager::saveCurrentUser(const std::string& firstName, const std::string& lastName) {
    // The id is stored before the user is written, so a second call passes the same id with the
    // new names.
    if (!m_localStore->userId()) m_localStore->setUserId(base::UUID::random().uuidString());
    const std::string id = m_localStore->userId().value_or("");
    m_service->addUser({id, firstName, lastName});
    return id;
}

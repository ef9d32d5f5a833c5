#include "peersync/chat/model/CRDittoChatStoreLease.h"

#include <cstdio>

void CRDittoChatStoreLease::lend(docstore::Store& store) {
    m_sequence.check();
    if (m_store == &store) return;
    if (m_store) recall();
    m_store = &store;
    m_holds = std::make_shared<int>(0);
}

void CRDittoChatStoreLease::recall() {
    m_sequence.check();
    if (!m_store) return;
    // Asked again during the handler, the chat finds no store.
    m_store = nullptr;
    if (m_recallHandler) m_recallHandler();
    m_returned = m_holds;
    m_holds.reset();
    // The log sits above this layer; the error stream is enough for a fault
    // that the tests hold shut.
    if (outstanding()) std::fputs("[Chat] The chat still holds the peer-sync store that is closing\n", stderr);
}

void CRDittoChatStoreLease::setRecallHandler(std::function<void()> handler) {
    m_sequence.check();
    m_recallHandler = std::move(handler);
}

std::shared_ptr<docstore::Store> CRDittoChatStoreLease::current() const {
    m_sequence.check();
    if (!m_store) return nullptr;
    return std::shared_ptr<docstore::Store>(m_holds, m_store);
}

CRDittoChatStoreProvider CRDittoChatStoreLease::providerOf(const std::shared_ptr<CRDittoChatStoreLease>& lease) {
    return [weak = std::weak_ptr<CRDittoChatStoreLease>(lease)]() -> std::shared_ptr<docstore::Store> {
        auto lease = weak.lock();
        return lease ? lease->current() : nullptr;
    };
}

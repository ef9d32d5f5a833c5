#pragma once

#include <functional>
#include <memory>

#include "base/SequenceChecker.h"
#include "peersync/chat/model/CRDittoChatStoreProvider.h"

// The peer-sync store as the chat borrows it. Whoever runs the store owns it,
// opens it and closes it; between `lend` and `recall` the chat may hold it.
// Two stores on one file would be two writers of one change log, so the chat
// never keeps a store alive: a recall first runs the recall handler, which
// drops everything of the chat that reaches the store (its data manager, the
// view models of its open screens), and only then does the owner close it.
//
// `current()` answers the lent store, or none before the first lending and
// after a recall. A handle still held once the handler ran is a fault of the
// chat: it is reported on the error stream, and `outstanding()` tells tests. Main thread.
class CRDittoChatStoreLease {
public:
    void lend(docstore::Store& store);
    // Before the owner closes the store.
    void recall();
    void setRecallHandler(std::function<void()> handler);

    std::shared_ptr<docstore::Store> current() const;
    // The provider the chat is made with: the current store of this lease while it lives.
    static CRDittoChatStoreProvider providerOf(const std::shared_ptr<CRDittoChatStoreLease>& lease);
    // Whether a handle lent before the last recall is still held.
    bool outstanding() const { return !m_returned.expired(); }

private:
    base::SequenceChecker m_sequence{"CRDittoChatStoreLease"};
    docstore::Store* m_store = nullptr;
    // The handles share this block's count, not the store's ownership.
    std::shared_ptr<int> m_holds;
    std::weak_ptr<int> m_returned;
    std::function<void()> m_recallHandler;
};

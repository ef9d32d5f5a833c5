#pragma once

#include <functional>
#include <memory>

namespace docstore {
class Store;
}

// What the chat asks of whoever runs the peer-sync store: the running store,
// or none while it does not run (the chat then says it is not available).
// Asked once, when the chat is first opened.
using CRDittoChatStoreProvider = std::function<std::shared_ptr<docstore::Store>()>;

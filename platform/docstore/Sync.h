#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/Result.h"
#include "docstore/Value.h"

namespace docstore {

class StoreCore;

// While held, the documents of its collection travel to this store.
// Subscribing twice to one collection is harmless; each handle counts.
class Subscription {
public:
    explicit Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    ~Subscription() { cancel(); }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    void cancel() {
        if (auto c = std::exchange(m_cancel, nullptr)) c();
    }

private:
    std::function<void()> m_cancel;
};

class Sync {
public:
    explicit Sync(std::weak_ptr<StoreCore> core) : m_core(std::move(core)) {}
    // Only "SELECT * FROM C" is taken: replication is by whole collections.
    base::Result<std::unique_ptr<Subscription>> registerSubscription(const std::string& query,
                                                                     const Value::Map& args = {});

private:
    std::weak_ptr<StoreCore> m_core;
};

} // namespace docstore

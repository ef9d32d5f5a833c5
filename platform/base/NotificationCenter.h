#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/NotificationName.h"
#include "base/ObserverToken.h"

namespace base {

class DispatchQueue;

struct Notification {
    std::string name;
    const void* sender = nullptr;
    std::any object;
    std::map<std::string, std::any> userInfo;
};

// Named notifications. post() delivers synchronously on the posting thread to
// every matching observer, in the order they registered. An observer given a
// queue receives the notification on that queue instead (at once when the
// posting thread already runs that queue). Observers may remove themselves
// or others during a delivery; a removed observer is not called again.
//
// Every removal (removeObserver, a token's reset or destruction) waits for
// the observer's calls under way on other threads: once it returns, the
// observer's block is neither running nor will it run, so the block may refer
// to what its owner destroys next. Calls on the removing thread itself (a
// block that removes itself, or the observer whose delivery is removing it)
// are not waited for. So a block must not remove, while it runs, an observer
// whose own block may be waiting for it on another thread (two observers on
// two threads each removing the other would wait for ever), nor hold a lock
// that the thread removing it holds while removing.
class NotificationCenter {
public:
    using Block = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    void post(NotificationName name, const void* sender = nullptr, std::any object = {},
              std::map<std::string, std::any> userInfo = {});
    void post(const Notification& notification);

    // Observes `name` (empty: every name) from `sender` (nullptr: any sender).
    // The registration lasts as long as the token.
    ObserverToken addObserver(NotificationName name, const void* sender, DispatchQueue* queue, Block block);
    // Registers on behalf of `owner`; removed with removeObserver(owner, ...).
    void addObserverForOwner(const void* owner, NotificationName name, const void* sender, DispatchQueue* queue,
                             Block block);
    // Removes every registration of `owner`.
    void removeObserver(const void* owner);
    // Removes the registrations of `owner` for `name` (empty: any) and `sender` (nullptr: any).
    void removeObserver(const void* owner, NotificationName name, const void* sender = nullptr);
    void removeObserver(ObserverToken& token) { token.reset(); }

    // Called on the removing thread when a removal is about to wait for a
    // call under way on another thread (nullptr: none). For tests.
    void setWillWaitForDeliveryHandlerForTesting(std::function<void()> handler);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace base

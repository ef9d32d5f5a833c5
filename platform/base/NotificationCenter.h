#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/NotificationName.h"
#include "base/ObserverToken.h"

namespace base {

class DispatchQueue;

// Named notifications. post() delivers synchronously on the posting thread to
// every matching observer, in the order they registered. An observer given a
// queue receives the notification on that queue instead (at once when the
// posting thread already runs that queue). Observers may remove themselves
// or others during a delivery; a removed observer is not called again.
//
// A name carries its payload type (base::NotificationName<Payload>): a post
// hands over a Payload, and an observer's block takes `const Payload&`,
// optionally followed by the sender as `const void*`, or nothing at all when
// it needs neither (for a name of payload void: nothing, or the sender alone).
// Names with equal text but different payload types are different
// notifications.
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
    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // Posts a notification that carries nothing.
    void post(NotificationName<void> name, const void* sender = nullptr) {
        postErased(name.text(), payloadTag<void>(), sender, nullptr);
    }
    // Posts `payload`; queued observers receive a copy shared among them.
    template <class P>
        requires(!std::is_void_v<P>)
    void post(NotificationName<P> name, const void* sender, std::type_identity_t<P> payload) {
        postErased(name.text(), payloadTag<P>(), sender, std::make_shared<const P>(std::move(payload)));
    }

    // Observes `name` (empty: every name of its payload type) from `sender`
    // (nullptr: any sender). The registration lasts as long as the token.
    template <class P, class F>
    ObserverToken addObserver(NotificationName<P> name, const void* sender, DispatchQueue* queue, F block) {
        return addErased(name.text(), payloadTag<P>(), sender, queue, erase<P>(std::move(block)), nullptr, false);
    }
    // Registers on behalf of `owner`; removed with removeObserver(owner, ...).
    template <class P, class F>
    void addObserverForOwner(const void* owner, NotificationName<P> name, const void* sender, DispatchQueue* queue,
                             F block) {
        (void)addErased(name.text(), payloadTag<P>(), sender, queue, erase<P>(std::move(block)), owner, true);
    }

    // Removes every registration of `owner`.
    void removeObserver(const void* owner);
    // Removes the registrations of `owner` for `name` (empty: any of its
    // payload type) and `sender` (nullptr: any).
    template <class P>
    void removeObserver(const void* owner, NotificationName<P> name, const void* sender = nullptr) {
        removeErased(owner, name.text(), payloadTag<P>(), sender);
    }
    void removeObserver(ObserverToken& token) { token.reset(); }

    // Called on the removing thread when a removal is about to wait for a
    // call under way on another thread (nullptr: none). For tests.
    void setWillWaitForDeliveryHandlerForTesting(std::function<void()> handler);

private:
    // A block with its payload type taken off: it gets the payload (nullptr
    // for void) and the sender.
    using ErasedBlock = std::function<void(const void* payload, const void* sender)>;
    // Stands for a payload type: the address of one variable per type, the
    // same in every translation unit.
    template <class P>
    struct PayloadTag {
        static constexpr char tag = 0;
    };
    template <class P>
    static const void* payloadTag() {
        return &PayloadTag<P>::tag;
    }

    template <class P, class F>
    static ErasedBlock erase(F block) {
        // An empty std::function or null pointer registers nothing.
        if constexpr (std::is_pointer_v<F>) {
            if (!block) return {};
        } else if constexpr (requires { block.operator bool(); }) {
            if (!block) return {};
        }
        if constexpr (std::is_void_v<P>) {
            if constexpr (std::is_invocable_v<F&, const void*>) {
                return [b = std::move(block)](const void*, const void* sender) mutable { b(sender); };
            } else {
                static_assert(std::is_invocable_v<F&>, "an observer of a name without payload takes nothing");
                return [b = std::move(block)](const void*, const void*) mutable { b(); };
            }
        } else {
            if constexpr (std::is_invocable_v<F&, const P&, const void*>) {
                return [b = std::move(block)](const void* payload, const void* sender) mutable {
                    b(*static_cast<const P*>(payload), sender);
                };
            } else if constexpr (std::is_invocable_v<F&, const P&>) {
                return [b = std::move(block)](const void* payload, const void*) mutable {
                    b(*static_cast<const P*>(payload));
                };
            } else {
                static_assert(std::is_invocable_v<F&>, "an observer takes the name's payload type, or nothing");
                return [b = std::move(block)](const void*, const void*) mutable { b(); };
            }
        }
    }

    void postErased(std::string_view name, const void* type, const void* sender, std::shared_ptr<const void> payload);
    ObserverToken addErased(std::string_view name, const void* type, const void* sender, DispatchQueue* queue,
                            ErasedBlock block, const void* owner, bool owned);
    void removeErased(const void* owner, std::string_view name, const void* type, const void* sender);

    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace base

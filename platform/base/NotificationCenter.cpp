#include "base/NotificationCenter.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/DispatchQueue.h"

namespace base {

namespace {

// What one post hands to its observers; shared by the hops to their queues.
struct Posted {
    std::string_view name; // the constant's text, which outlives every use
    const void* type = nullptr;
    const void* sender = nullptr;
    std::shared_ptr<const void> payload;
};

struct Registration {
    std::string_view name;
    const void* type = nullptr;
    const void* sender = nullptr;
    std::shared_ptr<DispatchQueue> queue;
    std::function<void(const void*, const void*)> block;
    const void* owner = nullptr;
    std::atomic<bool> active{true};

    // The threads running `block` now (one entry per call under way, so a
    // block that posts again nests). A removal waits until none but its own
    // thread is left.
    std::mutex deliveryMutex;
    std::condition_variable deliveryEnded;
    std::vector<std::thread::id> delivering;

    bool matches(const Posted& p) const {
        return type == p.type && (name.empty() || name == p.name) && (!sender || sender == p.sender);
    }

    // Calls the block unless it was removed; a removal that starts meanwhile
    // waits for the call to end.
    void deliver(const Posted& p) {
        const auto self = std::this_thread::get_id();
        {
            std::lock_guard lock(deliveryMutex);
            if (!active)
                return;
            delivering.push_back(self);
        }
        struct End {
            Registration& r;
            std::thread::id self;
            ~End() {
                {
                    std::lock_guard lock(r.deliveryMutex);
                    r.delivering.erase(std::find(r.delivering.begin(), r.delivering.end(), self));
                }
                r.deliveryEnded.notify_all();
            }
        } end{*this, self};
        block(p.payload.get(), p.sender);
    }

    // After this returns the block is not running on another thread and will
    // not be called again. Its own calls on this thread (a block removing
    // itself or its caller) are not waited for.
    void deactivateAndWait(const std::function<void()>& willWait) {
        const auto self = std::this_thread::get_id();
        std::unique_lock lock(deliveryMutex);
        active = false;
        auto othersDone = [&] {
            return std::all_of(delivering.begin(), delivering.end(), [&](std::thread::id t) { return t == self; });
        };
        if (othersDone())
            return;
        if (willWait) {
            lock.unlock();
            willWait();
            lock.lock();
        }
        deliveryEnded.wait(lock, othersDone);
    }
};

} // namespace

struct NotificationCenter::State {
    std::mutex mutex;
    std::vector<std::shared_ptr<Registration>> registrations;
    std::function<void()> willWaitForDelivery; // under mutex

    void add(const std::shared_ptr<Registration>& registration) {
        std::lock_guard lock(mutex);
        registrations.push_back(registration);
    }

    // Unlists the registrations, then waits for their calls under way on
    // other threads, outside the list's lock so that posts go on meanwhile.
    template <class Pred>
    void removeIf(Pred pred) {
        std::vector<std::shared_ptr<Registration>> removed; // blocks released outside the lock
        std::function<void()> willWait;
        {
            std::lock_guard lock(mutex);
            std::erase_if(registrations, [&](const std::shared_ptr<Registration>& r) {
                if (!pred(*r))
                    return false;
                r->active = false;
                removed.push_back(r);
                return true;
            });
            if (!removed.empty())
                willWait = willWaitForDelivery;
        }
        for (auto& r : removed)
            r->deactivateAndWait(willWait);
    }
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter; // used until the process ends
    return *center;
}

NotificationCenter::NotificationCenter() : m_state(std::make_shared<State>()) {}

NotificationCenter::~NotificationCenter() = default;

void NotificationCenter::postErased(std::string_view name, const void* type, const void* sender,
                                    std::shared_ptr<const void> payload) {
    auto posted = std::make_shared<const Posted>(Posted{name, type, sender, std::move(payload)});
    std::vector<std::shared_ptr<Registration>> matching;
    {
        std::lock_guard lock(m_state->mutex);
        for (auto& registration : m_state->registrations) {
            if (registration->matches(*posted))
                matching.push_back(registration);
        }
    }
    for (auto& registration : matching) {
        // Removed by an observer called earlier in this delivery.
        if (!registration->active)
            continue;
        if (registration->queue && !registration->queue->isCurrent()) {
            registration->queue->async([registration, posted] { registration->deliver(*posted); });
        } else {
            registration->deliver(*posted);
        }
    }
}

ObserverToken NotificationCenter::addErased(std::string_view name, const void* type, const void* sender,
                                            DispatchQueue* queue, ErasedBlock block, const void* owner,
                                            bool owned) {
    if (!block)
        return {};
    auto registration = std::make_shared<Registration>();
    registration->name = name;
    registration->type = type;
    registration->sender = sender;
    registration->queue = queue ? queue->shared_from_this() : nullptr;
    registration->block = std::move(block);
    registration->owner = owner;
    m_state->add(registration);
    if (owned)
        return {};
    std::weak_ptr<State> weakState = m_state;
    std::weak_ptr<Registration> weakRegistration = registration;
    return ObserverToken([weakState, weakRegistration] {
        auto registration = weakRegistration.lock();
        if (!registration)
            return;
        if (auto state = weakState.lock())
            state->removeIf([&](const Registration& r) { return &r == registration.get(); });
        // Unlisted already (the center is gone), but maybe still being called.
        registration->deactivateAndWait(nullptr);
    });
}

void NotificationCenter::setWillWaitForDeliveryHandlerForTesting(std::function<void()> handler) {
    std::lock_guard lock(m_state->mutex);
    m_state->willWaitForDelivery = std::move(handler);
}

void NotificationCenter::removeObserver(const void* owner) {
    if (!owner)
        return;
    m_state->removeIf([owner](const Registration& r) { return r.owner == owner; });
}

void NotificationCenter::removeErased(const void* owner, std::string_view name, const void* type,
                                      const void* sender) {
    if (!owner)
        return;
    m_state->removeIf([&](const Registration& r) {
        return r.owner == owner && r.type == type && (name.empty() || r.name == name) && (!sender || r.sender == sender);
    });
}

} // namespace base

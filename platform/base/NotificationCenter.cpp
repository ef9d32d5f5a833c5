#include "base/NotificationCenter.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "base/DispatchQueue.h"

namespace base {

namespace {

struct Registration {
    std::string name;
    const void* sender = nullptr;
    std::shared_ptr<DispatchQueue> queue;
    NotificationCenter::Block block;
    const void* owner = nullptr;
    std::atomic<bool> active{true};

    bool matches(const Notification& n) const {
        return (name.empty() || name == n.name) && (!sender || sender == n.sender);
    }
};

} // namespace

struct NotificationCenter::State {
    std::mutex mutex;
    std::vector<std::shared_ptr<Registration>> registrations;

    void add(const std::shared_ptr<Registration>& registration) {
        std::lock_guard lock(mutex);
        registrations.push_back(registration);
    }

    template <class Pred>
    void removeIf(Pred pred) {
        std::vector<std::shared_ptr<Registration>> removed; // blocks released outside the lock
        std::lock_guard lock(mutex);
        std::erase_if(registrations, [&](const std::shared_ptr<Registration>& r) {
            if (!pred(*r))
                return false;
            r->active = false;
            removed.push_back(r);
            return true;
        });
    }
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter; // used until the process ends
    return *center;
}

NotificationCenter::NotificationCenter() : m_state(std::make_shared<State>()) {}

NotificationCenter::~NotificationCenter() = default;

void NotificationCenter::post(const std::string& name, const void* sender, std::any object,
                              std::map<std::string, std::any> userInfo) {
    post(Notification{name, sender, std::move(object), std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Registration>> matching;
    {
        std::lock_guard lock(m_state->mutex);
        for (auto& registration : m_state->registrations) {
            if (registration->matches(notification))
                matching.push_back(registration);
        }
    }
    for (auto& registration : matching) {
        // Removed by an observer called earlier in this delivery.
        if (!registration->active)
            continue;
        if (registration->queue && !registration->queue->isCurrent()) {
            registration->queue->async([registration, notification] {
                if (registration->active)
                    registration->block(notification);
            });
        } else {
            registration->block(notification);
        }
    }
}

ObserverToken NotificationCenter::addObserver(std::string name, const void* sender, DispatchQueue* queue,
                                              Block block) {
    if (!block)
        return {};
    auto registration = std::make_shared<Registration>();
    registration->name = std::move(name);
    registration->sender = sender;
    registration->queue = queue ? queue->shared_from_this() : nullptr;
    registration->block = std::move(block);
    m_state->add(registration);
    std::weak_ptr<State> weakState = m_state;
    std::weak_ptr<Registration> weakRegistration = registration;
    return ObserverToken([weakState, weakRegistration] {
        auto registration = weakRegistration.lock();
        if (!registration)
            return;
        registration->active = false;
        if (auto state = weakState.lock())
            state->removeIf([&](const Registration& r) { return &r == registration.get(); });
    });
}

void NotificationCenter::addObserverForOwner(const void* owner, std::string name, const void* sender,
                                             DispatchQueue* queue, Block block) {
    if (!block)
        return;
    auto registration = std::make_shared<Registration>();
    registration->name = std::move(name);
    registration->sender = sender;
    registration->queue = queue ? queue->shared_from_this() : nullptr;
    registration->block = std::move(block);
    registration->owner = owner;
    m_state->add(registration);
}

void NotificationCenter::removeObserver(const void* owner) {
    if (!owner)
        return;
    m_state->removeIf([owner](const Registration& r) { return r.owner == owner; });
}

void NotificationCenter::removeObserver(const void* owner, const std::string& name, const void* sender) {
    if (!owner)
        return;
    m_state->removeIf([&](const Registration& r) {
        return r.owner == owner && (name.empty() || r.name == name) && (!sender || r.sender == sender);
    });
}

} // namespace base

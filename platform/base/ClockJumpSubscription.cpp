#include "base/ClockJumpSubscription.h"

#include <map>
#include <memory>

namespace base {

namespace {

// One listener on the current clock fans jumps out to all subscriptions and
// moves to the new clock when Clock::setCurrent replaces it (setCurrent
// notifies the listeners of the clock it replaces).
class JumpHub {
public:
    static JumpHub& shared() {
        static JumpHub* hub = new JumpHub; // never destroyed: used by threads that outlive statics
        return *hub;
    }

    int add(std::function<void()> wake) {
        auto entry = std::make_shared<Entry>();
        entry->wake = std::move(wake);
        int token;
        {
            std::lock_guard lock(m_mutex);
            token = m_nextToken++;
            m_entries.emplace(token, entry);
        }
        followCurrentClock();
        return token;
    }

    void remove(int token) {
        std::shared_ptr<Entry> entry;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_entries.find(token);
            if (it == m_entries.end())
                return;
            entry = it->second;
            m_entries.erase(it);
        }
        // Waits for a wake under way on another thread, so that the caller may
        // release what `wake` uses once this returns.
        std::lock_guard callLock(entry->callMutex);
        entry->removed = true;
    }

private:
    struct Entry {
        std::function<void()> wake;
        std::mutex callMutex;
        bool removed = false;
    };

    void followCurrentClock() {
        std::lock_guard lock(m_clockMutex);
        // Looks again after attaching: a clock installed meanwhile notified
        // only the clock it replaced.
        for (auto clock = Clock::currentShared(); clock != m_clock; clock = Clock::currentShared()) {
            if (m_clock)
                m_clock->removeJumpListener(m_listenerToken);
            m_clock = clock;
            m_listenerToken = m_clock->addJumpListener([this] { onJump(); });
        }
    }

    void onJump() {
        followCurrentClock();
        std::vector<std::shared_ptr<Entry>> entries;
        {
            std::lock_guard lock(m_mutex);
            for (auto& [token, entry] : m_entries)
                entries.push_back(entry);
        }
        for (auto& entry : entries) {
            std::lock_guard callLock(entry->callMutex);
            if (!entry->removed)
                entry->wake();
        }
    }

    std::mutex m_mutex;
    std::map<int, std::shared_ptr<Entry>> m_entries;
    int m_nextToken = 1;
    std::mutex m_clockMutex;
    std::shared_ptr<Clock> m_clock;
    int m_listenerToken = 0;
};

} // namespace

ClockJumpSubscription::ClockJumpSubscription(std::function<void()> wake)
    : m_token(JumpHub::shared().add(std::move(wake))) {}

ClockJumpSubscription::~ClockJumpSubscription() {
    JumpHub::shared().remove(m_token);
}

} // namespace base

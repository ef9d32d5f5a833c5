#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

namespace base {

// Ends the process with a message naming the type whose shared instance was
// asked for before the app's start-up set it: a wiring fault, not a state
// the app could recover from.
[[noreturn]] inline void fatalMissingSharedInstance(const char* typeName) {
    std::fprintf(stderr, "fatal: the shared %s was used before the start-up set it\n", typeName);
    std::fflush(stderr);
    std::abort();
}

// The one place that holds the shared instance of a type, for the entry
// points that must stay reachable by name. Only the composition root sets
// it; reading it unset is fatal. A replaced instance is released after the
// lock is let go, so its destructor may call back in.
template <class T>
class SharedInstance {
public:
    explicit SharedInstance(const char* typeName) : m_typeName(typeName) {}

    T& get() const {
        std::lock_guard lock(m_mutex);
        if (!m_instance) fatalMissingSharedInstance(m_typeName);
        return *m_instance;
    }
    std::shared_ptr<T> pointer() const {
        std::lock_guard lock(m_mutex);
        return m_instance;
    }
    void set(std::shared_ptr<T> instance) {
        std::shared_ptr<T> previous;
        std::lock_guard lock(m_mutex);
        previous = std::exchange(m_instance, std::move(instance));
    }
    bool isSet() const {
        std::lock_guard lock(m_mutex);
        return m_instance != nullptr;
    }

private:
    const char* m_typeName;
    mutable std::mutex m_mutex;
    std::shared_ptr<T> m_instance;
};

} // namespace base

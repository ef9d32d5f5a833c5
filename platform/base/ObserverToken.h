#pragma once

#include <functional>
#include <utility>

namespace base {

// The registration of an observer. Destroying the token (or calling reset())
// removes the observer; the token may outlive what it observes.
class [[nodiscard]] ObserverToken {
public:
    ObserverToken() = default;
    explicit ObserverToken(std::function<void()> remover) : m_remover(std::move(remover)) {}
    ObserverToken(ObserverToken&& other) noexcept : m_remover(std::exchange(other.m_remover, nullptr)) {}
    ObserverToken& operator=(ObserverToken&& other) noexcept {
        if (this != &other) {
            reset();
            m_remover = std::exchange(other.m_remover, nullptr);
        }
        return *this;
    }
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;
    ~ObserverToken() { reset(); }

    // Removes the observer now; afterwards it is not called again.
    void reset() {
        if (auto remover = std::exchange(m_remover, nullptr))
            remover();
    }
    bool isActive() const { return static_cast<bool>(m_remover); }
    explicit operator bool() const { return isActive(); }

private:
    std::function<void()> m_remover;
};

} // namespace base

#pragma once

#include <cstdint>
#include <memory>

#include "base/Clock.h"

namespace docstore {

// The hybrid logical clock that stamps every field write: 48 bits of wall
// clock milliseconds and a 16-bit counter, so stamps grow on one device even
// when its wall clock stands still or steps back, and follow what peers have
// written. A peer's stamp further ahead than kMaxDrift is not followed past
// that bound: one device with a wrong clock must not drag every other
// device's clock a year ahead (its own writes still carry their stamps, so
// every device agrees on who won).
class Hlc {
public:
    static constexpr std::int64_t kMaxDriftMilliseconds = 24LL * 3600 * 1000;

    explicit Hlc(std::shared_ptr<base::Clock> clock, std::uint64_t last = 0)
        : m_clock(std::move(clock)), m_last(last) {}

    // A stamp above every stamp seen so far.
    std::uint64_t tick() {
        std::uint64_t wall = std::uint64_t(std::max<std::int64_t>(nowMilliseconds(), 0)) << 16;
        m_last = wall > m_last ? wall : m_last + 1;
        return m_last;
    }
    // Follows a peer's stamp; answers whether it was clamped.
    bool observe(std::uint64_t remote) {
        std::uint64_t bound = (std::uint64_t(std::max<std::int64_t>(nowMilliseconds() + kMaxDriftMilliseconds, 0)) << 16) | 0xFFFF;
        bool clamped = remote > bound;
        if (clamped) remote = bound;
        if (remote > m_last) m_last = remote;
        return clamped;
    }
    std::uint64_t last() const { return m_last; }
    static std::int64_t millisecondsOf(std::uint64_t stamp) { return std::int64_t(stamp >> 16); }

private:
    std::int64_t nowMilliseconds() const {
        return std::int64_t(m_clock->now().timeIntervalSince1970() * 1000.0);
    }

    std::shared_ptr<base::Clock> m_clock;
    std::uint64_t m_last;
};

} // namespace docstore

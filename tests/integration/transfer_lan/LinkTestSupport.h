#pragma once

#include <functional>
#include <string>

#include "base/RunLoop.h"

namespace corvane::linktest {

// A generous bound for waits on loopback: the tests wait for a condition,
// never for time to pass.
inline constexpr base::Duration kWait{30};

inline bool waitFor(const std::function<bool()>& condition) {
    return base::RunLoop::main().runUntil(condition, kWait);
}

inline std::string eot() { return std::string(1, '\x04'); }

} // namespace corvane::linktest

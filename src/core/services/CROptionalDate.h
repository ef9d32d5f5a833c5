#pragma once

#include <optional>

#include "base/Date.h"

namespace corvane {

// Orders dates that may be absent, as the synchronisers compare a server's
// modification date with the local one: an absent date is earlier than
// every present one, and two absent dates are equal.
inline bool optionalDateIsLess(const std::optional<base::Date>& a, const std::optional<base::Date>& b) {
    if (!b) {
        return false;
    }
    return !a || *a < *b;
}

inline bool optionalDateIsGreater(const std::optional<base::Date>& a, const std::optional<base::Date>& b) {
    return optionalDateIsLess(b, a);
}

} // namespace corvane

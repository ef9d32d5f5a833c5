#pragma once

#include <optional>

namespace corvane {

// How chapters and the text inside them are laid out.
enum class QuirebookScrollDirection : int {
    vertical = 0,
    horizontal = 1,
    horizontalWithVerticalContent = 2,
    // As a stored reader choice: the direction the configuration sets.
    defaultVertical = 3,
};

inline std::optional<QuirebookScrollDirection> quirebookScrollDirectionFromRawValue(long long raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<QuirebookScrollDirection>(raw);
}

} // namespace corvane

#pragma once

namespace ui {

// Insets from the four edges (content insets, margins, pinned children).
struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    bool operator==(const EdgeInsets&) const = default;
};

} // namespace ui

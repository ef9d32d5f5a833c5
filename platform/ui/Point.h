#pragma once

namespace ui {

// A position in points, x to the right and y downwards.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

} // namespace ui

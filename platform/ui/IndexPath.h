#pragma once

#include <compare>
#include <string>

namespace ui {

// A row (or item) in a section.
struct IndexPath {
    int section = 0;
    int row = 0;
    int item() const { return row; }
    static IndexPath forItem(int item, int section) { return {section, item}; }
    auto operator<=>(const IndexPath&) const = default;
    std::string description() const { return "[" + std::to_string(section) + ", " + std::to_string(row) + "]"; }
};

} // namespace ui

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pdf {

// A rectangle in points. Which corner is the origin is said where it is used.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

struct PageInfo {
    Rect mediaBox;     // in the page's own space, before rotation
    int rotation = 0;  // 0, 90, 180 or 270, clockwise, as shown
    // Size as shown, rotation applied.
    double displayWidth() const { return rotation % 180 == 0 ? mediaBox.width : mediaBox.height; }
    double displayHeight() const { return rotation % 180 == 0 ? mediaBox.height : mediaBox.width; }
};

struct OutlineItem {
    std::string title;
    std::optional<int> pageIndex; // none when the entry points to no page of this file
    std::vector<OutlineItem> children;
};

struct SearchHit {
    int pageIndex = 0;
    Rect rect; // in points, origin top left of the page as shown
};

// A drawn page: 8-bit RGBA, rows of width * 4 bytes, top row first.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

struct Color {
    double red = 1;
    double green = 1;
    double blue = 0;
    bool operator==(const Color&) const = default;
};

// An annotation stored in the file. Rectangles are in the page's own space
// (points, origin bottom left of the media box, before rotation).
struct Annotation {
    enum class Kind { Text, Highlight };
    Kind kind = Kind::Text;
    int pageIndex = 0;
    Rect rect;
    std::string contents;
    std::string author;
    Color color;
};

struct Bookmark {
    int pageIndex = 0;
    std::string title;
    bool operator==(const Bookmark&) const = default;
};

} // namespace pdf

#pragma once

#include <string>

namespace ui {

class View;
class Window;

// Writes a window's tree as JSON for a front end to draw and for tests to
// compare: views in tree order with path ids ("0.2.1"), type, frame, texts,
// control state (secure text as bullets), table sections and rows (read from
// the data source), bars, and the controllers whose views they are, presented
// screens and alerts included. The same tree always gives the same text.
class TreeSerializer {
public:
    static std::string serializeWindow(Window& window, int indent = -1);
    // The key window, or "null" when there is none.
    static std::string serializeKeyWindow(int indent = -1);
};

} // namespace ui

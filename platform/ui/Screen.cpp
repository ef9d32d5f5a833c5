#include "ui/Screen.h"

#include <algorithm>
#include <cmath>

namespace ui {

Screen& Screen::main() {
    static Screen screen;
    return screen;
}

void Screen::setBrightness(double brightness) {
    m_brightness = std::isnan(brightness) ? 0 : std::clamp(brightness, 0.0, 1.0);
}

} // namespace ui

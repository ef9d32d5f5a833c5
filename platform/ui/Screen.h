#pragma once

#include "ui/Rect.h"

namespace ui {

// The device's display. Tests and the front end set its size to choose a form factor.
class Screen {
public:
    static Screen& main();

    Rect bounds() const { return m_bounds; }
    void setBounds(Rect bounds) { m_bounds = bounds; }
    Rect nativeBounds() const {
        return Rect(0, 0, m_bounds.width() * m_scale, m_bounds.height() * m_scale);
    }
    double scale() const { return m_scale; }
    void setScale(double scale) { m_scale = scale; }
    // 0...1; values outside are clamped.
    double brightness() const { return m_brightness; }
    void setBrightness(double brightness);

private:
    Rect m_bounds{0, 0, 1180, 820};
    double m_scale = 2;
    double m_brightness = 0.5;
};

} // namespace ui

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
    // 0...1; values outside are clamped. A page draws at full brightness
    // until the app dims it.
    double brightness() const { return m_brightness; }
    void setBrightness(double brightness);
    // With software dimming on, the pages darken what they draw to the
    // brightness (they have no backlight of their own to turn down).
    bool wantsSoftwareDimming() const { return m_softwareDimming; }
    void setWantsSoftwareDimming(bool on) { m_softwareDimming = on; }

private:
    Rect m_bounds{0, 0, 1180, 820};
    double m_scale = 2;
    double m_brightness = 1.0;
    bool m_softwareDimming = false;
};

} // namespace ui

#pragma once

#include <algorithm>
#include <cmath>

#include "ui/Control.h"

namespace ui {

// A value between a minimum and a maximum. Setting in code clamps and sends
// nothing; `slide` (a drag) clamps and sends ValueChanged.
class Slider : public Control {
public:
    using Control::Control;
    const char* typeName() const override { return "Slider"; }
    double value() const { return m_value; }
    void setValue(double value, bool animated = false) { m_value = clampValue(value); setNeedsDisplay(); }
    double minimumValue() const { return m_min; }
    void setMinimumValue(double v) {
        m_min = v;
        if (m_max < m_min) m_max = m_min;
        m_value = clampValue(m_value);
        setNeedsDisplay();
    }
    double maximumValue() const { return m_max; }
    void setMaximumValue(double v) {
        m_max = v;
        if (m_min > m_max) m_min = m_max;
        m_value = clampValue(m_value);
        setNeedsDisplay();
    }
    bool isContinuous() const { return m_continuous; }
    void setContinuous(bool continuous) { m_continuous = continuous; }
    // Rotation in radians (vertical sliders are rotated ones).
    double rotation() const { return m_rotation; }
    void setRotation(double radians) { m_rotation = radians; }
    void slide(double value) {
        m_value = clampValue(value);
        setNeedsDisplay();
        sendActionsForControlEvents(ControlEvent::ValueChanged);
    }

private:
    double clampValue(double v) const { return std::isnan(v) ? m_min : std::clamp(v, m_min, m_max); }
    double m_value = 0, m_min = 0, m_max = 1;
    bool m_continuous = true;
    double m_rotation = 0;
};

} // namespace ui

/*
 * Holds an on/off state that starts off, plus an optional tint for the on state. Both ways of
 * changing the state ask for a redraw.
 */
#pragma once

#include <optional>

#include "ui/Control.h"

namespace ui {

// On/off. Setting in code sends nothing; `toggle` (a tap) sends ValueChanged.
class Switch : public Control {
public:
    using Control::Control;
    const char* typeName() const override { return "Switch"; }
    bool isOn() const { return m_on; }
    void setOn(bool on, bool animated = false) { m_on = on; setNeedsDisplay(); }
    void toggle() {
        // Flipped before the event is sent, so a handler that reads isOn gets the new state.
        m_on = !m_on;
        setNeedsDisplay();
        sendActionsForControlEvents(ControlEvent::ValueChanged);
    }
    const std::optional<Color>& onTintColor() const { return m_onTint; }
    void setOnTintColor(std::optional<Color> color) { m_onTint = std::move(color); }

private:
    bool m_on = false;
    std::optional<Color> m_onTint;
};

} // namespace ui

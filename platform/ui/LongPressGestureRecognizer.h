#pragma once

#include "ui/GestureRecognizer.h"

namespace ui {

class LongPressGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    const char* typeName() const override { return "LongPressGestureRecognizer"; }
    double minimumPressDuration() const { return m_duration; }
    void setMinimumPressDuration(double seconds) { m_duration = seconds; }
    // How far, in points, the fingers may move before the press fails.
    double allowableMovement() const { return m_movement; }
    void setAllowableMovement(double points) { m_movement = points; }

private:
    double m_duration = 0.5;
    double m_movement = 10;
};

} // namespace ui

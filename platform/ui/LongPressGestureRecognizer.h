#pragma once

#include "ui/GestureRecognizer.h"

namespace ui {

class LongPressGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    const char* typeName() const override { return "LongPressGestureRecognizer"; }
    double minimumPressDuration() const { return m_duration; }
    void setMinimumPressDuration(double seconds) { m_duration = seconds; }

private:
    double m_duration = 0.5;
};

} // namespace ui

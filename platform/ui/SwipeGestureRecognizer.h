/*
 * Adds one settable direction, right by default, to the base gesture recognizer.
 */
#pragma once

#include "ui/GestureRecognizer.h"

namespace ui {

// The values are separate bits: 1, 2, 4 and 8.
enum class SwipeDirection { Right = 1, Left = 2, Up = 4, Down = 8 };

class SwipeGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    const char* typeName() const override { return "SwipeGestureRecognizer"; }
    SwipeDirection direction() const { return m_direction; }
    void setDirection(SwipeDirection direction) { m_direction = direction; }

private:
    SwipeDirection m_direction = SwipeDirection::Right;
};

} // namespace ui

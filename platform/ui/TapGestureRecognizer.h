/*
 * Adds to the base recognizer, whose constructors it inherits, just a stored number of taps, which
 * starts at one.
 */
#pragma once

#include "ui/GestureRecognizer.h"

namespace ui {

class TapGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    const char* typeName() const override { return "TapGestureRecognizer"; }
    int numberOfTapsRequired() const { return m_taps; }
    void setNumberOfTapsRequired(int taps) { m_taps = taps; }

private:
    int m_taps = 1;
};

} // namespace ui

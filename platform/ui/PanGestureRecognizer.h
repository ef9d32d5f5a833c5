#pragma once

#include "ui/GestureRecognizer.h"

namespace ui {

// A continuous drag; the driver reports translation and velocity with each update.
class PanGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    const char* typeName() const override { return "PanGestureRecognizer"; }
    Point translation() const { return m_translation; }
    void setTranslation(Point translation) { m_translation = translation; }
    Point velocity() const { return m_velocity; }
    void setVelocity(Point velocity) { m_velocity = velocity; }

private:
    Point m_translation;
    Point m_velocity;
};

} // namespace ui

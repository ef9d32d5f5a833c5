/*
 * Records a reported gesture state and location, then runs the handler synchronously.
 */
#include "ui/GestureRecognizer.h"

#include "ui/MainThread.h"

namespace ui {

bool GestureRecognizer::update(GestureState state, Point location) {
    checkMainThread("GestureRecognizer::update");
    if (!m_enabled || !m_view) return false;
    m_state = state;
    m_location = location;
    if (m_handler) m_handler(*this);
    // Reset only after the handler has run, so that it can still read the final state.
    if (state == GestureState::Ended || state == GestureState::Cancelled || state == GestureState::Failed)
        m_state = GestureState::Possible;
    return true;
}

bool GestureRecognizer::recognize(Point location) { return update(GestureState::Ended, location); }

} // namespace ui

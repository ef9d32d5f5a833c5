#pragma once

#include <functional>
#include <memory>

#include "ui/Point.h"

namespace ui {

class View;

enum class GestureState { Possible, Began, Changed, Ended, Cancelled, Failed };

// A recogniser attached to a view. Nothing tracks touches here: the test driver
// or a front end reports a recognised gesture with `recognize` (discrete
// gestures) or `update` (continuous ones), and the handler runs.
class GestureRecognizer {
public:
    using Handler = std::function<void(GestureRecognizer&)>;

    explicit GestureRecognizer(Handler handler = {}) : m_handler(std::move(handler)) {}
    virtual ~GestureRecognizer() = default;
    virtual const char* typeName() const = 0;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool cancelsTouchesInView() const { return m_cancelsTouches; }
    void setCancelsTouchesInView(bool cancels) { m_cancelsTouches = cancels; }
    GestureState state() const { return m_state; }
    View* view() const { return m_view; }
    Point location() const { return m_location; }
    int numberOfTouchesRequired() const { return m_touches; }
    void setNumberOfTouchesRequired(int touches) { m_touches = touches; }

    // Reports a state change at `location` and calls the handler when enabled.
    // Returns false when the recogniser is disabled or not attached.
    bool update(GestureState state, Point location = {});
    // A discrete gesture: Ended, then back to Possible.
    bool recognize(Point location = {});

private:
    friend class View;
    Handler m_handler;
    View* m_view = nullptr;
    GestureState m_state = GestureState::Possible;
    Point m_location;
    bool m_enabled = true;
    bool m_cancelsTouches = true;
    int m_touches = 1;
};

} // namespace ui

#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ui/View.h"

namespace ui {

enum class ControlEvent : uint32_t {
    TouchUpInside = 1u << 0,
    ValueChanged = 1u << 1,
    EditingDidBegin = 1u << 2,
    EditingChanged = 1u << 3,
    EditingDidEnd = 1u << 4,
    EditingDidEndOnExit = 1u << 5,
    PrimaryActionTriggered = 1u << 6,
    TouchDown = 1u << 7,
};
inline ControlEvent operator|(ControlEvent a, ControlEvent b) { return ControlEvent(uint32_t(a) | uint32_t(b)); }
inline bool hasEvent(ControlEvent set, ControlEvent e) { return (uint32_t(set) & uint32_t(e)) != 0; }

enum class ControlState : uint32_t { Normal = 0, Highlighted = 1, Disabled = 2, Selected = 4 };

// A view that sends actions for events. Target-action becomes a handler per
// event; a handler that outlives its screen captures the screen weakly.
class Control : public View {
public:
    using Handler = std::function<void(Control&)>;

    using View::View;
    const char* typeName() const override { return "Control"; }

    bool isEnabled() const { return m_enabled; }
    virtual void setEnabled(bool enabled) { m_enabled = enabled; setNeedsDisplay(); }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected) { m_selected = selected; setNeedsDisplay(); }
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted) { m_highlighted = highlighted; }
    ControlState state() const;

    // Returns a token for removeAction.
    int addAction(ControlEvent events, Handler handler);
    void removeAction(int token);
    void removeAllActions() { m_actions.clear(); }
    bool hasActions(ControlEvent event) const;
    // Runs the handlers registered for any of `events`, in order of adding.
    void sendActionsForControlEvents(ControlEvent events);

private:
    struct Entry {
        int token;
        ControlEvent events;
        Handler handler;
    };
    std::vector<Entry> m_actions;
    int m_nextToken = 1;
    bool m_enabled = true;
    bool m_selected = false;
    bool m_highlighted = false;
};

} // namespace ui

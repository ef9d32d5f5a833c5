/*
 * Keeps a control's event handlers and runs them when events are sent, and combines its flags into
 * one state value. Handlers are stored in order of adding and found again by token.
 */
#include "ui/Control.h"

#include <algorithm>

#include "ui/MainThread.h"

namespace ui {

ControlState Control::state() const {
    // The flags are separate bits, so highlighted and disabled together give 3.
    uint32_t s = 0;
    if (m_highlighted) s |= uint32_t(ControlState::Highlighted);
    if (!m_enabled) s |= uint32_t(ControlState::Disabled);
    if (m_selected) s |= uint32_t(ControlState::Selected);
    return ControlState(s);
}

int Control::addAction(ControlEvent events, Handler handler) {
    // Tokens count up and are not reused, so an old token cannot remove a newer handler.
    int token = m_nextToken++;
    m_actions.push_back({token, events, std::move(handler)});
    return token;
}

void Control::removeAction(int token) {
    m_actions.erase(std::remove_if(m_actions.begin(), m_actions.end(), [&](auto& e) { return e.token == token; }),
                    m_actions.end());
}

bool Control::hasActions(ControlEvent event) const {
    return std::any_of(m_actions.begin(), m_actions.end(), [&](auto& e) { return hasEvent(e.events, event); });
}

void Control::sendActionsForControlEvents(ControlEvent events) {
    checkMainThread("Control::sendActionsForControlEvents");
    // Keeps the control alive if a handler drops the last other reference to it. The control must
    // be owned by a shared_ptr.
    auto self = shared_from_this();
    auto actions = m_actions; // a handler may add or remove handlers
    for (auto& e : actions)
        if (hasEvent(e.events, events) && e.handler) e.handler(*this);
}

} // namespace ui

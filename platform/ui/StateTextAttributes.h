#pragma once

#include <map>
#include <optional>

#include "ui/Control.h"
#include "ui/TextAttributes.h"

namespace ui {

// Title attributes set per control state. A state without its own attributes
// draws with those of the normal state, as controls do for unset states.
class StateTextAttributes {
public:
    std::optional<TextAttributes> forState(ControlState state) const {
        if (auto it = m_byState.find(state); it != m_byState.end()) return it->second;
        if (auto it = m_byState.find(ControlState::Normal); it != m_byState.end()) return it->second;
        return std::nullopt;
    }
    // None removes the state's own attributes.
    void set(std::optional<TextAttributes> attributes, ControlState state) {
        if (attributes) m_byState[state] = std::move(*attributes);
        else m_byState.erase(state);
    }
    bool empty() const { return m_byState.empty(); }
    const std::map<ControlState, TextAttributes>& all() const { return m_byState; }

private:
    std::map<ControlState, TextAttributes> m_byState;
};

} // namespace ui

#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/Result.h"

namespace ui {
class View;
}

namespace ui::frontend {

// What a user does in the sidebar of a tab bar controller: "sidebarTab"
// (select {id}), "sidebarMove" (move {id} to index {to}), "sidebarHide"
// ({id}, {hidden}) and "sidebarAction" (run action {index} of group {id}).
// False when `type` is none of them (the caller goes on with its own events).
bool handleSidebarEvent(const std::string& type, const nlohmann::ordered_json& message, View& view,
                        base::Result<void>& result);

} // namespace ui::frontend

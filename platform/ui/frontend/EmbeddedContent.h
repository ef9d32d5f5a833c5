#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/Result.h"

namespace ui {
class View;
}

namespace ui::frontend {

// The page's side of views that show content of their own (web frames and
// PDF documents): what the app has queued for them and what the page reports
// back. Only the front end's sources include this.

// Takes the messages queued for the frames among `shown`, as
// [{"vid":..,"data":..}, ...]; an empty array when none wait.
nlohmann::ordered_json takeFrameMessages(const std::unordered_map<std::uint64_t, std::weak_ptr<View>>& shown);

// Handles "frameMessage", "frameNavigated" and "pdf" events for `view`;
// false when `type` is none of them (the caller goes on with its own events).
bool handleEmbeddedEvent(const std::string& type, const nlohmann::ordered_json& message, View& view,
                         base::Result<void>& result);

} // namespace ui::frontend

#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/Result.h"

namespace ui {
class View;
}

namespace ui::frontend {

// The page's "file" event: a file the user chose in a file input, as
// {"type":"file","vid":..,"name":"..","data":"<base64>"}. False when `type`
// is another event (the caller goes on with its own).
bool handleFileEvent(const std::string& type, const nlohmann::ordered_json& message, View& view,
                     base::Result<void>& result);

} // namespace ui::frontend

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

class PageUploads;
// The page's "fileUploaded" event: a file the page sent over HTTP (PageUploads),
// as {"type":"fileUploaded","vid":..,"name":"..","upload":"<id>"}, handed to the
// view's upload handler; a file the view refuses is removed.
base::Result<void> handleUploadedFileEvent(const nlohmann::ordered_json& message, View& view, PageUploads* uploads);

} // namespace ui::frontend

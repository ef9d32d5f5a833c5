#pragma once

#include <optional>
#include <string>

namespace net {

// The preferred MIME type of a file-name extension (without the dot; case does
// not matter): the system's mime.types when present, else a built-in table.
std::optional<std::string> mimeTypeForExtension(const std::string& extension);

} // namespace net

#pragma once

#include <optional>
#include <string>

namespace base {

// One "name=value" of a URL query; an item written without "=" has no value.
struct URLQueryItem {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const URLQueryItem&) const = default;
};

} // namespace base

#pragma once

// Only for the web layer's own sources: keeps nlohmann-json out of its
// public headers.

#include <optional>
#include <string_view>

#include "base/JSON.h"
#include "base/Value.h"

namespace web::internal {

using Json = nlohmann::json;

inline constexpr std::size_t kMaxJsonDepth = 128;

// None for malformed text or text nested deeper than kMaxJsonDepth.
std::optional<Json> parseJson(std::string_view text);
base::Value valueFromJson(const Json& json);

} // namespace web::internal

namespace web::internal {

// The member `key` of an object, or a null value when `json` is no object or
// lacks it: messages from outside are read without asserting their shape.
const Json& member(const Json& json, std::string_view key);

} // namespace web::internal

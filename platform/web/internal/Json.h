#pragma once

// Only for the web layer's own sources: keeps nlohmann-json out of its
// public headers.

#include <cstdint>
#include <limits>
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

namespace web::internal {

// `value` as a whole number within [min, max], or none: numbers from the
// browser are read range-checked, because a field that should hold an int
// may hold 1e300 or 2^63, whose cast to int is undefined. A float is taken
// when it is whole (3.0), as some writers print large integers that way.
std::optional<std::int64_t> integerValue(const Json& value,
                                         std::int64_t min = std::numeric_limits<std::int64_t>::min(),
                                         std::int64_t max = std::numeric_limits<std::int64_t>::max());

// The member `key` of an object as an int or a 64-bit integer, or none when
// it is absent, no whole number, or out of range.
std::optional<int> intMember(const Json& json, std::string_view key);
std::optional<std::int64_t> int64Member(const Json& json, std::string_view key);

} // namespace web::internal

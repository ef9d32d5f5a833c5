/*
 * Turns the browser's JSON text into values the web layer can read without trusting their shape.
 * parseJson bounds the nesting, member looks up a key without failing on a wrong type, and
 * integerValue range-checks numbers for intMember and int64Member. valueFromJson copies a whole
 * tree into the app's own value type.
 */
#include "web/internal/Json.h"

#include <cmath>

namespace web::internal {

std::optional<Json> parseJson(std::string_view text) {
    return base::parseJSON(text, kMaxJsonDepth);
}

// Recurses once per level, so its stack use follows the nesting; text read through parseJson is
// bounded by kMaxJsonDepth, a tree built otherwise is not.
base::Value valueFromJson(const Json& json) {
    switch (json.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return {};
    case Json::value_t::boolean:
        return json.get<bool>();
    case Json::value_t::number_integer:
        return json.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
        auto u = json.get<std::uint64_t>();
        // An unsigned number past INT64_MAX becomes a double and may lose its low digits, instead
        // of wrapping to a negative integer.
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
        return static_cast<double>(u);
    }
    case Json::value_t::number_float:
        return json.get<double>();
    case Json::value_t::string:
        return json.get<std::string>();
    case Json::value_t::array: {
        base::ValueArray array;
        array.reserve(json.size());
        for (const auto& item : json) array.push_back(valueFromJson(item));
        return array;
    }
    case Json::value_t::object: {
        base::ValueDictionary dictionary;
        for (auto it = json.begin(); it != json.end(); ++it) dictionary.emplace(it.key(), valueFromJson(it.value()));
        return dictionary;
    }
    case Json::value_t::binary:
        return {};
    }
    return {};
}

} // namespace web::internal

namespace web::internal {

// The reference points into `json` or at the shared null, so it must not outlive `json`. Since a
// miss gives null and null is no object, lookups can be chained without checks between them.
const Json& member(const Json& json, std::string_view key) {
    // Never destroyed: the browser's replies are read on threads that may outlive the statics.
    static const Json& null = *new Json;
    if (!json.is_object()) return null;
    auto it = json.find(key);
    return it == json.end() ? null : *it;
}

} // namespace web::internal

namespace web::internal {

std::optional<std::int64_t> integerValue(const Json& value, std::int64_t min, std::int64_t max) {
    std::int64_t number = 0;
    switch (value.type()) {
    case Json::value_t::number_integer:
        number = value.get<std::int64_t>();
        break;
    case Json::value_t::number_unsigned: {
        auto u = value.get<std::uint64_t>();
        // Tested before the cast, which would turn 2^63 into a negative number that could pass the
        // range check below.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        number = static_cast<std::int64_t>(u);
        break;
    }
    case Json::value_t::number_float: {
        double d = value.get<double>();
        // 2^63 is the first double past int64's range; -2^63 is still in it.
        constexpr double kLimit = 9223372036854775808.0;
        if (!std::isfinite(d) || std::trunc(d) != d || d < -kLimit || d >= kLimit) return std::nullopt;
        number = static_cast<std::int64_t>(d);
        break;
    }
    default:
        return std::nullopt;
    }
    if (number < min || number > max) return std::nullopt;
    return number;
}

// With the int limits passed in, 2147483648 gives none instead of a narrowed value.
std::optional<int> intMember(const Json& json, std::string_view key) {
    auto number = integerValue(member(json, key), std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    if (!number) return std::nullopt;
    return static_cast<int>(*number);
}

std::optional<std::int64_t> int64Member(const Json& json, std::string_view key) {
    return integerValue(member(json, key));
}

} // namespace web::internal

#include "web/internal/Json.h"

namespace web::internal {

std::optional<Json> parseJson(std::string_view text) {
    return base::parseJSON(text, kMaxJsonDepth);
}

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

const Json& member(const Json& json, std::string_view key) {
    static const Json null;
    if (!json.is_object()) return null;
    auto it = json.find(key);
    return it == json.end() ? null : *it;
}

} // namespace web::internal

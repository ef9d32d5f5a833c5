#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/Date.h"
#include "base/Value.h"
#include "core/services/CRDateFormatter.h"

namespace corvane::record {

// Reads of one key of a second-generation server record. A key that is
// missing, null or of a kind that cannot stand for the value reads as none,
// so a record with a damaged field clears that field instead of storing
// something the server never meant.

inline const base::Value* field(const base::ValueDictionary& record, std::string_view key) {
    auto it = record.find(key);
    if (it == record.end() || it->second.isNull()) return nullptr;
    return &it->second;
}

inline std::optional<std::string> text(const base::ValueDictionary& record, std::string_view key) {
    const base::Value* value = field(record, key);
    if (!value || value->isArray() || value->isDictionary() || value->isData()) return std::nullopt;
    return value->stringValue();
}

inline std::optional<bool> flag(const base::ValueDictionary& record, std::string_view key) {
    const base::Value* value = field(record, key);
    if (!value || !(value->isBool() || value->isNumber() || value->isString())) return std::nullopt;
    return value->boolValue();
}

inline std::optional<std::int64_t> integer(const base::ValueDictionary& record, std::string_view key) {
    const base::Value* value = field(record, key);
    if (!value || !(value->isNumber() || value->isString() || value->isBool())) return std::nullopt;
    return value->integerValue();
}

inline std::optional<std::int32_t> integer32(const base::ValueDictionary& record, std::string_view key) {
    auto value = integer(record, key);
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

inline bool has(const base::ValueDictionary& record, std::string_view key) { return field(record, key) != nullptr; }

// A date of the second-generation back end's format; none when absent or unreadable.
inline std::optional<base::Date> date(const base::ValueDictionary& record, std::string_view key) {
    const base::Value* value = field(record, key);
    if (!value) return std::nullopt;
    if (auto stored = value->asDate()) return stored;
    const std::string* text = value->asString();
    if (!text) return std::nullopt;
    return CRDateFormatter::synchronizer20DateFormatterCreateDateFromString(*text);
}

} // namespace corvane::record

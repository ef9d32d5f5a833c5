/*
 * Reads untrusted-size metadata text into JSON and picks typed values out of it without throwing
 * on a missing key or a wrong type. Callers parse the object first and then ask for single keys.
 */
#include "briefings/model/BriefingJSON.h"

#include "core/services/CRDateFormatter.h"

namespace corvane::briefingjson {

namespace {
constexpr std::size_t kMaxDepth = 32;
constexpr std::size_t kMaxBytes = 4u * 1024u * 1024u;
} // namespace

std::optional<nlohmann::json> parseObject(std::string_view text) {
    // The size is tested before parsing, so a text above 4,194,304 bytes costs no parsing work.
    if (text.size() > kMaxBytes) return std::nullopt;
    auto value = base::parseJSON(text, kMaxDepth);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

std::optional<std::string> text(const nlohmann::json& object, const char* key, bool& present) {
    auto it = object.find(key);
    // Set on every path, so a caller can tell an absent key from one holding null or a number,
    // although both give no text.
    present = it != object.end();
    if (!present || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<base::Date> date(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return CRDateFormatter::synchronizer20DateFormatterCreateDateFromString(it->get<std::string>());
}

} // namespace corvane::briefingjson

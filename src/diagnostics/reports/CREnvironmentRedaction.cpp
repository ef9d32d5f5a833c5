/*
 * Parses the text, replaces values in the parsed tree and prints the tree again, so the layout of
 * the input is not kept. A member with a matching name loses its whole value, nested records
 * included.
 */
#include "diagnostics/reports/CREnvironmentRedaction.h"

#include <nlohmann/json.hpp>

#include "base/JSON.h"

namespace corvane {

namespace {

// The environment of a tenant is a few levels of records.
constexpr std::size_t kMaxDepth = 64;

void redact(nlohmann::json& value) {
    if (value.is_object()) {
        for (auto& [name, member] : value.items()) {
            if (looksSecret(name)) member = "<redacted>";
            else redact(member);
        }
    } else if (value.is_array()) {
        for (auto& item : value) redact(item);
    }
}

} // namespace

bool looksSecret(const std::string& name) {
    std::string folded;
    // Separators go and ASCII capitals are lowered before the search, so "API_Key" becomes
    // "apikey". Words match anywhere: "tokenCount" is redacted too.
    for (char c : name) {
        if (c == '_' || c == '-' || c == ' ' || c == '.') continue;
        folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    for (const char* word : {"password", "passwd", "secret", "token", "credential", "apikey", "privatekey",
                             "sharedkey", "authorization"}) {
        if (folded.find(word) != std::string::npos) return true;
    }
    return false;
}

std::optional<std::string> redactedEnvironmentJSON(const std::string& json) {
    auto parsed = base::parseJSON(json, kMaxDepth);
    if (!parsed) return std::nullopt;
    redact(*parsed);
    // Invalid UTF-8 is replaced here, where the library's default would throw.
    return parsed->dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace corvane

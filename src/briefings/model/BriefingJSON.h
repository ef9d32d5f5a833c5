#pragma once

// Reading of the second-generation metadata objects. Included only by the
// model's own sources: it brings in the JSON library.

#include <optional>
#include <string>
#include <string_view>

#include "base/Date.h"
#include "base/JSON.h"

namespace corvane::briefingjson {

// A JSON object of bounded size and nesting; none for anything else.
std::optional<nlohmann::json> parseObject(std::string_view text);
// The text value of a key: none when absent; `cleared` true when it is there
// but null or no text.
std::optional<std::string> text(const nlohmann::json& object, const char* key, bool& present);
// A date text of the key, parsed as the server writes it; none for null,
// absent or unparsable values.
std::optional<base::Date> date(const nlohmann::json& object, const char* key);

} // namespace corvane::briefingjson

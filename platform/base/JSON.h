#pragma once

// For the sources that read JSON only: it brings in the JSON library, which
// no widely included header should.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// GCC 12 reports a moved-from json inside std::variant as maybe uninitialised
// (a known false positive of its inliner); the library's own lines only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <nlohmann/json.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace base {

// Why JSON text was refused.
struct JSONRefusal {
    enum class Kind { NotJSON, TooDeep };
    Kind kind = Kind::NotJSON;
    // The parser's own words for text that is not JSON; empty when too deep.
    std::string message;
};

// The value of JSON text from outside, or none when the text is not JSON or
// nests arrays and objects more than `maxDepth` levels deep (the outermost is
// level 1). Whatever later works on the value (copies, comparisons, dump(),
// conversions) recurses, so the limit keeps it within a fixed stack; the text
// is read once, and a refused text builds nothing past the point of refusal.
// Every reader of outside JSON goes through here, which also keeps the
// parser's code in one object rather than in each source that reads JSON.
std::optional<nlohmann::json> parseJSON(std::string_view text, std::size_t maxDepth, JSONRefusal* refusal = nullptr);
// The same for a value whose objects keep their members in the text's order.
std::optional<nlohmann::ordered_json> parseOrderedJSON(std::string_view text, std::size_t maxDepth,
                                                       JSONRefusal* refusal = nullptr);

} // namespace base

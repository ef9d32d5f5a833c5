// fuzz-deps: platform_web
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "web/ScriptCall.h"
#include "web/internal/Json.h"

// A page's script message (and every browser message) is JSON from outside:
// it must parse within its nesting limit, and the value it gives must come
// back out of the script-call builder as JSON that parses to the same value.
namespace {

// Numbers beyond double's range read as infinity and are written as null.
bool hasNonFinite(const base::Value& value) {
    if (auto real = value.asReal(); value.isReal() && real && !std::isfinite(*real)) return true;
    if (auto array = value.asArray())
        for (const auto& item : *array)
            if (hasNonFinite(item)) return true;
    if (auto dictionary = value.asDictionary())
        for (const auto& [key, item] : *dictionary)
            if (hasNonFinite(item)) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto json = web::internal::parseJson(text);
    if (!json) return 0;
    base::Value value = web::internal::valueFromJson(*json);
    std::string literal = web::ScriptCall::literal(value);
    if (literal.find("</") != std::string::npos) std::abort();
    auto again = web::internal::parseJson(literal);
    if (!again) std::abort();
    if (!hasNonFinite(value) && !(web::internal::valueFromJson(*again) == value)) std::abort();
    return 0;
}

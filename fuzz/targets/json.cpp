// JSON text from outside, read with a nesting limit. It may not crash or run
// away; what it accepts must read back to the same text through the library's
// own writer (as text: a number too large for a double is written as null).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/JSON.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr std::size_t kMaxDepth = 32;
    base::JSONRefusal why;
    auto value = base::parseJSON(text, kMaxDepth, &why);
    auto ordered = base::parseOrderedJSON(text, kMaxDepth);
    if (value.has_value() != ordered.has_value()) std::abort();
    if (!value) return 0;
    auto again = base::parseJSON(value->dump(), kMaxDepth);
    if (!again || again->dump() != value->dump()) std::abort();
    return 0;
}

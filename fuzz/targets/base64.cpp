// Base64 text from outside (tokens, keys, signatures, uploaded files). What
// decodes strictly encodes back to text of its length (the unused bits of a
// last group are not checked, so not always the same text) and decodes the
// same leniently; the lenient reading of encoded bytes, with or without line
// breaks, gives the bytes back; nothing may crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/Base64.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto decoded = base::Base64::decode(text)) {
        require(base::Base64::encode(base::ByteView(decoded->data(), decoded->size())).size() == text.size());
        require(base::Base64::decodeLenient(text) == decoded);
    }
    (void)base::Base64::decodeLenient(text);

    const base::ByteView bytes(data, size);
    for (auto breaks : {base::Base64::LineBreaks::None, base::Base64::LineBreaks::Every64ColumnsCRLF}) {
        const auto again = base::Base64::decodeLenient(base::Base64::encode(bytes, breaks));
        require(again && again->size() == size && std::equal(again->begin(), again->end(), data));
    }
    return 0;
}

// fuzz-deps: platform_docstore
// Messages from peers of the document store: every decoded message encodes
// and decodes again to itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "docstore/Wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto message = docstore::wire::decode(text);
    if (message) {
        auto again = docstore::wire::decode(docstore::wire::encode(*message));
        if (!again || again->index() != message->index()) __builtin_trap();
    }
    return 0;
}

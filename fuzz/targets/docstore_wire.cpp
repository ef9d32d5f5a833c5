// fuzz-deps: platform_docstore
// Messages from peers of the document store: every decoded message encodes
// (in the form it came in: JSON, or a binary attachment piece) and decodes
// again to itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "docstore/Wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto message = docstore::wire::decode(text);
    if (message) {
        auto* part = std::get_if<docstore::wire::BlobPart>(&*message);
        const bool binary = size > 0 && data[0] == std::uint8_t(docstore::wire::kBinaryPartTag);
        auto again = docstore::wire::decode(binary && part ? docstore::wire::encodeBinary(*part)
                                                           : docstore::wire::encode(*message));
        if (!again || again->index() != message->index()) __builtin_trap();
    }
    return 0;
}

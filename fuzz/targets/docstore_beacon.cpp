// fuzz-deps: platform_docstore
// Beacons heard on the local network: every decoded beacon encodes to the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "docstore/Discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto beacon = docstore::Beacon::decode(bytes);
    if (beacon && beacon->encode() != bytes) __builtin_trap();
    return 0;
}

// fuzz-sources: platform/net/NearbyWire.cpp
// fuzz-headers: platform_net
// What a nearby peer sends: a discovery beacon, or a session's byte stream
// cut into frames and their payloads. Nothing may crash, no frame may exceed
// its cap, and what decodes encodes back to the same bytes.
#include <cstddef>
#include <cstdint>

#include "net/NearbyWire.h"

using namespace net::nearby;

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

constexpr std::size_t kBulk = 4096;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const base::ByteView bytes(data, size);
    if (auto beacon = decodeBeacon(bytes)) require(encodeBeacon(beacon.value()) == base::Data(bytes.begin(), bytes.end()));

    // The stream in uneven pieces, as the socket may hand it over.
    FrameReader reader(kBulk);
    for (std::size_t at = 0, step = 1; at < size; at += step, step = step * 2 + 1) {
        const std::size_t n = std::min(step, size - at);
        if (!reader.feed(bytes.subspan(at, n))) break;
    }
    while (auto frame = reader.next()) {
        require(frame->payload.size() <= kBulk);
        const base::ByteView payload(frame->payload);
        if (auto hello = decodeHello(payload)) require(encodeHello(hello.value()) == frame->payload);
        if (auto header = decodeResourceHeader(payload, 1u << 20)) {
            require(isValidResourceName(header.value().name) && header.value().size <= (1u << 20));
            require(encodeResourceHeader(header.value()) == frame->payload);
        }
        if (auto id = decodeResourceId(payload)) require(encodeResourceId(id.value()) == frame->payload);
        if (auto chunk = decodeResourceChunk(payload)) require(chunk.value().bytes.size() + 4 == payload.size());
    }
    return 0;
}

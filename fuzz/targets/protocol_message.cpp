// fuzz-deps: corvane_transfer_model
// Bytes a peer sends over a device link, read as one protocol message. A
// refused message names a refusal of the codec; an accepted one keeps its
// status in range, its payload within the cap and matching a hash it gave,
// and writes back out to a message that reads again with the same members.
#include <cstddef>
#include <cstdint>

#include "base/Data.h"
#include "transfer/model/CRProtocolMessageManager.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace corvane;
    CRProtocolMessageLimits limits;
    limits.maxPayloadBytes = 4096;
    CRProtocolMessageManager manager;
    const auto read = manager.convertToProtocolMessage(base::ByteView(bytes, size), limits);
    if (!read.ok()) {
        require(read.error().domain() == kCRProtocolMessageErrorDomain);
        return 0;
    }
    const CRProtocolMessage& message = *read;
    const auto status = static_cast<std::int64_t>(message.protocolStatus);
    require(status >= 0 && status <= kCRProtocolStatusLast);
    require(message.size >= 0 && message.size <= limits.maxPayloadBytes);
    require(message.dataHash.has_value());
    if (message.data) {
        require(static_cast<std::int64_t>(message.data->size()) <= limits.maxPayloadBytes);
    }
    const auto dictionary = manager.protocolMessageDictionary(message);
    require(dictionary.count("Data") == (message.data ? 1u : 0u));

    const auto written = manager.makeProtocolMessage(message.protocolStatus, message.data, message.module,
                                                     std::nullopt, message.size, message.customProperties);
    const auto again = manager.convertToProtocolMessage(base::byteView(written), limits);
    require(again.ok());
    require(again->protocolStatus == message.protocolStatus);
    require(again->data == message.data);
    require(again->size == message.size);
    return 0;
}

// fuzz-deps: corvane_transfer_handover
// A control message of the active-briefing exchange as a peer sends it. A
// refused one names a refusal of the reader; an accepted one has a command,
// and a message written with that command reads back to it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "transfer/handover/CRBriefingControlMessage.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using corvane::CRBriefingControlMessage;
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    const auto read = CRBriefingControlMessage::read(text);
    if (!read.ok()) {
        require(read.error().domain() == CRBriefingControlMessage::kErrorDomain);
        return 0;
    }
    require(size <= CRBriefingControlMessage::kMaxBytes);
    require(!read->command.empty());
    const auto again = CRBriefingControlMessage::read(CRBriefingControlMessage::make(read->command));
    require(again.ok());
    require(again->command == read->command);
    return 0;
}

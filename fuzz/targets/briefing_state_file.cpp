// fuzz-deps: corvane_transfer_handover
// The state file of a briefing package a nearby peer sent, which decides the
// state the briefing takes. A refused one is a refusal; an accepted one
// always names a state (perhaps empty), and its text is what decides.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "transfer/handover/CRBriefingTransferHandler.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using corvane::CRBriefingTransferHandler;
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    const auto read = CRBriefingTransferHandler::propertiesOfStateFile(text);
    if (!read.ok()) {
        require(read.error().code() == CRBriefingTransferHandler::kRefusedCode);
        return 0;
    }
    require(size <= CRBriefingTransferHandler::kMaxStateFileBytes);
    require(read->count("BriefingStatus") == 1);
    return 0;
}

#include "briefings/model/BriefingState.h"

#include <array>

namespace corvane {

namespace {

// In the order of the enum: the text of a state is its index.
constexpr std::array<const char*, 8> kTexts = {"0", "1", "2", "3", "4", "5", "6", "7"};

} // namespace

BriefingState briefingStateFromText(const std::optional<std::string>& text) {
    if (!text) return BriefingState::Unknown;
    for (std::size_t i = 0; i < kTexts.size(); ++i)
        if (*text == kTexts[i]) return static_cast<BriefingState>(i);
    return BriefingState::Unknown;
}

const char* briefingStateText(BriefingState state) {
    const auto i = static_cast<std::size_t>(state);
    return i < kTexts.size() ? kTexts[i] : "";
}

} // namespace corvane

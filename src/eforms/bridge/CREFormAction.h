#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

// How the eForm editor's session ends.
enum class CREFormAction : std::uint64_t {
    Save = 0,
    Send = 1,
    Cancel = 2,
    Copy = 3,
    Search = 4,
};

// The page's words for the first three: "save", "send", "cancel"; none for any other.
inline std::optional<CREFormAction> eFormActionFromPageText(std::string_view text) {
    if (text == "save") return CREFormAction::Save;
    if (text == "send") return CREFormAction::Send;
    if (text == "cancel") return CREFormAction::Cancel;
    return std::nullopt;
}

} // namespace corvane

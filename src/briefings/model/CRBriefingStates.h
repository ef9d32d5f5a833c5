#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "briefings/model/BriefingState.h"
#include "briefings/model/CRBriefingUtilities.h"

namespace corvane {

class Briefing;

// How the briefing states are grouped, titled and coloured in lists and
// badges.
class CRBriefingStates {
public:
    // Active, ActiveCopy, FailoverCopy -> 0; Informational, Ready -> 1
    // (recent); Finalized -> 2; ClosedCopy -> 3; Archived -> 4; Unknown 0.
    static std::int32_t sortOrderForState(BriefingState state);
    // The list-section title of a sort order ("0" to "4"); `recentTitle` is
    // the setting that names the recent group when it is not empty. An
    // unknown order has an empty title.
    static std::string titleForSortOrder(const std::string& sortOrder, const std::string& recentTitle);
};

// A colour of a state: a theme colour by name, or a fixed one.
struct CRBriefingStateColor {
    std::optional<std::string> themeColorName;
    std::optional<std::uint32_t> rgba; // 0xRRGGBBAA
    bool operator==(const CRBriefingStateColor&) const = default;
};


} // namespace corvane

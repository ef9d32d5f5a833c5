/*
 * Turns a briefing's state into what lists and badges show: a sort group with its section title, a
 * badge title, a title colour and an icon colour. The group functions work on the bare state, or
 * on its order number as text. The three badge functions take the whole briefing and first test
 * whether it is stored without records, which overrides the state with the error title or colour.
 * After that a switch over the state decides.
 */
#include "briefings/model/CRBriefingStates.h"

#include "base/Localization.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"

namespace corvane {

namespace {

// True when a local URL is set but there is no ArincEFF object; the badge functions then ignore
// the state.
bool storedWithoutRecords(const Briefing& briefing) {
    return briefing.localURL_().has_value() && briefing.arincEFF() == nullptr;
}

CRBriefingStateColor theme(const char* name) {
    return {std::string(name), std::nullopt};
}

constexpr std::uint32_t kFinalizedColor = 0xFCC200FF; // 252, 194, 0, opaque

} // namespace

// Unknown shares 0 with the active states, so titleForSortOrder puts it under "Active Briefing".
// The return after the switch covers a value outside the enumerators.
std::int32_t CRBriefingStates::sortOrderForState(BriefingState state) {
    switch (state) {
    case BriefingState::Informational:
    case BriefingState::Ready: return 1;
    case BriefingState::Finalized: return 2;
    case BriefingState::ClosedCopy: return 3;
    case BriefingState::Archived: return 4;
    case BriefingState::Active:
    case BriefingState::ActiveCopy:
    case BriefingState::FailoverCopy:
    case BriefingState::Unknown: return 0;
    }
    return 0;
}

// The whole text must match: "1" finds the recent group, "01" gives an empty title.
std::string CRBriefingStates::titleForSortOrder(const std::string& sortOrder, const std::string& recentTitle) {
    if (sortOrder == "1") return recentTitle.empty() ? base::localized("Recent Briefings") : recentTitle;
    if (sortOrder == "0") return base::localized("Active Briefing");
    if (sortOrder == "2") return base::localized("Finalized Briefings");
    if (sortOrder == "3") return base::localized("Closed copies");
    if (sortOrder == "4") return base::localized("Archived Briefings");
    return {};
}

std::string CRBriefingUtilities::stateTitleForBriefing(const Briefing& briefing, const std::string& failoverCopyTitle) {
    if (storedWithoutRecords(briefing)) return base::localized("error");
    auto* description = briefing.briefingDescription();
    // Only the briefing that its description holds as current gets a state title. The colour
    // functions have no such test, so another one can have a colour and an empty title.
    if (!description || description->currentBriefing() != &briefing) return "";
    switch (briefing.state()) {
    case BriefingState::Ready: return base::localized("ready");
    case BriefingState::Active:
    case BriefingState::ActiveCopy: return base::localized("active");
    case BriefingState::Informational: return base::localized("info");
    case BriefingState::FailoverCopy:
        return failoverCopyTitle.empty() ? base::localized("failover copy") : failoverCopyTitle;
    case BriefingState::Finalized: return base::localized("finalized");
    case BriefingState::Archived: return base::localized("archived");
    case BriefingState::ClosedCopy:
    case BriefingState::Unknown: return "";
    }
    return "";
}

std::optional<CRBriefingStateColor> CRBriefingUtilities::stateTitleColorForBriefing(const Briefing& briefing) {
    if (storedWithoutRecords(briefing)) return theme("errorColor");
    switch (briefing.state()) {
    case BriefingState::Ready: return theme("readyColor");
    case BriefingState::Active:
    case BriefingState::ActiveCopy:
    case BriefingState::FailoverCopy: return theme("activeColor");
    case BriefingState::Informational:
    case BriefingState::ClosedCopy:
    case BriefingState::Archived: return theme("textColor");
    // The fixed colour leaves the theme name empty and sets rgba, the reverse of what theme()
    // returns.
    case BriefingState::Finalized: return CRBriefingStateColor{std::nullopt, kFinalizedColor};
    case BriefingState::Unknown: return std::nullopt;
    }
    return std::nullopt;
}

// Ready, FailoverCopy and Finalized take the text colour here but not in the title switch, so a
// change to one switch must be weighed against the other.
std::optional<CRBriefingStateColor> CRBriefingUtilities::stateIconColorForBriefing(const Briefing& briefing) {
    if (storedWithoutRecords(briefing)) return theme("errorColor");
    switch (briefing.state()) {
    case BriefingState::Active:
    case BriefingState::ActiveCopy: return theme("activeColor");
    case BriefingState::Informational:
    case BriefingState::Ready:
    case BriefingState::FailoverCopy:
    case BriefingState::Finalized:
    case BriefingState::ClosedCopy:
    case BriefingState::Archived: return theme("textColor");
    case BriefingState::Unknown: return std::nullopt;
    }
    return std::nullopt;
}

} // namespace corvane

#include "briefings/model/CRBriefingStates.h"

#include "base/Localization.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"

namespace corvane {

namespace {

bool storedWithoutRecords(const Briefing& briefing) {
    return briefing.localURL_().has_value() && briefing.arincEFF() == nullptr;
}

CRBriefingStateColor theme(const char* name) {
    return {std::string(name), std::nullopt};
}

constexpr std::uint32_t kFinalizedColor = 0xFCC200FF; // 252, 194, 0, opaque

} // namespace

std::int32_t CRBriefingStates::sortOrderForState(const std::string& state) {
    if (state == "0" || state == "1") return 1;
    if (state == "5") return 2;
    if (state == "6") return 3;
    if (state == "7") return 4;
    return 0;
}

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
    if (!description || description->currentBriefing() != &briefing) return "";
    const std::string state = briefing.state().value_or("");
    if (state == "1") return base::localized("ready");
    if (state == "2" || state == "3") return base::localized("active");
    if (state == "0") return base::localized("info");
    if (state == "4") return failoverCopyTitle.empty() ? base::localized("failover copy") : failoverCopyTitle;
    if (state == "5") return base::localized("finalized");
    if (state == "7") return base::localized("archived");
    return "";
}

std::optional<CRBriefingStateColor> CRBriefingUtilities::stateTitleColorForBriefing(const Briefing& briefing) {
    if (storedWithoutRecords(briefing)) return theme("errorColor");
    const std::string state = briefing.state().value_or("");
    if (state == "1") return theme("readyColor");
    if (state == "2" || state == "3" || state == "4") return theme("activeColor");
    if (state == "0" || state == "6" || state == "7") return theme("textColor");
    if (state == "5") return CRBriefingStateColor{std::nullopt, kFinalizedColor};
    return std::nullopt;
}

std::optional<CRBriefingStateColor> CRBriefingUtilities::stateIconColorForBriefing(const Briefing& briefing) {
    if (storedWithoutRecords(briefing)) return theme("errorColor");
    const std::string state = briefing.state().value_or("");
    if (state == "2" || state == "3") return theme("activeColor");
    if (state == "0" || state == "1" || state == "4" || state == "5" || state == "6" || state == "7")
        return theme("textColor");
    return std::nullopt;
}

} // namespace corvane

#include "briefings/model/BriefingDescription.h"

#include "briefings/model/Briefing.h"

namespace corvane {

void BriefingDescription::assignCurrentBriefing(Briefing* briefing) {
    Briefing* current = currentBriefing();
    if (current == briefing) {
        return;
    }
    if (current && briefing) {
        briefing->setState(current->state());
        current->setState(std::string(Briefing::kStateArchived));
    }
    setCurrentBriefing(briefing);
}

} // namespace corvane

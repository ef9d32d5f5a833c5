#pragma once

#include <vector>

#include "documents/screens/CRSortController.h"
#include "store/SortDescriptor.h"

namespace corvane {

// How the briefing list sorts inside its groups: by the current version's
// display name, flight id or scheduled time of departure, kept in the
// settings under "briefingSortState"; by departure, ascending, when nothing
// is stored. The columns are read on the descriptions the list shows.
class CRBriefingSortController : public CRSortController {
public:
    static constexpr const char* kStateKey = "briefingSortState";
    static constexpr const char* kDisplayName = "currentBriefing.displayName";
    static constexpr const char* kFlightID = "currentBriefing.flightID";
    static constexpr const char* kDeparture = "currentBriefing.scheduledTimeOfDeparture";

    explicit CRBriefingSortController(CRPreferences& preferences);

    CRSortState defaultSortState() const override;
    std::string keyForPersistingSortState() const override { return kStateKey; }

    // The list's order: its group first, then the chosen column (dates
    // compared as they are, texts without regard to case). A stored column
    // the list does not offer sorts by the default one.
    std::vector<store::SortDescriptor> fetchSortDescriptors() const;
};

} // namespace corvane

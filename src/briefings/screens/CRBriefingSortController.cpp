/*
 * Offers the briefing list three sort columns and turns the persisted choice into the descriptors
 * for its fetch. The constructor registers the key paths, and fetchSortDescriptors checks the
 * stored column against that same set before using it.
 */
#include "briefings/screens/CRBriefingSortController.h"

#include "base/AsciiCase.h"
#include "base/Localization.h"

namespace corvane {

CRBriefingSortController::CRBriefingSortController(CRPreferences& preferences) : CRSortController(preferences) {
    // Key paths and titles pair up by position, so both lists must keep the same order and length.
    setSortColums({kDisplayName, kFlightID, kDeparture},
                  {base::localized("Display Name"), base::localized("Flight ID"), base::localized("STD")});
    init();
    setTitle(base::localized("Sort Briefings by"));
}

CRSortState CRBriefingSortController::defaultSortState() const {
    CRSortState state;
    state.setSortColumn(kDeparture);
    state.setSortOrder(CRSortState::kAscending);
    return state;
}

std::vector<store::SortDescriptor> CRBriefingSortController::fetchSortDescriptors() const {
    std::string column = sortState().sortColumn();
    // A key path from the settings goes into the fetch only when it is one
    // the list offers.
    if (indexForSortColumn(column) == kNotFound) column = kDeparture;
    // Lower-cased, kDeparture contains this word and is compared as Plain; the display name and
    // flight id do not and get CaseInsensitive.
    const bool dates = base::asciiLowercase(column).find("scheduledtimeofdeparture") != std::string::npos;
    return {store::SortDescriptor("sortOrder", true),
            store::SortDescriptor(column, sortState().ascending(),
                                  dates ? store::SortDescriptor::Comparison::Plain
                                        : store::SortDescriptor::Comparison::CaseInsensitive)};
}

} // namespace corvane

/*
 * Turns an eReport's state string into permissions, follow-up states and list titles. The
 * permission and transition methods each pass the states they accept to is(), while positions and
 * headers go through indexOfState. The transition methods only return the next state, so the
 * caller has to store it in the report.
 */
#include "eforms/model/EReportState.h"

#include "base/AsciiCase.h"
#include "base/Localization.h"
#include "eforms/model/EReport.h"

namespace corvane {

namespace {

constexpr const char* kDefinition = EReport::kStateDefinition;
constexpr const char* kSaved = EReport::kStateSaved;
constexpr const char* kSubmitted = EReport::kStateSubmitted;
constexpr const char* kSent = EReport::kStateSent;
constexpr const char* kReceived = EReport::kStateReceived;
constexpr const char* kTrashed = EReport::kStateTrashed;

} // namespace

EReportState EReportState::stateWithEReport(const EReport& report) {
    // A report without a state becomes the empty string, which matches none of the six states, so
    // every permission is false.
    return EReportState(report.state().value_or(""));
}

const std::vector<std::string>& EReportState::orderedStates() {
    // The order is shared with the header table in sectionHeaderTitle, so both must change
    // together.
    static const std::vector<std::string> states = {kDefinition, kSaved, kSubmitted, kSent, kReceived, kTrashed};
    return states;
}

bool EReportState::eReportStateListContainsState(const std::vector<std::string>& list, std::string_view state) {
    for (const auto& s : list)
        if (base::asciiEqualsIgnoringCase(s, state)) return true;
    return false;
}

std::size_t EReportState::indexOfState(std::string_view state) {
    const auto& states = orderedStates();
    for (std::size_t i = 0; i < states.size(); ++i)
        if (states[i] == state) return i;
    return kNotFound;
}

// at() throws std::out_of_range for a bad index, kNotFound included, so test the result of
// indexOfState first.
const std::string& EReportState::stateAtIndex(std::size_t index) { return orderedStates().at(index); }

bool EReportState::is(std::initializer_list<const char*> states) const {
    for (const char* s : states)
        if (base::asciiEqualsIgnoringCase(m_state, s)) return true;
    return false;
}

bool EReportState::isTemplate() const { return is({kDefinition}); }
bool EReportState::canSelect() const { return is({kDefinition, kSaved, kSubmitted, kSent, kReceived}); }
bool EReportState::canDelete() const { return is({kSaved, kSubmitted, kSent, kReceived}); }
bool EReportState::canSave() const { return is({kDefinition, kSaved}); }
bool EReportState::canSend() const { return is({kDefinition, kSaved}); }
// Submitted and sent forms can still be selected and deleted, but canSave and canSend refuse them.
bool EReportState::isReadOnly() const { return is({kSubmitted, kSent}); }
bool EReportState::isTrash() const { return is({kTrashed}); }

std::optional<std::string> EReportState::stateFromSave() const {
    // The three transitions share these starting states. From "0 definition", saving leads to "1
    // saved", sending to "2 submitted" and removing to "5 trashed"; submitted, sent and trashed
    // reports give none.
    if (is({kDefinition, kSaved, kReceived})) return std::string(kSaved);
    return std::nullopt;
}

std::optional<std::string> EReportState::stateFromSend() const {
    if (is({kDefinition, kSaved, kReceived})) return std::string(kSubmitted);
    return std::nullopt;
}

std::optional<std::string> EReportState::stateFromRemove() const {
    if (is({kDefinition, kSaved, kReceived})) return std::string(kTrashed);
    return std::nullopt;
}

std::string EReportState::sectionHeaderTitle(std::string_view state) const {
    // Indexed by state position: "2 submitted" is at 2 and gives "eForm Outbox". A state added to
    // orderedStates needs an entry here, or the index would run past the array.
    static const char* const kHeaders[] = {"eForm Templates", "eForm Drafts",  "eForm Outbox",
                                           "eForm Archive",   "eForm Inbox",   "eForm Trash"};
    const auto index = indexOfState(state);
    if (index == kNotFound) return std::string();
    return base::localized(kHeaders[index]);
}

std::optional<std::string> EReportState::sectionFooterTitle() const {
    // Trashed and unknown states stop here, so the second text is for saved, submitted, sent and
    // received forms.
    if (!canSelect()) return std::nullopt;
    return base::localized(isTemplate() ? "Tap to fill out and submit a new eForm" : "Tap to view eForm");
}

} // namespace corvane

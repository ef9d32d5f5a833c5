#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class EReport;

// What the user may do with an eReport in one state, where its actions lead
// and under which title the lists group it. The permission and transition
// tests compare the state ignoring letter case; the list position and the
// section header match it exactly. A string outside the six states allows
// nothing and leads nowhere.
class EReportState {
public:
    static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

    explicit EReportState(std::string state) : m_state(std::move(state)) {}
    static EReportState stateWithEReport(const EReport& report);
    static EReportState stateWithEReportState(std::string state) { return EReportState(std::move(state)); }

    // The six state strings in their fixed order ("0 definition" .. "5 trashed").
    static const std::vector<std::string>& orderedStates();
    static bool eReportStateListContainsState(const std::vector<std::string>& list, std::string_view state);
    // The state's position (exact match), kNotFound for any other text.
    static std::size_t indexOfState(std::string_view state);
    // The state at `index`; the caller keeps it within 0..5.
    static const std::string& stateAtIndex(std::size_t index);

    const std::string& eReportState() const { return m_state; }

    bool isTemplate() const;
    bool canSelect() const;
    bool canDelete() const;
    bool canSave() const;
    bool canSend() const;
    bool isReadOnly() const;
    bool isTrash() const;

    std::optional<std::string> stateFromSave() const;
    std::optional<std::string> stateFromSend() const;
    std::optional<std::string> stateFromRemove() const;

    // The localised header of `state` (not of this object); empty for a
    // text outside the six.
    std::string sectionHeaderTitle(std::string_view state) const;
    // The localised footer of this state; none where the form cannot be opened.
    std::optional<std::string> sectionFooterTitle() const;

private:
    bool is(std::initializer_list<const char*> states) const;
    std::string m_state;
};

} // namespace corvane

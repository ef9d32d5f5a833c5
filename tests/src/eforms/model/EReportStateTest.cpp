#include <gtest/gtest.h>

#include <algorithm>

#include <optional>
#include <string>
#include <vector>

#include "eforms/model/EReportState.h"

using corvane::EReportState;

namespace {

// One row per state string: the permissions (template, select, delete,
// save, send, read-only, trash), the three transitions and the footer.
struct StateRow {
    std::string state;
    std::string permissions; // "TSDWNRX" letters present for yes, "-" for no
    std::optional<std::string> save, send, remove, footer;
};

std::string permissionsOf(const EReportState& s) {
    std::string out;
    out += s.isTemplate() ? 'T' : '-';
    out += s.canSelect() ? 'S' : '-';
    out += s.canDelete() ? 'D' : '-';
    out += s.canSave() ? 'W' : '-';
    out += s.canSend() ? 'N' : '-';
    out += s.isReadOnly() ? 'R' : '-';
    out += s.isTrash() ? 'X' : '-';
    return out;
}

const std::string kNew = "Tap to fill out and submit a new eForm";
const std::string kView = "Tap to view eForm";

} // namespace

TEST(EReportState, PermissionsTransitionsAndFootersByState) {
    const std::vector<StateRow> table = {
        {"0 definition", "TS-WN--", "1 saved", "2 submitted", "5 trashed", kNew},
        {"1 saved", "-SDWN--", "1 saved", "2 submitted", "5 trashed", kView},
        {"2 submitted", "-SD--R-", std::nullopt, std::nullopt, std::nullopt, kView},
        {"3 sent", "-SD--R-", std::nullopt, std::nullopt, std::nullopt, kView},
        // Opened and deleted, never saved nor sent from a list, and editable.
        {"4 received", "-SD----", "1 saved", "2 submitted", "5 trashed", kView},
        {"5 trashed", "------X", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        // Letter case aside, a state answers as itself.
        {"1 SAVED", "-SDWN--", "1 saved", "2 submitted", "5 trashed", kView},
        {"0 Definition", "TS-WN--", "1 saved", "2 submitted", "5 trashed", kNew},
        // Anything else allows nothing.
        {"6 archived", "-------", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"", "-------", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"1 saved ", "-------", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& row : table) {
        SCOPED_TRACE("state '" + row.state + "'");
        auto s = EReportState::stateWithEReportState(row.state);
        EXPECT_EQ(permissionsOf(s), row.permissions);
        EXPECT_EQ(s.stateFromSave(), row.save);
        EXPECT_EQ(s.stateFromSend(), row.send);
        EXPECT_EQ(s.stateFromRemove(), row.remove);
        EXPECT_EQ(s.sectionFooterTitle(), row.footer);
    }
}

TEST(EReportState, OrderIndexAndHeadersMatchExactly) {
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"0 definition", "eForm Templates"}, {"1 saved", "eForm Drafts"}, {"2 submitted", "eForm Outbox"},
        {"3 sent", "eForm Archive"},         {"4 received", "eForm Inbox"}, {"5 trashed", "eForm Trash"}};
    const auto any = EReportState::stateWithEReportState("nothing");
    for (std::size_t i = 0; i < headers.size(); ++i) {
        EXPECT_EQ(EReportState::stateAtIndex(i), headers[i].first);
        EXPECT_EQ(EReportState::indexOfState(headers[i].first), i);
        // The header is the given state's, whatever the object's own.
        EXPECT_EQ(any.sectionHeaderTitle(headers[i].first), headers[i].second);
    }
    // The digit in front makes text order the state order the lists sort by.
    auto sorted = EReportState::orderedStates();
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, EReportState::orderedStates());
    for (const char* other : {"1 SAVED", "saved", "", "6 archived"}) {
        EXPECT_EQ(EReportState::indexOfState(other), EReportState::kNotFound) << other;
        EXPECT_EQ(any.sectionHeaderTitle(other), "") << other;
    }
    EXPECT_TRUE(EReportState::eReportStateListContainsState({"2 submitted", "3 sent"}, "3 SENT"));
    EXPECT_FALSE(EReportState::eReportStateListContainsState({"2 submitted", "3 sent"}, "1 saved"));
    EXPECT_FALSE(EReportState::eReportStateListContainsState({}, "1 saved"));
}

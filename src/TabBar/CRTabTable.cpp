/*
 * Holds the fixed rows of the module tabs and finds them by tag, tab id, module key or kind. Each
 * lookup scans in table order and hands out a pointer or reference into one static vector, so
 * results need no freeing and can be kept.
 */
#include "TabBar/CRTabTable.h"

namespace corvane {

// Built on the first call, which C++ guarantees to happen once even with several threads.
const std::vector<CRTabTableRow>& CRTabTable::rows() {
    // The crew memo stands seventh but keeps tag 10: the tags are the tab
    // numbers the rest of the app finds tabs by.
    static const std::vector<CRTabTableRow> table{
        {1, "home", "moduleHome", "Home", "corvane_icon_home_30px_09pt", 0},
        {2, "briefing", "moduleBriefing", "Briefings", "corvane_icon_briefing_30px_09pt", 1},
        {3, "documentation", "moduleDocumentation", "Documentation", "corvane_icon_documentation_30px_09pt", 2},
        {4, "eForms", "moduleEReporting", "eForms", "corvane_icon_eforms_breit_30px_09pt", 3},
        {5, "applications", "moduleApplications", "VIR UduDudaz", "corvane_icon_apps_30px_09pt", 4},
        {6, "notices", "moduleNotices", "Notices", "corvane_icon_notices_30px_09pt", 5},
        {10, "memo", "moduleMemo", "Crew memo", "corvane_icon_crewmemo_30px_09pt", 6},
        {7, "confirmation", "moduleConfirmation", "Confirmation", "corvane_icon_readandsign_30px_09pt", 7},
        {8, "transfer", "moduleTransfer", "Transfer Area", "corvane_icon_transfer_30px_09pt", 8},
        {9, "webInterface", "moduleWebInterface", "Web-Interface", "corvane_icon_weblinks_30px_09pt", 9},
    };
    return table;
}

// Null for a tag without a row, which includes the actions tab's 11.
const CRTabTableRow* CRTabTable::rowForTag(std::int64_t tag) {
    for (const auto& row : rows())
        if (row.tag == tag) return &row;
    return nullptr;
}

const CRTabTableRow* CRTabTable::rowForTabId(const std::string& tabId) {
    for (const auto& row : rows())
        if (tabId == row.tabId) return &row;
    return nullptr;
}

const CRTabTableRow* CRTabTable::rowForModuleName(const std::string& moduleName) {
    for (const auto& row : rows())
        if (moduleName == row.moduleName) return &row;
    return nullptr;
}

// Kind is not the tag: kind 6 is the memo, tag 6 is notices. A kind of 12 matches no row and gets
// the last one.
const CRTabTableRow& CRTabTable::rowForKind(std::uint8_t kind) {
    for (const auto& row : rows())
        if (row.kind == kind) return row;
    return rows().back();
}

} // namespace corvane

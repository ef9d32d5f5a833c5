#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// One module tab of the main window: its tag (the tab number), identifier,
// module key, title (also the strings-table key), icon and kind (which root
// screen it shows).
struct CRTabTableRow {
    std::int64_t tag;
    const char* tabId;
    const char* moduleName;
    const char* title;
    const char* imageName;
    std::uint8_t kind;
};

// The fixed table of the ten module tabs, in tab order; the tab number of
// the actions tab, which has no module.
class CRTabTable {
public:
    static constexpr std::int64_t kActionsTabNumber = 11;

    static const std::vector<CRTabTableRow>& rows();
    static const CRTabTableRow* rowForTag(std::int64_t tag);
    static const CRTabTableRow* rowForTabId(const std::string& tabId);
    static const CRTabTableRow* rowForModuleName(const std::string& moduleName);
    // Kinds above the last one are the web interface.
    static const CRTabTableRow& rowForKind(std::uint8_t kind);
};

} // namespace corvane

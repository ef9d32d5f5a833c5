/*
 * Holds the sort state of the weblink list in members and mirrors it to the settings. The
 * constructor loads the stored dictionary once; from then on the members decide, and a new sort
 * column or order writes the whole state back. The preferences are held by reference and must
 * outlive the controller.
 */
#include "weblinks/screens/WebLinksSortController.h"

#include "app/ui/CRMenuItem.h"
#include "base/Localization.h"
#include "base/Value.h"
#include "core/services/CRPreferences.h"

namespace corvane {

WebLinksSortController::WebLinksSortController(CRPreferences& preferences)
    : m_preferences(preferences), m_title(base::localized("Sort Weblinks by")), m_names{base::localized("Name")} {
    readState();
}

std::vector<std::shared_ptr<CRMenuItem>> WebLinksSortController::sortColumnsAsMenuItems() const {
    return {CRMenuItem::menuItemWithItemIdTitleItemObjectImage(kNameColumn, m_names[0], {}, {})};
}

std::int64_t WebLinksSortController::indexForSortColumn(const std::string& column) const {
    return column == kNameColumn ? 0 : -1;
}

void WebLinksSortController::setSortColumn(std::string column) {
    m_sortColumn = std::move(column);
    writeState();
}

void WebLinksSortController::setSortOrder(std::uint64_t order) {
    // Anything but 1 becomes 2, so 0 or 7 is stored as 2 and ascending() stays a plain test for 1.
    m_sortOrder = order == 1 ? 1 : 2;
    writeState();
}

void WebLinksSortController::readState() {
    auto stored = m_preferences.objectForKey(kStateKey);
    const auto* dictionary = stored ? stored->asDictionary() : nullptr;
    if (!dictionary) return;
    // Read into copies: a state with one field of the wrong type is dropped whole.
    std::string column = kNameColumn, view;
    std::uint64_t order = 1;
    for (const auto& [key, value] : *dictionary) {
        if (key == "sortOrder") {
            auto number = value.asInteger();
            if (!number) return;
            order = *number == 2 ? 2 : 1;
        } else if (key == "sortColumn" || key == "viewColumn") {
            const auto* text = value.asString();
            if (!text) return;
            (key == "sortColumn" ? column : view) = *text;
        } else {
            // An unknown key also means another form: one extra entry drops the whole state and
            // the defaults stay.
            return;
        }
    }
    m_sortColumn = column;
    m_viewColumn = view;
    m_sortOrder = order;
}

void WebLinksSortController::writeState() const {
    base::ValueDictionary archived;
    archived["sortOrder"] = base::Value(static_cast<std::int64_t>(m_sortOrder));
    archived["sortColumn"] = base::Value(m_sortColumn);
    // The key is left out while no view column is set; readState then leaves it empty.
    if (!m_viewColumn.empty()) archived["viewColumn"] = base::Value(m_viewColumn);
    m_preferences.setObjectForKey(base::Value(std::move(archived)), kStateKey);
}

} // namespace corvane

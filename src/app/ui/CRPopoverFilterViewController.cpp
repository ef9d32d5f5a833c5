/*
 * Fills the inherited menu with the view modes that the settings list for one filter type.
 * initMenuItems() empties the list, reads the matching setting and turns each usable number into
 * an entry, which the base class then shows as a row. The preferences are held by reference, so
 * they must outlive the controller.
 */
#include "app/ui/CRPopoverFilterViewController.h"

#include "base/Localization.h"
#include "core/services/CRPreferences.h"

namespace corvane {

CRPopoverFilterViewController::CRPopoverFilterViewController(std::uint64_t filterType, const CRPreferences& preferences,
                                                             std::function<std::string(std::uint64_t)> titleForViewMode,
                                                             std::shared_ptr<CRThemeManager> themeManager)
    : CRPopoverMenuViewController(std::move(themeManager)), m_filterType(filterType), m_preferences(preferences),
      m_title(std::move(titleForViewMode)) {}

void CRPopoverFilterViewController::initMenuItems() {
    CRPopoverMenuViewController::initMenuItems();
    // A filter type other than these two leaves the menu empty.
    if (m_filterType == kConfirmationViewFilter) appendViewModes("confirmation");
    else if (m_filterType == kDocumentationViewFilter) appendViewModes("documentation");
}

void CRPopoverFilterViewController::appendViewModes(const char* what) {
    auto modes = std::string(what) == "confirmation" ? m_preferences.confirmationViewFilter()
                                                     : m_preferences.documentationViewFilter();
    if (!modes) return;
    // Values that are not integers or are negative are skipped, since the cast to unsigned would
    // turn -1 into a huge mode: [2, -1, 5] gives entries for 2 and 5.
    for (auto& value : *modes)
        if (auto mode = value.asInteger(); mode && *mode >= 0)
            menuItems().push_back(menuItemForViewMode(std::uint64_t(*mode)));
}

std::shared_ptr<CRMenuItem> CRPopoverFilterViewController::menuItemForViewMode(std::uint64_t viewMode) const {
    auto item = std::make_shared<CRMenuItem>();
    item->setItemId(std::to_string(viewMode));
    item->setTitle(m_title ? m_title(viewMode) : std::to_string(viewMode));
    // Stored as std::uint64_t, because the any_cast in menuItemIndexForViewMode() matches that
    // exact type alone.
    item->setItemObject(viewMode);
    return item;
}

std::int64_t CRPopoverFilterViewController::menuItemIndexForViewMode(std::uint64_t viewMode) {
    auto& items = menuItems();
    for (size_t i = 0; i < items.size(); ++i)
        if (auto* mode = std::any_cast<std::uint64_t>(&items[i]->itemObject()); mode && *mode == viewMode)
            return std::int64_t(i);
    return -1;
}

std::string CRPopoverFilterViewController::titleText() const { return base::localized("Filter View"); }

} // namespace corvane

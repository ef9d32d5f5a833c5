#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/ui/CRPopoverMenuViewController.h"

namespace corvane {

class CRThemeManager;

class CRPreferences;

// The filter popover: one entry per document view mode that the settings list
// for the documentation (filter type 0) or the confirmation view (1). Each
// entry carries its view mode as its item object.
class CRPopoverFilterViewController : public CRPopoverMenuViewController {
public:
    static constexpr std::uint64_t kDocumentationViewFilter = 0;
    static constexpr std::uint64_t kConfirmationViewFilter = 1;
    // `titleForViewMode` names a view mode (the document library's titles).
    CRPopoverFilterViewController(std::uint64_t filterType, const CRPreferences& preferences,
                                  std::function<std::string(std::uint64_t viewMode)> titleForViewMode,
                                  std::shared_ptr<CRThemeManager> themeManager);
    const char* typeName() const override { return "CRPopoverFilterViewController"; }

    void initMenuItems() override;
    std::shared_ptr<CRMenuItem> menuItemForViewMode(std::uint64_t viewMode) const;
    // The first entry of that view mode, or -1.
    std::int64_t menuItemIndexForViewMode(std::uint64_t viewMode);
    std::string titleText() const override;
    std::uint64_t filterType() const { return m_filterType; }

private:
    void appendViewModes(const char* what);
    std::uint64_t m_filterType;
    const CRPreferences& m_preferences;
    std::function<std::string(std::uint64_t)> m_title;
};

} // namespace corvane

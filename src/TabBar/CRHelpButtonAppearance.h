#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/ui/CRHelpButtonStyling.h"
#include "ui/Color.h"
#include "ui/Image.h"

namespace ui {
class Button;
}

namespace corvane {

class CRPreferences;
class CRThemeManager;

// How the operator wants the help button of the module screens to look: an
// icon, or a text on a filled background. Holds nothing of its own: every
// answer reads the settings and the current theme anew, so a theme switch or
// a new managed configuration shows at the next call.
class CRHelpButtonAppearance : public CRHelpButtonStyling {
public:
    static constexpr const char* kDisplayAsIconKey = "displayAsIcon";
    static constexpr const char* kHelpTextKey = "helpText";
    static constexpr double kTextInsetVertical = 10;
    static constexpr double kTextInsetHorizontal = 12;
    // The platform's medium corner style.
    static constexpr double kMediumCornerRadius = 8;

    // The colours come from `themeManager`'s current theme (none: the platform's).
    CRHelpButtonAppearance(const CRPreferences& preferences, std::shared_ptr<CRThemeManager> themeManager)
        : m_preferences(preferences), m_themeManager(std::move(themeManager)) {}

    // True unless the setting holds a Boolean false under "displayAsIcon".
    bool displayAsIcon() const override;
    // The configured text (an empty one too), else the localised "Help".
    std::string helpText() const;
    std::optional<ui::Image> helpIcon() const override;
    std::optional<ui::Color> tintColor() const override;
    std::optional<ui::Color> backgroundColor() const;

    void customizeHelpButtonWithHelpButton(ui::Button& button) const override;

private:
    std::optional<ui::Color> themeColor(const char* name) const;

    const CRPreferences& m_preferences;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane

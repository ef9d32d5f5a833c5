/*
 * Decides how a help button should look and dresses a given button that way. The settings choose
 * between an icon and a text on a filled background, and the current theme supplies the colours.
 * Each getter has its own fallback, so the styling method can run without settings or a theme.
 */
#include "TabBar/CRHelpButtonAppearance.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/Localization.h"
#include "core/services/CRPreferences.h"
#include "core/screens/CRUtilitiesUI.h"
#include "ui/Button.h"
#include "ui/ButtonConfiguration.h"

namespace corvane {

// Without a current theme the answer is empty, not a default colour, and the caller passes that
// emptiness on to the button.
std::optional<ui::Color> CRHelpButtonAppearance::themeColor(const char* name) const {
    auto theme = currentThemeOf(m_themeManager);
    return theme ? theme->colorForName(name) : std::nullopt;
}

bool CRHelpButtonAppearance::displayAsIcon() const {
    auto settings = m_preferences.helpButtonAppearance();
    if (!settings) return true;
    auto it = settings->find(kDisplayAsIconKey);
    // Three cases end in the icon: no settings at all, no such key, and a value of another type.
    if (it == settings->end() || !it->second.isBool()) return true;
    return *it->second.asBool();
}

std::string CRHelpButtonAppearance::helpText() const {
    auto settings = m_preferences.helpButtonAppearance();
    if (settings) {
        auto it = settings->find(kHelpTextKey);
        // A value that is not a string falls through to the localised word.
        if (it != settings->end() && it->second.isString()) return *it->second.asString();
    }
    return base::localized("Help");
}

std::optional<ui::Image> CRHelpButtonAppearance::helpIcon() const {
    return CRUtilitiesUI::iconImageWithName(m_themeManager.get(), "helpIcon");
}

std::optional<ui::Color> CRHelpButtonAppearance::tintColor() const { return themeColor("helpButtonColor"); }

std::optional<ui::Color> CRHelpButtonAppearance::backgroundColor() const {
    return themeColor("helpButtonBackgroundColor");
}

void CRHelpButtonAppearance::customizeHelpButtonWithHelpButton(ui::Button& button) const {
    if (displayAsIcon()) {
        button.setImageForState(helpIcon());
    } else {
        // Clears the image because an earlier call may have left the icon on this same button.
        button.setImageForState(std::nullopt);
        button.setTitleForState(helpText());
        auto configuration = ui::ButtonConfiguration::filled();
        configuration.cornerRadius = kMediumCornerRadius;
        configuration.baseBackgroundColor = backgroundColor();
        configuration.contentInsets =
            ui::EdgeInsets{kTextInsetVertical, kTextInsetHorizontal, kTextInsetVertical, kTextInsetHorizontal};
        button.setConfiguration(configuration);
    }
    button.setTintColor(tintColor());
}

} // namespace corvane

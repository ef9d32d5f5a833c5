/*
 * Keeps a widget in the theme's colours, at each appearance and at each change of the scheme. A
 * subclass that overrides viewDidLoad has to call this one, or it will not hear of the changes.
 */
#include "app/ui/CRWidgetViewController.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "ui/View.h"

namespace corvane {

void CRWidgetViewController::viewDidLoad() {
    m_themeObserver = observeColorSchemeChanges<CRWidgetViewController>(
        std::static_pointer_cast<CRWidgetViewController>(shared_from_this()),
        [](CRWidgetViewController& self) { self.updateColorScheme(); });
}

void CRWidgetViewController::viewWillAppear(bool) { updateColorScheme(); }

void CRWidgetViewController::updateColorScheme() {
    auto theme = currentThemeOf(m_themeManager);
    if (theme) theme->customizeView(*view());
    applyThemeBackground(*view(), theme, "newsTickerBackgroundColor");
}

} // namespace corvane

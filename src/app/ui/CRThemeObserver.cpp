/*
 * Looks up the current theme, applies its colours and subscribes to scheme changes, treating a
 * missing manager, theme or colour as nothing to do.
 */
#include "app/ui/CRThemeObserver.h"

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRThemeNotifications.h"
#include "app/theme/CRUITheme.h"
#include "base/NotificationCenter.h"
#include "ui/View.h"

namespace corvane {

std::shared_ptr<CRUITheme> currentThemeOf(const CRThemeManager* themes) {
    return themes ? themes->currentTheme() : nullptr;
}

// The block gets no arguments and runs with no owner check; observeColorSchemeChanges wraps it
// with one.
base::ObserverToken observeColorSchemeChangesRaw(std::function<void()> block) {
    return base::NotificationCenter::defaultCenter().addObserver(
        kColorSchemaChangedNotification, nullptr, nullptr,
        [block = std::move(block)] { block(); });
}

void applyThemeBackground(ui::View& view, const CRUITheme* theme, const char* colorName) {
    if (theme)
        if (auto c = theme->colorForName(colorName)) view.setBackgroundColor(c);
}

} // namespace corvane

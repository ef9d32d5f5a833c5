/*
 * Gives popover screens their colours and a default size. Loading the view colours it once and
 * then registers for scheme changes, which go through the same virtual updateColorScheme() and so
 * reach a subclass's override.
 */
#include "app/ui/CRPopoverContentViewController.h"

#include <cmath>

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "ui/View.h"

namespace corvane {

void CRPopoverContentViewController::viewDidLoad() {
    updateColorScheme();
    m_themeObserver = observeColorSchemeChanges<CRPopoverContentViewController>(
        std::static_pointer_cast<CRPopoverContentViewController>(shared_from_this()),
        [](CRPopoverContentViewController& self) { self.updateColorScheme(); });
}

void CRPopoverContentViewController::updateColorScheme() {
    if (auto theme = currentThemeOf(m_themeManager)) theme->customizeMenuView(*view());
}

ui::Size CRPopoverContentViewController::contentSizeForPopover() {
    // A frame of 310.7 by 99.9 gives 310 by 99.
    auto f = view()->frame();
    return ui::Size{std::trunc(f.width()), std::trunc(f.height())};
}

} // namespace corvane

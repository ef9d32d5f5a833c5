/*
 * Binds the theme manager into a factory, which shares ownership of it and so keeps it alive
 * between openings.
 */
#include "BrightnessPopover.h"

#include "TabBar/CRBrightnessPopUpViewController.h"

namespace corvane {

std::function<std::shared_ptr<ui::ViewController>()> brightnessPopoverFactory(std::shared_ptr<CRThemeManager> themes) {
    return [themes]() -> std::shared_ptr<ui::ViewController> {
        return CRBrightnessPopUpViewController::brightnessViewController(themes);
    };
}

} // namespace corvane

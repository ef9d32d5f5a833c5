#include "BrightnessPopover.h"

#include "TabBar/CRBrightnessPopUpViewController.h"

namespace corvane {

std::function<std::shared_ptr<ui::ViewController>()> brightnessPopoverFactory() {
    return []() -> std::shared_ptr<ui::ViewController> {
        return CRBrightnessPopUpViewController::brightnessViewController();
    };
}

} // namespace corvane

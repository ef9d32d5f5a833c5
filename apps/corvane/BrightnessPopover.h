#pragma once

#include <functional>
#include <memory>

namespace ui {
class ViewController;
}

namespace corvane {

class CRThemeManager;

// The main window's brightness popover, made anew for each opening: what the
// brightness button of every module's split view and of the open briefing's
// section toolbar opens. One factory for them all, so that each button opens
// the same screen.
std::function<std::shared_ptr<ui::ViewController>()> brightnessPopoverFactory(std::shared_ptr<CRThemeManager> themes);

} // namespace corvane

#pragma once

#include <functional>
#include <memory>

#include "ui/BarButtonItem.h"

namespace ui {
class NavigationController;
class ViewController;
} // namespace ui

namespace corvane {

class CRThemeManager;

// A bar button that opens the brightness popover anchored at itself. The
// popover's content is made once per button and kept, so what it shows lives
// between openings; only the navigation controller around it is new each
// time. The presenting screen is held weakly: once it is gone the button
// does nothing.
class CRBrightnessPopUpButton : public ui::BarButtonItem {
public:
    static constexpr const char* kIconName = "brightnessSmallIcon";
    // Makes the popover's content (the brightness and mood settings).
    using ContentFactory = std::function<std::shared_ptr<ui::ViewController>()>;

    // A bare button: no screen, no content yet, no action.
    CRBrightnessPopUpButton() = default;
    // The button of a screen's bar, its icon from `themeManager` (none: the built-in one).
    static std::shared_ptr<CRBrightnessPopUpButton> make(const std::shared_ptr<ui::ViewController>& controller,
                                                         ContentFactory makeContent,
                                                         const CRThemeManager* themeManager);

    std::shared_ptr<ui::ViewController> controller() const { return m_controller.lock(); }
    // Made on first use; none when there is no factory or it makes nothing.
    std::shared_ptr<ui::ViewController> brightnessPopUpViewController();
    void brightnessPopoverAction();
    // The navigation controller of the last opening (tests).
    std::shared_ptr<ui::NavigationController> lastPresented() const { return m_lastPresented.lock(); }

private:
    std::weak_ptr<ui::ViewController> m_controller;
    ContentFactory m_makeContent;
    std::shared_ptr<ui::ViewController> m_content;
    std::weak_ptr<ui::NavigationController> m_lastPresented;
};

} // namespace corvane

#pragma once

namespace ui {

class NavigationController;
class ViewController;

class NavigationControllerDelegate {
public:
    virtual ~NavigationControllerDelegate() = default;
    virtual void navigationControllerWillShowViewController(NavigationController&, ViewController&, bool animated) {}
    virtual void navigationControllerDidShowViewController(NavigationController&, ViewController&, bool animated) {}
};

} // namespace ui

/*
 * Lets a tab selection be refused beforehand or observed afterwards; without overrides, no
 * selection is refused and nothing happens.
 */
#pragma once

namespace ui {

class TabBarController;
class ViewController;

class TabBarControllerDelegate {
public:
    virtual ~TabBarControllerDelegate() = default;
    virtual bool tabBarControllerShouldSelectViewController(TabBarController&, ViewController&) { return true; }
    virtual void tabBarControllerDidSelectViewController(TabBarController&, ViewController&) {}
};

} // namespace ui

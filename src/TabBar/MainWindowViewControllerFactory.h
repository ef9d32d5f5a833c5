#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "TabBar/CRModuleRootScreens.h"
#include "TabBar/CRTabBarController.h"
#include "TabBar/CRTabTable.h"

namespace ui {
class NavigationController;
class ViewController;
} // namespace ui

namespace corvane {

// Turns the tab table into the main tab bar controller: ten tabs, each a
// navigation controller around its module's root screen with the row's tag,
// title and icon, the home tab first and selected. Keeps nothing.
class MainWindowViewControllerFactory {
public:
    // An error when `services` lack a required one. The tabs' icons are
    // those the images folder of `bundlePath` holds.
    static base::Result<std::shared_ptr<CRTabBarController>> makeTabBarController(
        CRPreferences& preferences, const CRModuleRootScreens& rootScreens, CRTabBarController::Services services,
        const std::string& bundlePath);
    static std::shared_ptr<ui::NavigationController> makeModuleTab(const CRTabTableRow& row,
                                                                   const CRModuleRootScreens& rootScreens,
                                                                   const std::string& bundlePath);
    // Kinds above the last are the web interface.
    static std::shared_ptr<ui::ViewController> makeModuleRootController(std::uint8_t kind,
                                                                        const CRModuleRootScreens& rootScreens);
};

} // namespace corvane

/*
 * Builds the main tab bar controller from the rows of CRTabTable. makeTabBarController checks the
 * services and calls makeModuleTab for each row, which takes the root screen from
 * makeModuleRootController and wraps it in a navigation controller with bar style, title and icon.
 * The functions share no state, and the order of the rows becomes the order of the tabs.
 */
#include "TabBar/MainWindowViewControllerFactory.h"

#include <filesystem>

#include "ui/Image.h"
#include "ui/NavigationBar.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/TabBarItem.h"

namespace corvane {

std::shared_ptr<ui::ViewController> MainWindowViewControllerFactory::makeModuleRootController(
    std::uint8_t kind, const CRModuleRootScreens& rootScreens) {
    return rootScreens.makeRootScreen(CRTabTable::rowForKind(kind).tabId);
}

std::shared_ptr<ui::NavigationController> MainWindowViewControllerFactory::makeModuleTab(
    const CRTabTableRow& row, const CRModuleRootScreens& rootScreens, const std::string& bundlePath) {
    auto root = makeModuleRootController(row.kind, rootScreens);
    root->setTitle(row.title);
    root->navigationItem().setTitle(row.title);
    auto navigation = rootScreens.makeNavigationController(row.tabId, root);
    navigation->navigationBar().setBarStyle(ui::BarStyle::Black);
    navigation->navigationBar().setTranslucent(true);
    // A missing icon leaves the item without an image rather than failing.
    std::optional<ui::Image> image;
    // With an error code, exists answers false for a path it cannot examine instead of throwing.
    std::error_code ec;
    auto images = std::filesystem::path(bundlePath) / "Images";
    // The file check only proves that an icon is there; the image itself is loaded by name without
    // the extension. Once one is found, the remaining extensions are skipped.
    for (const char* ext : {".png", ".svg", ".pdf"})
        if (!image && std::filesystem::exists(images / (std::string(row.imageName) + ext), ec))
            image = ui::Image::named(row.imageName).withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate);
    navigation->setTabBarItem(std::make_shared<ui::TabBarItem>(row.title, image, static_cast<int>(row.tag)));
    return navigation;
}

base::Result<std::shared_ptr<CRTabBarController>> MainWindowViewControllerFactory::makeTabBarController(
    CRPreferences& preferences, const CRModuleRootScreens& rootScreens, CRTabBarController::Services services,
    const std::string& bundlePath) {
    // Checked before the services are moved into the controller, so a failure returns before a
    // screen is made.
    if (auto complete = services.verify(); !complete) return complete.error();
    auto controller = std::make_shared<CRTabBarController>(preferences, std::move(services));
    ui::TabBarController::Controllers tabs;
    for (const auto& row : CRTabTable::rows()) tabs.push_back(makeModuleTab(row, rootScreens, bundlePath));
    controller->setViewControllers(std::move(tabs));
    controller->assignTabBarItemsFromViewControllers();
    controller->setSelectedIndex(0);
    return controller;
}

} // namespace corvane

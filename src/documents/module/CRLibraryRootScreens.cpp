#include "documents/module/CRLibraryRootScreens.h"

#include <cassert>
#include <utility>

#include "app/modules/CRAppModuleManager.h"
#include "app/modules/CRModuleBase.h"
#include "browser/grid/CRDocumentGridSearch.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRLogger.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "documents/model/CRDocumentManager.h"
#include "documents/screens/CRDocumentSplitViewController.h"
#include "viewers/screens/CRDocumentViewer.h"

namespace corvane {

base::Result<void> registerLibraryRootScreens(const CRRootScreenRegistrar& registerScreen,
                                              std::function<CRDocumentScreenServices()> services,
                                              std::function<CRViewerServices()> viewer,
                                              std::function<CRFavoritesViewController::Services()> favorites,
                                              std::optional<CRLibraryDocumentGrid::Services> grid,
                                              CRCustomSplitViewController::Services splitBar) {
    if (grid)
        if (auto complete = grid->verify(); !complete) return complete.error();
    static const std::pair<const char*, const char*> kScreens[] = {
        {"documentation", CRDocumentSplitViewController::kDocumentationModule},
        {"confirmation", CRDocumentSplitViewController::kConfirmationModule},
        {"notices", CRDocumentSplitViewController::kNoticesModule},
        {"memo", CRDocumentSplitViewController::kMemoModule},
    };
    // The bar's popovers, the same for the four screens.
    CRCustomSplitViewController::Services splitView = std::move(splitBar);
    if (!splitView.favoritesPopover && favorites)
        splitView.favoritesPopover = [favorites]() -> std::shared_ptr<ui::ViewController> {
            return CRFavoritesViewController::createFavoritesViewController(favorites());
        };
    for (const auto& [tab, identifier] : kScreens) {
        std::string restoration = identifier;
        registerScreen(tab, [services, viewer, splitView, grid, restoration]() -> std::shared_ptr<ui::ViewController> {
            CRDocumentSplitViewController::Services split;
            split.screens = services ? services() : CRDocumentScreenServices{};
            if (!split.screens.mainContext) return nullptr;
            split.splitView = splitView;
            if (viewer && !split.screens.makeDocumentViewer)
                split.screens.makeDocumentViewer = [viewer] { return CRDocumentViewer::create(viewer()); };
            if (grid && split.screens.preferences) {
                auto* preferences = split.screens.preferences;
                split.makeDocumentGrid = [preferences, gridServices = *grid](
                                             const auto& screen, const auto& configurator, const auto& manager) {
                    // The grid's services were checked at registration.
                    auto made = CRLibraryDocumentGrid::make(*preferences, gridServices, screen, configurator, manager);
                    assert(made.ok());
                    return made ? *made : nullptr;
                };
                split.minimizeRecentSearches = [](ui::ViewController& details) {
                    if (auto* library = dynamic_cast<CRLibraryDocumentGrid*>(&details); library && library->search())
                        library->search()->minimizeRecentSearchTableView();
                };
                split.activateSearch = [](ui::ViewController& details, const std::string& text) {
                    if (auto* library = dynamic_cast<CRLibraryDocumentGrid*>(&details); library && library->search())
                        library->search()->activateSearchWithSearchText(text);
                };
            }
            auto screen = std::make_shared<CRDocumentSplitViewController>(std::move(split));
            screen->setRestorationIdentifier(restoration);
            screen->configure();
            return screen;
        });
    }
    return {};
}

CRDocumentScreenServices libraryScreenServices(CRPreferences& preferences, CRPersistency& persistency,
                                               const CRContainerPaths& paths) {
    CRDocumentScreenServices services;
    services.preferences = &preferences;
    services.paths = paths;
    services.mainContext = persistency.managedObjectContext();
    services.makeChildContext = [&persistency] { return persistency.createChildManagedObjectContext(); };
    auto context = services.mainContext;
    services.makeDocumentManager = [&preferences, context, paths] {
        CRDocumentManager::Settings settings;
        settings.isConfirmImmediately = preferences.isConfirmImmediately();
        settings.versionCountToStore = preferences.versionCountToStore().value_or(1);
        CRDocumentManager::Services managerServices;
        managerServices.deviceInfo = [&preferences] { return CRLogger::deviceInfoFrom(preferences); };
        managerServices.paths = paths;
        return std::make_shared<CRDocumentManager>(context, std::move(managerServices), settings);
    };
    return services;
}

CRFavoritesViewController::Services libraryFavoritesServices(
    CRPreferences& preferences, CRPersistency& persistency,
    std::function<std::shared_ptr<CRAppModuleManager>()> modules,
    decltype(CRFavoritesViewController::Services::switchToModuleTab) switchToModuleTab,
    decltype(CRFavoritesViewController::Services::moduleRootController) moduleRootController,
    std::shared_ptr<CRThemeManager> themeManager) {
    CRFavoritesViewController::Services services;
    services.mainContext = persistency.managedObjectContext();
    services.defaults = &preferences.userDefaults();
    services.moduleForFavorite = [modules](const Favorite& favorite) -> std::shared_ptr<CRModuleBase> {
        auto manager = modules ? modules() : nullptr;
        return manager ? manager->moduleForFavorite(favorite) : nullptr;
    };
    services.moduleForFavoriteType = [modules](const std::string& type) -> std::shared_ptr<CRModuleBase> {
        auto manager = modules ? modules() : nullptr;
        return manager ? manager->moduleForFavoriteType(type) : nullptr;
    };
    services.switchToModuleTab = std::move(switchToModuleTab);
    services.moduleRootController = std::move(moduleRootController);
    services.iconImageWithName = CRUtilitiesUI::iconLookup(themeManager);
    services.themeManager = std::move(themeManager);
    return services;
}

} // namespace corvane

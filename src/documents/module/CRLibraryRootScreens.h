#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/ui/CRCustomSplitViewController.h"
#include "documents/module/CRLibraryDocumentGrid.h"
#include "documents/screens/CRDocumentScreenServices.h"
#include "documents/screens/CRFavoritesViewController.h"
#include "viewers/screens/CRViewerServices.h"

namespace ui {
class ViewController;
}

namespace corvane {

class CRAppModuleManager;
class CRModuleBase;
class CRPersistency;
class CRPreferences;

// The root screens of the modules that show library documents: the
// documentation split view for the tabs "documentation", "confirmation",
// "notices" and "memo", each with its restoration identifier, handed to the
// main window's screen builders through `registerScreen`. `services`,
// `viewer` and `favorites` are read when a screen is made, so the store may
// open later; without `favorites` the favourites button shows nothing.
// With `grid` the details pane is the document grid with its search; without
// it, the split view's own list of the active folder's documents. An error,
// and nothing registered, when `grid` lacks a required service. `splitBar`
// holds the bar's popovers and the help setting (a popover it lacks has no
// button), its favourites popover made from `favorites` when it has none.
using CRRootScreenRegistrar =
    std::function<void(const std::string& tabId, std::function<std::shared_ptr<ui::ViewController>()> builder)>;
base::Result<void> registerLibraryRootScreens(
    const CRRootScreenRegistrar& registerScreen, std::function<CRDocumentScreenServices()> services,
    std::function<CRViewerServices()> viewer, std::function<CRFavoritesViewController::Services()> favorites = {},
    std::optional<CRLibraryDocumentGrid::Services> grid = std::nullopt,
    CRCustomSplitViewController::Services splitBar = {});

// The screens' collaborators over the app's store: its main context, child
// contexts for counting, and document managers with the settings' confirmation
// and clean-up choices.
CRDocumentScreenServices libraryScreenServices(CRPreferences& preferences, CRPersistency& persistency,
                                               const CRContainerPaths& paths);

// The favourites popover's collaborators: the store's main context, the
// settings, the module manager's favourite lookups, the switch to a
// module's tab and its root screen in the popover's scene, and the themes
// that colour it and give its icons.
CRFavoritesViewController::Services libraryFavoritesServices(
    CRPreferences& preferences, CRPersistency& persistency,
    std::function<std::shared_ptr<CRAppModuleManager>()> modules,
    decltype(CRFavoritesViewController::Services::switchToModuleTab) switchToModuleTab,
    decltype(CRFavoritesViewController::Services::moduleRootController) moduleRootController,
    std::shared_ptr<CRThemeManager> themeManager);

} // namespace corvane

#pragma once

#include <functional>
#include <memory>

#include "TabBar/CRHomeViewController.h"

namespace base {
class URL;
}

namespace corvane {

class CRModuleRootScreens;

// What the running app gives the home screen beyond the shared services
// (settings, store, module manager, themes).
struct CRHomeScreenAppContext {
    CRPreferences* preferences = nullptr;
    // The user-info section (the sign-in screens); none: the section stays empty.
    std::function<std::shared_ptr<ui::ViewController>()> makeUserInfoViewController;
    std::function<std::shared_ptr<ui::ViewController>()> makeHelpPopover;
    // A configuration link read from a QR code in the settings screen; true when applied.
    std::function<bool(const base::URL& link)> openConfigurationLink;
    // The synchronise section (the synchronisation screen); none: it stays empty.
    std::function<std::shared_ptr<ui::ViewController>()> makeSynchronizeViewController;
};

// The home screen's services over the app's shared ones: the store's main
// context, the module widgets in the pager with the new-content overview,
// the settings screen with its QR-code scanner, the app's version entries.
CRHomeScreenServices makeHomeScreenServices(CRHomeScreenAppContext app);

// The settings screen as the home screen and the actions menu open it: with
// the QR-code scanner and the configuration links of `app`.
std::function<std::shared_ptr<ui::ViewController>()> makeSettingsScreenFactory(const CRHomeScreenAppContext& app);

// Makes the home tab's root screen the home screen.
void registerHomeRootScreen(CRModuleRootScreens& screens, CRHomeScreenAppContext app);

} // namespace corvane

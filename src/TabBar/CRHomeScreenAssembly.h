#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/Result.h"

#include "TabBar/CRHomeViewController.h"

namespace base {
class URL;
}

namespace corvane {

class CRAppModuleManager;
class CRPersistency;
class CRThemeManager;
class Message;
class CRUTCTimer;

class CRModuleRootScreens;

// What the running app gives the home screen; all required but those marked
// optional (`verify` names those missing).
struct CRHomeScreenAppContext {
    CRPreferences* preferences = nullptr;
    // The app's shipped resources: its information file and settings schema.
    std::string bundlePath;
    // Optional: the object store whose main context the screens show (none:
    // they show no stored content).
    CRPersistency* persistency = nullptr;
    // The app's UTC clock the home screen shows (none: a timer of its own).
    std::shared_ptr<CRUTCTimer> utcTimer;
    // Optional: the app's day and night themes (none: the screens keep the
    // platform's colours and the brightness screen's choice of look is off).
    std::shared_ptr<CRThemeManager> themeManager;
    // Optional: the module manager, none until the modules loaded (none at
    // all: no module widgets and no pages of new content).
    std::function<std::shared_ptr<CRAppModuleManager>()> modules;
    // The user-info section (the sign-in screens).
    std::function<std::shared_ptr<ui::ViewController>()> makeUserInfoViewController;
    // Optional: the help button's popover (none: the button shows nothing).
    std::function<std::shared_ptr<ui::ViewController>()> makeHelpPopover;
    // A configuration link read from a QR code in the settings screen; true when applied.
    std::function<bool(const base::URL& link)> openConfigurationLink;
    // The synchronise section (the synchronisation screen).
    std::function<std::shared_ptr<ui::ViewController>()> makeSynchronizeViewController;
    // Optional: the news section's ticker (none: the section lists the stored news).
    std::function<std::shared_ptr<ui::ViewController>()> makeNewsViewController;
    // Optional: the viewer of a message, opened from the message center (none:
    // a message opens nothing).
    std::function<std::shared_ptr<ui::ViewController>(const Message& message)> makeMessageViewer;
    // Optional: the message center the messages button opens (none: the
    // table of the messages over the main context, with `makeMessageViewer`).
    std::function<std::shared_ptr<ui::ViewController>()> makeMessageCenterView;

    // An error naming every required member that is not set.
    base::Result<void> verify() const;
};

// The home screen's services over what `app` hands: the store's main
// context, the module widgets in the pager with the new-content overview,
// the settings screen with its QR-code scanner, the app's version entries.
CRHomeScreenServices makeHomeScreenServices(CRHomeScreenAppContext app);

// The settings screen as the home screen and the actions menu open it: with
// the QR-code scanner and the configuration links of `app`.
std::function<std::shared_ptr<ui::ViewController>()> makeSettingsScreenFactory(const CRHomeScreenAppContext& app);

// Makes the home tab's root screen the home screen; an error, and nothing
// registered, when `app` lacks a required member.
base::Result<void> registerHomeRootScreen(CRModuleRootScreens& screens, CRHomeScreenAppContext app);

} // namespace corvane

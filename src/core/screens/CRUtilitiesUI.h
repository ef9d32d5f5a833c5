#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"
#include "ui/Image.h"
#include "ui/Rect.h"
#include "ui/WindowScene.h"

namespace ui {
class ActivityIndicatorView;
class AlertAction;
class AlertController;
class BarButtonItem;
class ImageView;
class Label;
class NavigationController;
class SearchBar;
class StackView;
class TableView;
class TextField;
class View;
class ViewController;
class Window;
} // namespace ui

namespace corvane {

class CRContainerPaths;
class CRPreferences;
class CRSnackbarView;
class CRThemeManager;
class CRUITheme;

// The alert, error and screen helpers that every subsystem uses. Everything
// here runs on the main thread, except the error factories and the icon
// look-up (any thread) and the activity indicator's start and stop, which
// hand their work to the main queue.
class CRUtilitiesUI {
public:
    // ---- alerts (shown animated, each in a window of its own above the current one)
    static void showAlertWithTitleMessage(const std::string& title, const std::string& message);
    // One "OK" action that runs the completion, when given.
    static std::shared_ptr<ui::AlertController> showAlertWithTitleMessageCompletionHandler(
        const std::string& title, const std::string& message, std::function<void()> completion);
    // Alert style; every action gets the system blue title colour.
    static std::shared_ptr<ui::AlertController> showAlertWithTitleMessageActions(
        const std::string& title, const std::string& message,
        const std::vector<std::shared_ptr<ui::AlertAction>>& actions);
    // "Settings" opens the app's page of the system settings; "Cancel" closes.
    static void showAlertToSettingsMessage(const std::string& title, const std::string& message);
    static constexpr const char* kAppSettingsURL = "app-settings:";

    // Shows the alert in a new window on the current window's scene, one level
    // above it; the window goes when the alert's view has left it. Without a
    // current window scene nothing is shown.
    static void show(const std::shared_ptr<ui::AlertController>& alert, bool animated = true);
    // The window made for the alert while it stands; null once it has gone.
    static std::shared_ptr<ui::Window> alertWindow(const ui::AlertController& alert);

    // ---- errors (domain: the settings store's error domain)
    static base::Error errorWithTitleTextCode(const std::string& title, const std::string& text, long code);
    static base::Error errorWithTitleText(const std::string& title, const std::string& text);
    static base::Error errorWithText(const std::string& text);
    static base::Error appendUnderlyingErrorToParentError(const base::Error& underlying, const base::Error& parent);

    // ---- presenting screens (animated, no completion)
    static void showControllerAsPopoverFromParentControllerSourceViewSourceRectBarButtonItem(
        const std::shared_ptr<ui::ViewController>& controller, ui::ViewController* parent,
        const std::shared_ptr<ui::View>& sourceView, ui::Rect sourceRect,
        const std::shared_ptr<ui::BarButtonItem>& barButtonItem);
    static void showControllerAsPopoverFromParentControllerBarButtonItem(
        const std::shared_ptr<ui::ViewController>& controller, ui::ViewController* parent,
        const std::shared_ptr<ui::BarButtonItem>& barButtonItem);
    static void showControllerAsPopoverFromParentControllerSourceView(
        const std::shared_ptr<ui::ViewController>& controller, ui::ViewController* parent,
        const std::shared_ptr<ui::View>& sourceView);
    // Wrapped in a navigation controller with the black bar style; without a
    // parent the main window's root screen presents. Returns the wrapper.
    static std::shared_ptr<ui::NavigationController> showControllerAsFormSheetFromParentController(
        const std::shared_ptr<ui::ViewController>& controller, ui::ViewController* parent);
    static void showNavigationControllerAsFormSheetFromParentController(
        const std::shared_ptr<ui::NavigationController>& controller, ui::ViewController* parent);
    // Adds the screen as child and its view to `container`, filling it.
    static void addControllerAsChildFromParentControllerToView(const std::shared_ptr<ui::ViewController>& controller,
                                                               ui::ViewController& parent, ui::View& container);

    // ---- windows and screens
    // The key window among the connected scenes' windows, or null.
    static std::shared_ptr<ui::Window> currentWindow();
    // The main window: the lowest window of the first connected scene (the
    // one the scene start-up makes; alert windows stand above it), or null.
    static std::shared_ptr<ui::Window> mainWindow();
    // The root screen of the current window, or null.
    static std::shared_ptr<ui::ViewController> rootViewController();

    // The app-wide activity indicator over the main window's root screen, in
    // the colours of `theme` (none: the platform's).
    static void startActivityIndicator(std::shared_ptr<CRUITheme> theme);
    static void stopActivityIndicator();
    static std::shared_ptr<ui::ActivityIndicatorView> activityIndicator();

    // A snackbar for 3 s, then a 3 s fade; a second one on the same screen
    // replaces the first at once. `theme` none: the platform's colours.
    static std::shared_ptr<CRSnackbarView> showSnackbarOnViewControllerWithTextAndImage(ui::ViewController* controller,
                                                                                        const std::string& text,
                                                                                        std::optional<ui::Image> image,
                                                                                        const CRUITheme* theme);
    static void hideSnackbar(const std::shared_ptr<CRSnackbarView>& snackbar);
    static constexpr double kSnackbarSeconds = 3.0;

    // ---- small layout helpers
    static std::shared_ptr<ui::StackView> stackViewStyleForTableViewCellWithIconTitleImageViewLabel(
        std::optional<ui::Image> icon, const std::string& title, ui::ImageView& imageView, ui::Label& label);
    static ui::TextField* textFieldForSearchBar(ui::SearchBar& searchBar);
    static bool isCompactMode();
    // A tablet on the system from version 18 on: its tabs take the sidebar
    // form, and the module screens' bars have no brightness button. The
    // device, not the window: a tablet's narrowed window is still a tablet's.
    static bool isModernTablet();
    // True when the navigation stack shows the tab bar's "More" list.
    static bool isEmbeddedInMoreListControllerWithNavigationController(const ui::NavigationController& navigation);
    static ui::InterfaceOrientation checkInterfaceOrientationForLayoutFromReferenceView(const ui::View* reference);
    static bool checkIsInterfacePortraitForLayoutFromReferenceView(const ui::View* reference);
    // Reloads the table; the fade is the front end's business.
    static void reloadDataAnimated(ui::TableView& table, bool animated);

    // ---- resources
    // Icon by name from the icon set of `themeManager` (its mappings and
    // images folder); without one, only the artwork the app carries and the
    // platform's symbols.
    static std::optional<ui::Image> iconImageWithName(const CRThemeManager* themeManager, const std::string& name);
    // That look-up as a function, for the services that take one. It holds
    // the manager weakly: once the manager has gone it answers as without one.
    static std::function<std::optional<ui::Image>(const std::string&)> iconLookup(
        std::weak_ptr<const CRThemeManager> themeManager);
    // The HTML-zip style resource of the bundle in `paths`, replaced by a
    // downloaded one when present (where the back end of `preferences` keeps
    // its system files in the container of `paths`).
    static std::optional<std::string> htmlZipStyleURLForResourceWithExtension(const CRPreferences& preferences,
                                                                              const CRContainerPaths& paths,
                                                                              const std::string& name,
                                                                              const std::string& extension);
};

} // namespace corvane

/*
 * Offers stateless helpers for showing alerts, popovers, sheets, a busy indicator and snackbars,
 * and for finding windows, orientation and resources. The alert builders end in show, which gives
 * each alert a window of its own above the current one, owned by a hidden view inside the alert.
 * Helpers that get no controller look up a root screen through currentWindow or mainWindow, and
 * these two differ while an alert's window is key. The one piece of shared state is the slot of
 * the busy indicator, filled and emptied on the main loop.
 */
#include "core/screens/CRUtilitiesUI.h"

#include <filesystem>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/Localization.h"
#include "base/URL.h"
#include "core/screens/CRSnackbarView.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/AlertAction.h"
#include "ui/AlertController.h"
#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/NavigationBar.h"
#include "ui/NavigationController.h"
#include "ui/PopoverPresentationController.h"
#include "ui/Screen.h"
#include "ui/SearchBar.h"
#include "ui/StackView.h"
#include "ui/TableView.h"
#include "ui/TextField.h"
#include "ui/ViewController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

namespace corvane {

namespace {

// Sits hidden in an alert's view and stands for the alert's window: it keeps
// the window while the alert is shown and lets it go once the alert's view
// has left it.
class AlertWindowKeeper : public ui::View {
public:
    // Hidden, so it draws nothing in the alert, yet as a subview it is still told when the alert's
    // view enters or leaves a window.
    explicit AlertWindowKeeper(std::shared_ptr<ui::Window> window) : m_window(std::move(window)) { setHidden(true); }
    const char* typeName() const override { return "AlertWindowKeeper"; }
    const std::shared_ptr<ui::Window>& window_() const { return m_window; }

protected:
    // Runs both on entering and on leaving a window. m_shown tells a real departure from a call
    // made before the alert was ever on screen, and moving m_window out makes a later departure do
    // nothing.
    void didMoveToWindow() override {
        if (window()) {
            m_shown = true;
            return;
        }
        if (!m_shown || !m_window) return;
        // The window is in the middle of removing the alert's view: hide and
        // release it on the next turn.
        auto released = std::move(m_window);
        ui::postToMainLoop([released] { released->setHidden(true); });
    }

private:
    std::shared_ptr<ui::Window> m_window;
    bool m_shown = false;
};

// The empty screen at the root of an alert's window.
class AlertHostController : public ui::ViewController {
public:
    const char* typeName() const override { return "AlertHostController"; }
};

// Null means that no indicator is up. The slot is returned by reference so that starting can fill
// it and stopping can move its content out.
std::shared_ptr<ui::ActivityIndicatorView>& indicatorSlot() {
    static std::shared_ptr<ui::ActivityIndicatorView> indicator;
    return indicator;
}

} // namespace

// ---- alerts

void CRUtilitiesUI::showAlertWithTitleMessage(const std::string& title, const std::string& message) {
    showAlertWithTitleMessageCompletionHandler(title, message, {});
}

// The alert is returned even when show found no scene to put it in, so a non-null result doesn't
// prove that it is visible. An empty completion is allowed; OK then just closes the alert.
std::shared_ptr<ui::AlertController> CRUtilitiesUI::showAlertWithTitleMessageCompletionHandler(
    const std::string& title, const std::string& message, std::function<void()> completion) {
    auto alert = ui::AlertController::make(title, message, ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::make("OK", ui::AlertActionStyle::Default, [completion](ui::AlertAction&) {
        if (completion) completion();
    }));
    show(alert, true);
    return alert;
}

std::shared_ptr<ui::AlertController> CRUtilitiesUI::showAlertWithTitleMessageActions(
    const std::string& title, const std::string& message,
    const std::vector<std::shared_ptr<ui::AlertAction>>& actions) {
    auto alert = ui::AlertController::make(title, message, ui::AlertControllerStyle::Alert);
    for (const auto& action : actions) {
        // Null entries are skipped, so a caller may pass optional actions without filtering them.
        // The colour is set on the caller's own action objects, replacing one chosen earlier.
        if (!action) continue;
        action->setTitleTextColor(ui::Color::systemBlue());
        alert->addAction(action);
    }
    show(alert, true);
    return alert;
}

void CRUtilitiesUI::showAlertToSettingsMessage(const std::string& title, const std::string& message) {
    auto settings =
        ui::AlertAction::make(base::localized("Settings"), ui::AlertActionStyle::Default, [](ui::AlertAction&) {
            // If the settings address can't be parsed, the tap opens nothing.
            if (auto url = base::URL::fromString(kAppSettingsURL)) ui::Application::shared().openURL(*url);
        });
    auto cancel = ui::AlertAction::make("Cancel", ui::AlertActionStyle::Cancel);
    showAlertWithTitleMessageActions(title, message, {settings, cancel});
}

// Presents the alert from an empty root screen in a new window, so it doesn't depend on what the
// app's own screens are presenting. Without a current window or its scene the alert is only logged
// and dropped.
void CRUtilitiesUI::show(const std::shared_ptr<ui::AlertController>& alert, bool animated) {
    if (!alert) return;
    // Read before the new window is made key, since afterwards this lookup could answer with the
    // alert's own window.
    auto current = currentWindow();
    ui::WindowScene* scene = current ? current->windowScene() : nullptr;
    if (!scene) {
        LOG_WARN("CRUtilities: no window scene to show the alert \"%s\"", alert->title().c_str());
        return;
    }
    auto window = ui::Window::create(scene);
    window->setFrame(current->frame());
    window->setRootViewController(std::make_shared<AlertHostController>());
    if (auto tint = current->ownTintColor()) window->setTintColor(tint);
    // One level above the current window: over a window at level 0 the alert's is at 1, and a
    // second alert opened while that one is key goes to 2.
    window->setWindowLevel(current->windowLevel() + 1);
    window->makeKeyAndVisible();
    // The view has to exist before the keeper can be added, and the keeper must be inside before
    // the presentation so that it notices the alert entering the window. It also holds the window
    // once the local pointer here is gone.
    alert->loadViewIfNeeded();
    alert->view()->addSubview(std::make_shared<AlertWindowKeeper>(window));
    window->rootViewController()->presentViewController(alert, animated);
    // After a refusal the keeper never saw a window, so its own clean-up would not run and the
    // empty window would stay over the app.
    if (!alert->presentingViewController()) window->setHidden(true); // refused: nothing keeps the window
}

// Looks only at a view that is already loaded, so asking has no side effect on the alert. The
// answer is null before show has added the keeper and again once the keeper has let its window go.
std::shared_ptr<ui::Window> CRUtilitiesUI::alertWindow(const ui::AlertController& alert) {
    const auto& view = alert.viewIfLoaded();
    if (!view) return nullptr;
    for (const auto& sub : view->subviews())
        if (auto* keeper = dynamic_cast<AlertWindowKeeper*>(sub.get())) return keeper->window_();
    return nullptr;
}

// ---- errors

base::Error CRUtilitiesUI::errorWithTitleTextCode(const std::string& title, const std::string& text, long code) {
    return base::Error(CRPreferences::errorDomain(), code, title, text);
}

base::Error CRUtilitiesUI::errorWithTitleText(const std::string& title, const std::string& text) {
    return errorWithTitleTextCode(title, text, -1);
}

base::Error CRUtilitiesUI::errorWithText(const std::string& text) {
    return errorWithTitleTextCode(base::localized("Error"), text, -1);
}

// Works on a copy, so the parent passed in stays unchanged; the result keeps the parent's own
// details and carries the other error as its cause.
base::Error CRUtilitiesUI::appendUnderlyingErrorToParentError(const base::Error& underlying,
                                                              const base::Error& parent) {
    base::Error error = parent;
    error.setUnderlyingError(underlying);
    return error;
}

// ---- presenting

void CRUtilitiesUI::showControllerAsPopoverFromParentControllerSourceViewSourceRectBarButtonItem(
    const std::shared_ptr<ui::ViewController>& controller, ui::ViewController* parent,
    const std::shared_ptr<ui::View>& sourceView, ui::Rect sourceRect,
    const std::shared_ptr<ui::BarButtonItem>& barButtonItem) {
    // The anchor is chosen below: a bar button item wins, and the source view and rectangle count
    // only without one. When there is no popover controller, the screen is still presented, just
    // without an anchor.
    if (!controller || !parent) return;
    controller->setModalPresentationStyle(ui::ModalPresentationStyle::Popover);
    if (auto* popover = controller->popoverPresentationController()) {
        if (barButtonItem) {
            popover->setBarButtonItem(barButtonItem);
        } else {
            popover->setSourceView(sourceView);
            popover->setSourceRect(sourceRect);
        }
        // Needs a parent owned by a shared pointer. A parent that implements the popover delegate
        // interface is made the delegate; for other parents the delegate is left as it was.
        auto self = parent->shared_from_this();
        if (auto delegate = std::dynamic_pointer_cast<ui::PopoverPresentationControllerDelegate>(self))
            popover->setDelegate(delegate);
    }
    parent->presentViewController(controller, true);
}

void CRUtilitiesUI::showControllerAsPopoverFromParentControllerBarButtonItem(
    const std::shared_ptr<ui::ViewController>& controller, ui::ViewController* parent,
    const std::shared_ptr<ui::BarButtonItem>& barButtonItem) {
    showControllerAsPopoverFromParentControllerSourceViewSourceRectBarButtonItem(controller, parent, nullptr, {},
                                                                                 barButtonItem);
}

void CRUtilitiesUI::showControllerAsPopoverFromParentControllerSourceView(
    const std::shared_ptr<ui::ViewController>& controller, ui::ViewController* parent,
    const std::shared_ptr<ui::View>& sourceView) {
    // The popover points at the whole source view. The check keeps a null view from being
    // dereferenced and passes an empty rectangle instead.
    showControllerAsPopoverFromParentControllerSourceViewSourceRectBarButtonItem(
        controller, parent, sourceView, sourceView ? sourceView->bounds() : ui::Rect{}, nullptr);
}

// The new navigation controller is returned to the caller even if no screen was found to present
// it from; null comes back only for a null controller.
std::shared_ptr<ui::NavigationController> CRUtilitiesUI::showControllerAsFormSheetFromParentController(
    const std::shared_ptr<ui::ViewController>& controller, ui::ViewController* parent) {
    if (!controller) return nullptr;
    auto navigation = std::make_shared<ui::NavigationController>(controller);
    navigation->navigationBar().setBarStyle(ui::BarStyle::Black);
    showNavigationControllerAsFormSheetFromParentController(navigation, parent);
    return navigation;
}

void CRUtilitiesUI::showNavigationControllerAsFormSheetFromParentController(
    const std::shared_ptr<ui::NavigationController>& controller, ui::ViewController* parent) {
    if (!controller) return;
    controller->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    controller->setModalTransitionStyle(ui::ModalTransitionStyle::CrossDissolve);
    // Keeps the fallback screen alive while the raw parent pointer refers to it. It comes from the
    // main window, not the current one, so that a sheet isn't presented from an alert's
    // short-lived window.
    std::shared_ptr<ui::ViewController> root;
    if (!parent) {
        auto window = mainWindow();
        root = window ? window->rootViewController() : nullptr;
        parent = root.get();
    }
    if (!parent) {
        LOG_WARN("CRUtilities: no screen to present a form sheet from");
        return;
    }
    parent->presentViewController(controller, true);
}

void CRUtilitiesUI::addControllerAsChildFromParentControllerToView(
    const std::shared_ptr<ui::ViewController>& controller, ui::ViewController& parent, ui::View& container) {
    if (!controller) return;
    // The controller joins its parent before its view is requested here, so code that runs on
    // loading the view can already reach the parent.
    parent.addChild(controller);
    controller->didMoveToParent(&parent);
    auto view = controller->view();
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    view->setFrame(container.bounds()); // pinned to all four edges
    container.addSubview(view);
}

// ---- windows and screens

std::shared_ptr<ui::Window> CRUtilitiesUI::currentWindow() {
    for (const auto& scene : ui::Application::shared().connectedScenes())
        if (auto key = scene->keyWindow()) return key;
    return nullptr;
}

std::shared_ptr<ui::Window> CRUtilitiesUI::mainWindow() {
    // The scene's own window sits lowest; alerts and covers stand above it.
    for (const auto& scene : ui::Application::shared().connectedScenes()) {
        auto windows = scene->windows();
        if (!windows.empty()) return windows.front();
    }
    return nullptr;
}

// Follows the key window, so during an alert this can be the empty host screen of the alert's
// window instead of the app's own root.
std::shared_ptr<ui::ViewController> CRUtilitiesUI::rootViewController() {
    auto window = currentWindow();
    return window ? window->rootViewController() : nullptr;
}

// Only queues the work, so activityIndicator may still answer null right after this returns.
// Starts aren't counted: a second one while an indicator is up does nothing, and a single stop
// ends them all.
void CRUtilitiesUI::startActivityIndicator(std::shared_ptr<CRUITheme> theme) {
    ui::postToMainLoop([theme = std::move(theme)] {
        if (indicatorSlot()) return;
        auto window = mainWindow();
        auto root = window ? window->rootViewController() : nullptr;
        if (!root) return;
        auto indicator = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::Medium);
        ui::Rect screen = ui::Screen::main().bounds();
        auto host = root->view();
        // Screen-sized and centred on the host, even if the host is smaller: with a host 400 wide
        // on a screen 800 wide, x is 200 - 400 = -200, so the overlay spans -200 to 600.
        indicator->setFrame(ui::Rect(host->bounds().width() / 2 - screen.width() / 2,
                                     host->bounds().height() / 2 - screen.height() / 2, screen.width(),
                                     screen.height()));
        indicator->setHidesWhenStopped(true);
        if (theme) theme->customizeActivityIndicator(*indicator);
        // Set after the theme has had its turn, so the dimming black stays whatever background the
        // theme may have chosen.
        indicator->setBackgroundColor(ui::Color::black());
        indicator->setClipsToBounds(true);
        indicator->setAlpha(0.5);
        indicator->setAccessibilityIdentifier("activityIndicator");
        host->addSubview(indicator);
        indicator->startAnimating();
        // Blocks touches on the whole root view; stopActivityIndicator has to run to enable them
        // again.
        host->setUserInteractionEnabled(false);
        indicatorSlot() = indicator;
    });
}

void CRUtilitiesUI::stopActivityIndicator() {
    ui::postToMainLoop([] {
        // Moving out leaves the slot null, so a repeated stop returns at once and a later start
        // can show a new indicator.
        auto indicator = std::move(indicatorSlot());
        if (!indicator) return;
        indicator->stopAnimating();
        // Taken before the removal, which detaches the indicator from its host; afterwards there
        // would be no way to find the view to unlock.
        ui::View* host = indicator->superview();
        indicator->removeFromSuperview();
        if (host) host->setUserInteractionEnabled(true);
    });
}

std::shared_ptr<ui::ActivityIndicatorView> CRUtilitiesUI::activityIndicator() { return indicatorSlot(); }

// Shows one banner at a time per screen: an earlier one is removed at once, without fading, before
// the new one is added. The result is null when there is no screen to show it on.
std::shared_ptr<CRSnackbarView> CRUtilitiesUI::showSnackbarOnViewControllerWithTextAndImage(
    ui::ViewController* controller, const std::string& text, std::optional<ui::Image> image, const CRUITheme* theme) {
    std::shared_ptr<ui::ViewController> fallback;
    ui::ViewController* target = controller;
    if (!target) {
        fallback = rootViewController();
        target = fallback.get();
    }
    if (target) {
        for (const auto& sub : target->view()->subviews())
            if (dynamic_cast<CRSnackbarView*>(sub.get())) {
                // Removing changes the list of subviews being walked, so the loop must end right
                // here.
                sub->removeFromSuperview();
                break;
            }
    }
    auto snackbar = CRSnackbarView::make(text, std::move(image), theme);
    if (!snackbar->showOn(controller)) return nullptr;
    std::weak_ptr<CRSnackbarView> weak = snackbar;
    // The banner owns this timer, so the callback refers back to it weakly; a strong reference
    // would keep both alive until the timer fired.
    snackbar->setTimer(base::performAfter(
        std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(kSnackbarSeconds)), [weak] {
            if (auto s = weak.lock()) hideSnackbar(s);
        }));
    return snackbar;
}

// The same constant serves as waiting time and as fade length, so an undisturbed banner is gone
// after about twice kSnackbarSeconds. The weak references let a banner that was released meanwhile
// be skipped.
void CRUtilitiesUI::hideSnackbar(const std::shared_ptr<CRSnackbarView>& snackbar) {
    if (!snackbar) return;
    std::weak_ptr<CRSnackbarView> weak = snackbar;
    ui::View::animate(
        kSnackbarSeconds,
        [weak] {
            if (auto s = weak.lock()) s->setAlpha(0);
        },
        [weak](bool) {
            if (auto s = weak.lock()) s->removeFromSuperview();
        });
}

// ---- layout helpers

std::shared_ptr<ui::StackView> CRUtilitiesUI::stackViewStyleForTableViewCellWithIconTitleImageViewLabel(
    std::optional<ui::Image> icon, const std::string& title, ui::ImageView& imageView, ui::Label& label) {
    // Both views must be owned by shared pointers, because the stack takes shared ownership of
    // them below. With an empty title they are still set up, but the stack is returned without
    // content.
    auto stack = std::make_shared<ui::StackView>();
    stack->setAxis(ui::LayoutAxis::Horizontal);
    stack->setDistribution(ui::StackDistribution::Fill);
    stack->setSpacing(6);
    label.setFont(ui::Font::systemFont(12));
    label.setLineBreakMode(ui::LineBreakMode::TruncateTail);
    if (icon) {
        imageView.setImage(icon->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
    } else {
        // Without an icon the image view is emptied and hidden but still added, so the stack has
        // the same two members either way.
        imageView.setFrame({});
        imageView.setHidden(true);
    }
    label.setText(title);
    if (!title.empty()) {
        stack->addArrangedSubview(std::static_pointer_cast<ui::View>(imageView.shared_from_this()));
        stack->addArrangedSubview(std::static_pointer_cast<ui::View>(label.shared_from_this()));
    }
    return stack;
}

// Looks only at the direct children of the search bar's first subview and takes the first text
// field there. The pointer is not owning and is valid only as long as that field lives.
ui::TextField* CRUtilitiesUI::textFieldForSearchBar(ui::SearchBar& searchBar) {
    if (searchBar.subviews().empty()) return nullptr;
    for (const auto& sub : searchBar.subviews().front()->subviews())
        if (auto* field = dynamic_cast<ui::TextField*>(sub.get())) return field;
    return nullptr;
}

bool CRUtilitiesUI::isCompactMode() {
    // Tested against Regular, so a size class that is still unspecified counts as compact too.
    return ui::Application::shared().defaultTraitCollection().horizontalSizeClass != ui::SizeClass::Regular;
}

bool CRUtilitiesUI::isModernTablet() {
    auto& app = ui::Application::shared();
    return app.isSystemVersionAtLeast(18) && app.userInterfaceIdiom() == ui::UserInterfaceIdiom::Pad;
}

bool CRUtilitiesUI::isEmbeddedInMoreListControllerWithNavigationController(const ui::NavigationController& navigation) {
    for (const auto& controller : navigation.viewControllers())
        if (std::string_view(controller->typeName()) == "MoreListController") return true;
    return false;
}

// Goes from the most specific source to the least: the scene of the reference view, that of the
// key window, then the first foreground scene. A view that isn't in a window yet thus gets the key
// window's orientation.
ui::InterfaceOrientation CRUtilitiesUI::checkInterfaceOrientationForLayoutFromReferenceView(const ui::View* reference) {
    if (reference && reference->window() && reference->window()->windowScene())
        return reference->window()->windowScene()->interfaceOrientation();
    if (auto current = currentWindow(); current && current->windowScene())
        return current->windowScene()->interfaceOrientation();
    for (const auto& scene : ui::Application::shared().connectedScenes()) {
        auto state = scene->activationState();
        if (state == ui::SceneActivationState::ForegroundActive ||
            state == ui::SceneActivationState::ForegroundInactive)
            return scene->interfaceOrientation();
    }
    return ui::InterfaceOrientation::Unknown;
}

bool CRUtilitiesUI::checkIsInterfacePortraitForLayoutFromReferenceView(const ui::View* reference) {
    // Unknown: the device's orientation decides, and it reads as unknown
    // here (no sensors), which counts as portrait.
    auto orientation = checkInterfaceOrientationForLayoutFromReferenceView(reference);
    return orientation != ui::InterfaceOrientation::LandscapeLeft &&
           orientation != ui::InterfaceOrientation::LandscapeRight;
}

void CRUtilitiesUI::reloadDataAnimated(ui::TableView& table, bool animated) { table.reloadData(); }

// ---- resources

std::optional<ui::Image> CRUtilitiesUI::iconImageWithName(const CRThemeManager* themeManager, const std::string& name) {
    // Without a manager the built-in icons are used, so callers needn't have a theme to get an
    // image.
    return themeManager ? themeManager->iconImageWithName(name) : CRThemeManager::builtInIconImageWithName(name);
}

std::function<std::optional<ui::Image>(const std::string&)> CRUtilitiesUI::iconLookup(
    std::weak_ptr<const CRThemeManager> themeManager) {
    // The lookup may outlive the manager, as it holds it only weakly; once the manager is gone,
    // names resolve to built-in icons. During a call the locked pointer lasts until the image is
    // returned.
    return [themeManager = std::move(themeManager)](const std::string& name) {
        return iconImageWithName(themeManager.lock().get(), name);
    };
}

// A file in the container folders takes precedence over the resource of the same name that paths
// supplies. Which folder is searched depends on isCorvane20.
std::optional<std::string> CRUtilitiesUI::htmlZipStyleURLForResourceWithExtension(const CRPreferences& preferences,
                                                                                  const CRContainerPaths& paths,
                                                                                  const std::string& name,
                                                                                  const std::string& extension) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // "page" with "html" becomes "page.html"; with an empty extension the name is used as it is,
    // without a trailing dot.
    std::string file = extension.empty() ? name : name + "." + extension;
    fs::path replacement = preferences.isCorvane20()
                               ? fs::path(paths.corvaneSystemFilesFolderPath()) / file
                               : fs::path(paths.corvaneResourcesFolderPath()) / "htmlzip" / file;
    // Empty paths must not count, since the candidate could then be a relative path matched
    // against the working directory. The error code overload makes a failing file check read as
    // "not there" instead of throwing.
    if (!paths.empty() && fs::exists(replacement, ec)) return replacement.string();
    return paths.pathForResource(name, extension);
}

} // namespace corvane

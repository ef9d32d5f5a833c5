#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/CRHelpButtonStyling.h"
#include "base/ObserverToken.h"
#include "ui/NavigationController.h"
#include "ui/PopoverPresentationController.h"
#include "ui/ViewController.h"

namespace ui {
class BarButtonItem;
class Button;
class PanGestureRecognizer;
class SwipeGestureRecognizer;
} // namespace ui

namespace corvane {

class CRCustomSplitViewController;
class CRThemeManager;
class CRUTCTimer;

// What a pane's screen may ask of its split view.
class CRCustomSplitViewControllerProtocol {
public:
    virtual ~CRCustomSplitViewControllerProtocol() = default;
    virtual void showContentsFullScreen() = 0;
    virtual void hideContentsViewAnimation() = 0;
    virtual void showDetailsViewController(const std::shared_ptr<ui::ViewController>& controller) = 0;
    virtual void showControllerAsPopoverFromBarButtonItem(const std::shared_ptr<ui::ViewController>& controller,
                                                          const std::shared_ptr<ui::BarButtonItem>& item) = 0;
    virtual void dismissPopover() = 0;
    virtual void setContentsWidthAnimated(std::int64_t width, bool animated) = 0;
    virtual ui::NavigationController* splitViewNavigationController() const = 0;
    virtual bool isContentsVisible() const = 0;
    virtual void setIsContentsVisible(bool visible) = 0;
    virtual std::int64_t contentsWidth() const = 0;
    virtual void setLeftBarButtons(std::vector<std::shared_ptr<ui::BarButtonItem>> buttons) = 0;
    virtual void setRightBarButtons(std::vector<std::shared_ptr<ui::BarButtonItem>> buttons) = 0;
};

// A pane's screen (contents or details): the split view sets itself there
// when it loads the screen into a pane.
class CRCustomPaneViewControllerProtocol {
public:
    virtual ~CRCustomPaneViewControllerProtocol() = default;
    virtual void setSplitViewControllerDelegate(const std::weak_ptr<CRCustomSplitViewControllerProtocol>& delegate) = 0;
    virtual std::shared_ptr<CRCustomSplitViewControllerProtocol> splitViewControllerDelegate() const = 0;
};

// The shared base of the two-pane module screens: a contents pane on the
// leading side whose width the user can drag, open and close, and a details
// pane filling the rest, with the default bar buttons (show contents,
// brightness, favourites, help) and the popovers shown from them.
class CRCustomSplitViewController : public ui::ViewController,
                                    public CRCustomSplitViewControllerProtocol,
                                    public ui::PopoverPresentationControllerDelegate {
public:
    static constexpr std::int64_t kDefaultContentsWidth = 220;
    static constexpr std::int64_t kMinimumContentsWidth = 40;
    static constexpr double kAnimationSeconds = 0.5;

    // What the split view takes from outside: the help setting and the
    // screens of its popovers. A popover it is not handed has no button:
    // without a brightness or favourites popover there is no such button,
    // and the help button shows only with the setting on and a help popover.
    struct Services {
        // Whether the module screens show the help button; asked each time
        // the bar's buttons are laid out, so a new configuration shows next time.
        std::function<bool()> displayHelpInEveryModule;
        std::function<std::shared_ptr<ui::ViewController>()> brightnessPopover;
        std::function<std::shared_ptr<ui::ViewController>()> favoritesPopover;
        // The help menu for `parent`, the screen its entries open over.
        std::function<std::shared_ptr<ui::ViewController>(const std::shared_ptr<ui::ViewController>& parent)>
            helpPopover;
        // How the help button looks (an icon, or the operator's text on a
        // filled background); asked at every theme pass. Without it the
        // button shows the help icon.
        std::shared_ptr<const CRHelpButtonStyling> helpButtonAppearance;
        // The app's UTC clock, which the module screens show in their bars
        // (none: a screen's clock runs a timer of its own).
        std::shared_ptr<CRUTCTimer> utcTimer;
        // The app's themes, whose current one colours the split view and the
        // screens it makes (none: they keep the platform's colours).
        std::shared_ptr<CRThemeManager> themeManager;
    };

    explicit CRCustomSplitViewController(Services services = {});
    CRCustomSplitViewController(std::shared_ptr<ui::ViewController> contents, std::shared_ptr<ui::ViewController> details,
                                Services services = {});
    ~CRCustomSplitViewController() override;
    const char* typeName() const override { return "CRCustomSplitViewController"; }
    // The themes the split view and the screens it makes are coloured by.
    const std::shared_ptr<CRThemeManager>& themeManager() const { return m_services.themeManager; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void traitCollectionDidChange(const ui::TraitCollection& previous) override;
    virtual void updateTraitCollection();
    virtual void updateOrientation();
    virtual void updateColorScheme();

    // Panes.
    void configureSplitViewControllerWithContentsViewControllerDetailsViewController(
        std::shared_ptr<ui::ViewController> contents, std::shared_ptr<ui::ViewController> details);
    void loadContentsViewController(std::shared_ptr<ui::ViewController> controller);
    void loadDetailsViewController(std::shared_ptr<ui::ViewController> controller);
    void unloadViewControllerFromSplitViewController(ui::ViewController& controller);
    void showDetailsViewController(const std::shared_ptr<ui::ViewController>& controller) override;
    ui::NavigationController* splitViewNavigationController() const override { return navigationController(); }
    void setTitle(std::string title) override;
    void setTitleView(std::shared_ptr<ui::View> view);

    // Width and visibility of the contents pane.
    bool isContentsVisible() const override { return m_contentsVisible; }
    void setIsContentsVisible(bool visible) override;
    void assignIsContentsVisibleWithCompletionHandler(bool visible, std::function<void()> completion);
    bool isContentsActionEnabled() const { return m_contentsActionEnabled; }
    void setIsContentsActionEnabled(bool enabled);
    void showContentsFullScreen() override;
    virtual void showContentsViewAnimation();
    void hideContentsViewAnimation() override;
    void showContentsViewAnimationWithCompletionHandler(std::function<void()> completion);
    void hideContentsViewAnimationWithCompletionHandler(std::function<void()> completion);
    std::int64_t contentsWidth() const override { return m_contentsWidth; }
    void setContentsWidth(std::int64_t width);
    void setContentsWidthAnimated(std::int64_t width, bool animated) override;
    std::int64_t defaultContentsWidth() const { return kDefaultContentsWidth; }
    bool userCanChangeContentsWidth() const { return m_userCanChangeWidth; }
    void setUserCanChangeContentsWidth(bool can) { m_userCanChangeWidth = can; }
    void disableSwipeGestures();
    // The contents pane's on-screen width (the width constraint's constant).
    double contentsViewWidthConstant() const { return m_widthConstant; }
    std::int64_t contentsStartWidth() const { return m_contentsStartWidth; }

    // Bar buttons.
    void configureToolbar();
    void configureDefaultLeftButtons();
    void configureDefaultRightButtons();
    virtual std::vector<std::shared_ptr<ui::BarButtonItem>> defaultLeftBarButtons();
    virtual std::vector<std::shared_ptr<ui::BarButtonItem>> defaultRightBarButtons();
    void setLeftBarButtons(std::vector<std::shared_ptr<ui::BarButtonItem>> buttons) override;
    void setRightBarButtons(std::vector<std::shared_ptr<ui::BarButtonItem>> buttons) override;
    const std::vector<std::shared_ptr<ui::BarButtonItem>>& leftBarButtons() const { return m_leftButtons; }
    const std::vector<std::shared_ptr<ui::BarButtonItem>>& rightBarButtons() const { return m_rightButtons; }
    bool leftItemsSupplementDefaultButtons() const { return m_leftSupplement; }
    void setLeftItemsSupplementDefaultButtons(bool on) { m_leftSupplement = on; }
    bool rightItemsSupplementDefaultButtons() const { return m_rightSupplement; }
    void setRightItemsSupplementDefaultButtons(bool on) { m_rightSupplement = on; }

    // Actions.
    virtual void showContents();
    void hideContents();
    void handleRightSwipe();
    void handleLeftSwipe();
    void handlePanGesture(ui::PanGestureRecognizer& recognizer);
    void showBrightnessPopoverAction();
    virtual void showFavoritesAction();
    void helpButtonAction();
    void helpButtonInternalAction() { helpButtonAction(); }

    // Popovers: they stay popovers in compact environments.
    void showControllerAsPopoverFromBarButtonItem(const std::shared_ptr<ui::ViewController>& controller,
                                                  const std::shared_ptr<ui::BarButtonItem>& item) override;
    void dismissPopover() override;
    // Choosing a favourite closes the favourites popover.
    void favoritesViewControllerDidSelectFavorite() { dismissPopover(); }
    ui::ViewController* displayedPopoverController() const { return m_displayedPopover.lock().get(); }

    ui::View& contentsView() { return *m_contentsView; }
    ui::View& detailsView() { return *m_detailsView; }
    const std::shared_ptr<ui::ViewController>& contentsViewController() const { return m_contents; }
    const std::shared_ptr<ui::ViewController>& detailsViewController() const { return m_details; }
    const std::shared_ptr<ui::BarButtonItem>& showContentsButton() const { return m_showContentsButton; }
    const std::shared_ptr<ui::BarButtonItem>& hideContentsButton() const { return m_hideContentsButton; }
    // Whether the details pane holds what the person is reading, so that a
    // window that turns compact shows it rather than the contents (none by default).
    virtual bool keepsDetailsWhenCompact() const { return false; }
    // The contents pane was set to move (shown, hidden, full screen, by a
    // button, a swipe or a call); it has its new width from the next turn.
    virtual void contentsPaneDidMove() {}
    const std::shared_ptr<ui::BarButtonItem>& brightnessButton() const { return m_brightnessButton; }
    const std::shared_ptr<ui::BarButtonItem>& favoritesButton() const { return m_favoritesButton; }
    const std::shared_ptr<ui::BarButtonItem>& helpButton() const { return m_helpButton; }
    // The button the help item shows while help is a text; none before.
    const std::shared_ptr<ui::Button>& helpButtonInternal() const { return m_helpButtonInternal; }

protected:
    const std::shared_ptr<CRUTCTimer>& utcTimer() const { return m_services.utcTimer; }
    bool isCompact() const;
    void layoutPanes();
    void fitToContainer();
    // The width an open contents pane has where the window stands now: the
    // default beside the details; in a compact window the whole width, or
    // none while the details hold what the person is reading.
    double openContentsWidthForTraits() const;
    // Gives an open contents pane that width at once (a closed one stays closed).
    void fitOpenContentsToTraits();

private:
    void configureDefaultParameters();
    // There is a help menu to open and the bar offers help (see above).
    bool showsHelpButton() const;
    void applyHelpButtonAppearance();
    void animateWidthTo(double width, std::function<void()> completion = {});
    void loadPane(const std::shared_ptr<ui::ViewController>& controller, ui::View* pane, const char* missing);
    std::weak_ptr<CRCustomSplitViewControllerProtocol> selfAsDelegate();

    Services m_services;
    std::shared_ptr<ui::View> m_contentsView, m_detailsView;
    std::shared_ptr<ui::ViewController> m_contents, m_details;
    std::shared_ptr<ui::ViewController> m_initialContents, m_initialDetails;
    std::shared_ptr<ui::BarButtonItem> m_showContentsButton, m_hideContentsButton, m_brightnessButton,
        m_favoritesButton, m_helpButton;
    std::shared_ptr<ui::Button> m_helpButtonInternal;
    std::vector<std::shared_ptr<ui::BarButtonItem>> m_leftButtons, m_rightButtons;
    bool m_leftSupplement = true, m_rightSupplement = true;
    bool m_contentsVisible = true;
    bool m_contentsActionEnabled = true;
    bool m_userCanChangeWidth = true;
    std::int64_t m_contentsWidth = kDefaultContentsWidth;
    std::int64_t m_contentsStartWidth = 0;
    double m_widthConstant = kDefaultContentsWidth;
    std::shared_ptr<ui::PanGestureRecognizer> m_pan;
    std::shared_ptr<ui::SwipeGestureRecognizer> m_rightSwipe, m_leftSwipe;
    std::weak_ptr<ui::ViewController> m_displayedPopover;
    base::ObserverToken m_themeObserver;
};

// The navigation controller that wraps a pane's screen so it can push further
// screens inside the pane; it hands the split view on to its root screen.
class CRCustomSplitViewNavigationController : public ui::NavigationController,
                                              public CRCustomPaneViewControllerProtocol {
public:
    // The bar takes the colours of `themeManager`'s current theme (none: the platform's).
    CRCustomSplitViewNavigationController(std::shared_ptr<ui::ViewController> root,
                                          std::shared_ptr<CRThemeManager> themeManager);
    const char* typeName() const override { return "CRCustomSplitViewNavigationController"; }
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void updateColorScheme();
    void setSplitViewControllerDelegate(const std::weak_ptr<CRCustomSplitViewControllerProtocol>& delegate) override;
    std::shared_ptr<CRCustomSplitViewControllerProtocol> splitViewControllerDelegate() const override {
        return m_delegate.lock();
    }

private:
    std::shared_ptr<CRThemeManager> m_themeManager;
    std::weak_ptr<CRCustomSplitViewControllerProtocol> m_delegate;
    base::ObserverToken m_themeObserver;
};

} // namespace corvane

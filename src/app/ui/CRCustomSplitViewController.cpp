/*
 * Lays out a contents pane beside a details pane, hosts a child controller in each, and drives the
 * contents width from buttons, swipes, drags and size-class changes. Width changes end in
 * layoutPanes(), which reads m_widthConstant, the width on screen; m_contentsWidth is the stored
 * width that drags start from, and m_contentsVisible is a separate flag that the bar buttons and
 * drags leave alone. Loading the view sets the defaults before the initial panes go in, and each
 * appearance refits the view, rebuilds the bar and applies the theme. A navigation controller for
 * use inside a pane follows at the end.
 */
#include "app/ui/CRCustomSplitViewController.h"

#include <algorithm>
#include <cmath>

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "core/screens/CRUtilitiesUI.h"
#include "log/Log.h"
#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/ColumnsView.h"
#include "ui/NavigationBar.h"
#include "ui/PanGestureRecognizer.h"
#include "ui/Screen.h"
#include "ui/SwipeGestureRecognizer.h"
#include "ui/Window.h"

namespace corvane {

namespace {
// The cast is unchecked, so T must be the real class behind the pointer. An expired pointer gives
// null, which callers test before use.
template <class T>
std::shared_ptr<T> lockAs(const std::weak_ptr<ui::ViewController>& weak) {
    return std::static_pointer_cast<T>(weak.lock());
}
} // namespace

// Builds only what needs no pointer to this object. The button actions are set in loadView(),
// because weak_from_this() is still empty while a constructor runs.
CRCustomSplitViewController::CRCustomSplitViewController(Services services) : m_services(std::move(services)) {
    m_contentsView = std::make_shared<ui::View>();
    m_contentsView->setAccessibilityIdentifier("split.contents");
    m_detailsView = std::make_shared<ui::View>();
    m_detailsView->setAccessibilityIdentifier("split.details");
    auto image = [](const char* symbol) { return ui::Image::systemNamed(symbol); };
    m_showContentsButton = ui::BarButtonItem::withImage(image("sidebar.left"));
    m_showContentsButton->setAccessibilityLabel("Contents");
    m_hideContentsButton = ui::BarButtonItem::withImage(image("sidebar.left"));
    m_hideContentsButton->setAccessibilityLabel("Hide contents");
    m_brightnessButton = ui::BarButtonItem::withImage(image("sun.max"));
    m_brightnessButton->setAccessibilityLabel("Brightness");
    m_favoritesButton = ui::BarButtonItem::withImage(image("star"));
    m_favoritesButton->setAccessibilityLabel("Favorites");
    m_helpButton = ui::BarButtonItem::withImage(image("questionmark.circle"));
    m_helpButton->setAccessibilityLabel("Help");
}

// The panes are only kept here; viewDidLoad() puts them in place once there are views to hold
// them.
CRCustomSplitViewController::CRCustomSplitViewController(std::shared_ptr<ui::ViewController> contents,
                                                         std::shared_ptr<ui::ViewController> details, Services services)
    : CRCustomSplitViewController(std::move(services)) {
    m_initialContents = std::move(contents);
    m_initialDetails = std::move(details);
}

CRCustomSplitViewController::~CRCustomSplitViewController() = default;

// Weak, so a pane that keeps its delegate does not keep the split view alive in a cycle.
std::weak_ptr<CRCustomSplitViewControllerProtocol> CRCustomSplitViewController::selfAsDelegate() {
    return std::static_pointer_cast<CRCustomSplitViewController>(shared_from_this());
}

void CRCustomSplitViewController::loadView() {
    setView(std::make_shared<ui::ColumnsView>());
    auto w = window();
    // A first size only: fitToContainer() replaces it when the view appears and has a superview or
    // a window.
    view()->setFrame(w ? w->bounds() : ui::Application::shared().screen().bounds());
    view()->addSubview(m_contentsView);
    view()->addSubview(m_detailsView);

    // This object owns the recognisers and buttons, so a strong pointer in their callbacks would
    // be a cycle and it would never be destroyed. Each callback locks the weak one and does
    // nothing once the split view is gone.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    m_pan = std::make_shared<ui::PanGestureRecognizer>([weak](ui::GestureRecognizer& g) {
        if (auto self = lockAs<CRCustomSplitViewController>(weak))
            self->handlePanGesture(static_cast<ui::PanGestureRecognizer&>(g));
    });
    m_rightSwipe = std::make_shared<ui::SwipeGestureRecognizer>([weak](ui::GestureRecognizer&) {
        if (auto self = lockAs<CRCustomSplitViewController>(weak)) self->handleRightSwipe();
    });
    m_rightSwipe->setDirection(ui::SwipeDirection::Right);
    m_leftSwipe = std::make_shared<ui::SwipeGestureRecognizer>([weak](ui::GestureRecognizer&) {
        if (auto self = lockAs<CRCustomSplitViewController>(weak)) self->handleLeftSwipe();
    });
    m_leftSwipe->setDirection(ui::SwipeDirection::Left);
    for (auto g : std::initializer_list<std::shared_ptr<ui::GestureRecognizer>>{m_pan, m_rightSwipe, m_leftSwipe}) {
        // Recognising a gesture should not take the touch away from the lists and buttons inside
        // the panes.
        g->setCancelsTouchesInView(false);
        view()->addGestureRecognizer(g);
    }

    m_showContentsButton->setAction([weak](ui::BarButtonItem&) {
        if (auto self = lockAs<CRCustomSplitViewController>(weak)) self->showContents();
    });
    m_hideContentsButton->setAction([weak](ui::BarButtonItem&) {
        if (auto self = lockAs<CRCustomSplitViewController>(weak)) self->hideContents();
    });
    m_brightnessButton->setAction([weak](ui::BarButtonItem&) {
        if (auto self = lockAs<CRCustomSplitViewController>(weak)) self->showBrightnessPopoverAction();
    });
    m_favoritesButton->setAction([weak](ui::BarButtonItem&) {
        if (auto self = lockAs<CRCustomSplitViewController>(weak)) self->showFavoritesAction();
    });
    m_helpButton->setAction([weak](ui::BarButtonItem&) {
        if (auto self = lockAs<CRCustomSplitViewController>(weak)) self->helpButtonAction();
    });
}

void CRCustomSplitViewController::viewDidLoad() {
    // Has to come first: it resets the widths and empties the extra button lists, which would undo
    // anything set up before it.
    configureDefaultParameters();
    m_themeObserver = observeColorSchemeChanges<CRCustomSplitViewController>(
        std::static_pointer_cast<CRCustomSplitViewController>(shared_from_this()),
        [](CRCustomSplitViewController& self) { self.updateColorScheme(); });
    if (m_initialContents || m_initialDetails) {
        // Moved out, so from here on a pane is held through m_contents or m_details and a replaced
        // one is not kept alive by the initial pointers.
        configureSplitViewControllerWithContentsViewControllerDetailsViewController(std::move(m_initialContents),
                                                                                   std::move(m_initialDetails));
    }
    updateColorScheme();
}

// Resets width, visibility and button state to the starting values. Extra bar buttons handed over
// before the view loads are dropped here, so set them afterwards.
void CRCustomSplitViewController::configureDefaultParameters() {
    // On a compact screen the contents start at full width and leave the details none: a view 390
    // wide gives contents 390 and details 0.
    m_contentsWidth = isCompact() ? std::int64_t(view()->bounds().width()) : kDefaultContentsWidth;
    m_leftSupplement = m_rightSupplement = true;
    m_contentsActionEnabled = true;
    m_contentsVisible = true;
    m_leftButtons.clear();
    m_rightButtons.clear();
    m_widthConstant = double(m_contentsWidth);
    m_userCanChangeWidth = true;
    layoutPanes();
}

bool CRCustomSplitViewController::isCompact() const { return traitCollection().isCompactUpright(); }

// Turns m_widthConstant into frames without changing it. In a view 1024 wide, a constant of 320
// gives contents from 0 to 320, details 704 wide from 320 on, and a contents screen 319 wide.
void CRCustomSplitViewController::layoutPanes() {
    if (!isViewLoaded()) return;
    ui::Rect b = view()->bounds();
    // The constant may be wider than the view after a rotation, so it is limited for this pass
    // only. The inner max keeps the upper bound at zero or more, since std::clamp is undefined
    // when the bounds are reversed.
    double w = std::clamp(m_widthConstant, 0.0, std::max(0.0, b.width()));
    m_contentsView->setFrame(ui::Rect(0, 0, w, b.height()));
    m_detailsView->setFrame(ui::Rect(w, 0, std::max(0.0, b.width() - w), b.height()));
    // The panes' screens fill their panes, the contents less a one-point seam.
    if (m_contents && m_contents->viewIfLoaded() && m_contents->viewIfLoaded()->superview() == m_contentsView.get())
        m_contents->viewIfLoaded()->setFrame(ui::Rect(0, 0, std::max(0.0, w - 1), b.height()));
    // A screen is resized only while its view sits in its pane, and viewIfLoaded() avoids loading
    // a view just to measure it.
    if (m_details && m_details->viewIfLoaded() && m_details->viewIfLoaded()->superview() == m_detailsView.get())
        m_details->viewIfLoaded()->setFrame(m_detailsView->bounds());
}

void CRCustomSplitViewController::fitToContainer() {
    // There is no layout engine: the screen takes the size of what holds it.
    ui::Rect b;
    if (auto* super = view()->superview()) b = super->bounds();
    else if (auto w = window()) b = w->bounds();
    else return;
    // A container that has no size yet is ignored, so the panes keep their last frames instead of
    // collapsing to nothing.
    if (b.width() <= 0 || b.height() <= 0) return;
    // The frame is set only when the size differs, but the panes are laid out either way, as the
    // width constant may have changed meanwhile.
    if (view()->frame().width() != b.width() || view()->frame().height() != b.height()) view()->setFrame(b);
    layoutPanes();
}

void CRCustomSplitViewController::viewWillLayoutSubviews() {
    if (m_contentsView && m_detailsView) layoutPanes();
}

void CRCustomSplitViewController::viewWillAppear(bool) {
    fitToContainer();
    configureToolbar();
    updateColorScheme();
}

void CRCustomSplitViewController::viewDidAppear(bool) { fitToContainer(); }

void CRCustomSplitViewController::traitCollectionDidChange(const ui::TraitCollection& previous) {
    auto now = traitCollection();
    // Other trait changes have no bearing on the pane widths, so only the size classes are
    // compared.
    if (now.horizontalSizeClass != previous.horizontalSizeClass || now.verticalSizeClass != previous.verticalSizeClass)
        updateTraitCollection();
}

void CRCustomSplitViewController::updateTraitCollection() {
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // After the size-class change has finished.
    base::DispatchQueue::main().async([weak] {
        auto self = lockAs<CRCustomSplitViewController>(weak);
        // By the time the block runs the split view may be gone or have no view, so both are
        // checked again.
        if (!self || !self->isViewLoaded()) return;
        self->fitToContainer();
        self->fitOpenContentsToTraits();
    });
}

// The width an open contents pane takes for the current size classes: the default width on a
// regular screen, the whole view on a compact one, and 0 on a compact one that keeps its details
// in sight or has no view yet.
double CRCustomSplitViewController::openContentsWidthForTraits() const {
    if (!isCompact()) return double(kDefaultContentsWidth);
    const auto& shown = viewIfLoaded();
    return keepsDetailsWhenCompact() || !shown ? 0.0 : shown->bounds().width();
}

void CRCustomSplitViewController::fitOpenContentsToTraits() {
    if (!isViewLoaded()) return;
    // Only the width on screen follows the traits; m_contentsWidth keeps its value. A pane flagged
    // as hidden keeps its constant and is merely laid out again.
    if (m_contentsVisible) m_widthConstant = openContentsWidthForTraits();
    layoutPanes();
}

void CRCustomSplitViewController::updateOrientation() { configureDefaultRightButtons(); }

// Both old panes leave before either new one enters. A null argument leaves that pane empty, since
// the load methods store it and stop.
void CRCustomSplitViewController::configureSplitViewControllerWithContentsViewControllerDetailsViewController(
    std::shared_ptr<ui::ViewController> contents, std::shared_ptr<ui::ViewController> details) {
    if (m_contents) unloadViewControllerFromSplitViewController(*m_contents);
    if (m_details) unloadViewControllerFromSplitViewController(*m_details);
    loadContentsViewController(std::move(contents));
    loadDetailsViewController(std::move(details));
}

// Adds a controller as a child and its view to a pane. The pane is null while the split view's own
// view is not loaded; then the error is logged and no view is added, so call this after loading.
void CRCustomSplitViewController::loadPane(const std::shared_ptr<ui::ViewController>& controller, ui::View* pane,
                                           const char* missing) {
    // The delegate is handed over before view() is asked for, so a screen that builds its view at
    // that point already knows its split view. Controllers without the protocol are hosted all the
    // same.
    if (auto* paneScreen = dynamic_cast<CRCustomPaneViewControllerProtocol*>(controller.get()))
        paneScreen->setSplitViewControllerDelegate(selfAsDelegate());
    addChild(controller);
    auto v = controller->view();
    if (pane && v) pane->addSubview(v);
    else LOG_ERROR("%s", missing);
    // Containment order: the child is told it has moved only after it has been added and its view
    // is in place.
    controller->didMoveToParent(this);
    layoutPanes();
}

void CRCustomSplitViewController::loadContentsViewController(std::shared_ptr<ui::ViewController> controller) {
    m_contents = std::move(controller);
    if (!m_contents) return;
    loadPane(m_contents, isViewLoaded() ? m_contentsView.get() : nullptr,
             "❌ Error: contentsView or contentsViewController.view is nil");
}

void CRCustomSplitViewController::loadDetailsViewController(std::shared_ptr<ui::ViewController> controller) {
    m_details = std::move(controller);
    if (!m_details) return;
    loadPane(m_details, isViewLoaded() ? m_detailsView.get() : nullptr,
             "❌ Error: detailsView or detailsViewController.view is nil");
}

void CRCustomSplitViewController::unloadViewControllerFromSplitViewController(ui::ViewController& controller) {
    // Removal from the parent may drop the last other reference, so this one keeps the controller
    // alive to the end of the method. It must already be owned by a shared_ptr, or
    // shared_from_this() throws.
    auto keep = controller.shared_from_this();
    // The reverse of loading: the child is warned first, then its view goes, then the parent link.
    controller.willMoveToParent(nullptr);
    if (auto v = controller.viewIfLoaded()) v->removeFromSuperview();
    controller.removeFromParent();
}

// Replaces the details alone and leaves the contents and their width as they are. A null
// controller empties the pane.
void CRCustomSplitViewController::showDetailsViewController(const std::shared_ptr<ui::ViewController>& controller) {
    if (m_details) {
        unloadViewControllerFromSplitViewController(*m_details);
        m_details.reset();
    }
    loadDetailsViewController(controller);
}

void CRCustomSplitViewController::setTitle(std::string title) {
    // Copied here and moved only in the next statement, so both the controller and its navigation
    // item get the text.
    ui::ViewController::setTitle(title);
    navigationItem().setTitle(std::move(title));
}

void CRCustomSplitViewController::setTitleView(std::shared_ptr<ui::View> view) {
    navigationItem().setTitleView(std::move(view));
}

// ---- width and visibility

void CRCustomSplitViewController::animateWidthTo(double width, std::function<void()> completion) {
    // The completion runs only if the animation finished and the split view still exists, so it
    // may never run; do not hang required cleanup on it.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    ui::View::animate(
        kAnimationSeconds,
        [&] {
            // Captured by reference, so this block has to run before animateWidthTo() returns. The
            // stored m_contentsWidth is not touched, which is how the two widths come to differ.
            m_widthConstant = width;
            layoutPanes();
        },
        [weak, completion = std::move(completion)](bool finished) {
            if (finished && completion && weak.lock()) completion();
        });
    // Called right after the animation is set up, not when it ends.
    contentsPaneDidMove();
}

// Opens at the default width, not at the width the user last dragged to.
void CRCustomSplitViewController::showContentsViewAnimation() { animateWidthTo(double(kDefaultContentsWidth)); }
void CRCustomSplitViewController::hideContentsViewAnimation() { animateWidthTo(0); }
void CRCustomSplitViewController::showContentsFullScreen() { animateWidthTo(view()->bounds().width()); }
void CRCustomSplitViewController::showContentsViewAnimationWithCompletionHandler(std::function<void()> completion) {
    animateWidthTo(double(kDefaultContentsWidth), std::move(completion));
}
void CRCustomSplitViewController::hideContentsViewAnimationWithCompletionHandler(std::function<void()> completion) {
    animateWidthTo(0, std::move(completion));
}

void CRCustomSplitViewController::setIsContentsVisible(bool visible) {
    // A drag can open the pane without setting the flag. A start width of zero or more means the
    // latest drag began on the contents, so a hide goes through even when the flag already says
    // hidden.
    if (!visible && (m_contentsVisible || m_contentsStartWidth >= 0)) hideContentsViewAnimation();
    else if (visible && !m_contentsVisible) showContentsViewAnimation();
    m_contentsVisible = visible;
}

// Same rules as setIsContentsVisible(). When the pane is already in the state asked for, no
// animation starts and the completion is not called.
void CRCustomSplitViewController::assignIsContentsVisibleWithCompletionHandler(bool visible,
                                                                               std::function<void()> completion) {
    if (!visible && (m_contentsVisible || m_contentsStartWidth >= 0))
        hideContentsViewAnimationWithCompletionHandler(std::move(completion));
    else if (visible && !m_contentsVisible) showContentsViewAnimationWithCompletionHandler(std::move(completion));
    m_contentsVisible = visible;
}

// Gates the swipes and the show button. Dragging the width depends on m_userCanChangeWidth
// instead.
void CRCustomSplitViewController::setIsContentsActionEnabled(bool enabled) {
    m_contentsActionEnabled = enabled;
    m_showContentsButton->setEnabled(enabled);
}

void CRCustomSplitViewController::setContentsWidth(std::int64_t width) {
    // The stored width is kept while the pane is closed: asking for it then
    // opens the pane at it, where only a pane already showing it is left alone.
    if (width == m_contentsWidth && m_widthConstant == double(m_contentsWidth)) return;
    // At least 40 points of the screen stay clear of the contents. On a screen 1024 wide the limit
    // is 984, so a request for 1100 is stored as 984.
    auto widest = std::int64_t(std::trunc(ui::Application::shared().screen().bounds().width() - 40));
    if (width <= kMinimumContentsWidth) width = kMinimumContentsWidth;
    else width = std::min(width, widest);
    m_contentsWidth = width;
    m_widthConstant = double(width);
    layoutPanes();
}

void CRCustomSplitViewController::setContentsWidthAnimated(std::int64_t width, bool animated) {
    if (!animated) {
        setContentsWidth(width);
        return;
    }
    // The width is limited and stored by setContentsWidth() as usual; only the resulting frame
    // changes are animated.
    ui::View::animate(kAnimationSeconds, [&] { setContentsWidth(width); });
}

// The drag stays active. Call this once the view is loaded: before that there are no recognisers
// to remove, and loadView() would add them later.
void CRCustomSplitViewController::disableSwipeGestures() {
    if (m_rightSwipe) view()->removeGestureRecognizer(*m_rightSwipe);
    if (m_leftSwipe) view()->removeGestureRecognizer(*m_leftSwipe);
}

// ---- bar buttons

void CRCustomSplitViewController::configureToolbar() {
    configureDefaultLeftButtons();
    configureDefaultRightButtons();
}

void CRCustomSplitViewController::configureDefaultLeftButtons() {
    navigationItem().setLeftItemsSupplementBackButton(true);
    auto buttons = defaultLeftBarButtons();
    // Extra buttons follow the defaults when they supplement them. Otherwise they replace the
    // defaults, but only if there are some, so the bar is not left without its own buttons.
    if (m_leftSupplement) buttons.insert(buttons.end(), m_leftButtons.begin(), m_leftButtons.end());
    else if (!m_leftButtons.empty()) buttons = m_leftButtons;
    navigationItem().setLeftBarButtonItems(std::move(buttons));
}

void CRCustomSplitViewController::configureDefaultRightButtons() {
    auto buttons = defaultRightBarButtons();
    if (m_rightSupplement) buttons.insert(buttons.end(), m_rightButtons.begin(), m_rightButtons.end());
    else if (!m_rightButtons.empty()) buttons = m_rightButtons;
    navigationItem().setRightBarButtonItems(std::move(buttons));
}

// Only the show button goes in the bar, yet the hide button gets the same image so the two stay
// alike. Template images are drawn in the tint colour, which lets the theme colour them.
std::vector<std::shared_ptr<ui::BarButtonItem>> CRCustomSplitViewController::defaultLeftBarButtons() {
    if (auto img = m_showContentsButton->image()) {
        auto templ = img->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate);
        m_showContentsButton->setImage(templ);
        m_hideContentsButton->setImage(templ);
    }
    return {m_showContentsButton};
}

std::vector<std::shared_ptr<ui::BarButtonItem>> CRCustomSplitViewController::defaultRightBarButtons() {
    if (auto img = m_favoritesButton->image())
        m_favoritesButton->setImage(img->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
    // The themed icon replaces the initial one only if it is a real image; a system symbol coming
    // back leaves the button as it was.
    if (auto icon = CRUtilitiesUI::iconImageWithName(m_services.themeManager.get(), "brightnessSmallIcon");
        icon && !icon->isSymbol())
        m_brightnessButton->setImage(icon);
    // A split view handed no brightness or favourites popover shows no
    // button for it, rather than one that opens nothing. A tablet of the
    // newer system has its brightness elsewhere (the tab view's sidebar).
    std::vector<std::shared_ptr<ui::BarButtonItem>> out;
    if (m_services.brightnessPopover && !CRUtilitiesUI::isModernTablet()) out.push_back(m_brightnessButton);
    if (m_services.favoritesPopover) out.push_back(m_favoritesButton);
    if (showsHelpButton()) {
        // A configuration applied since the last theme pass shows now.
        applyHelpButtonAppearance();
        if (auto img = m_helpButton->image())
            m_helpButton->setImage(img->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
        out.push_back(m_helpButton);
    }
    return out;
}

void CRCustomSplitViewController::setLeftBarButtons(std::vector<std::shared_ptr<ui::BarButtonItem>> buttons) {
    // Kept as well as shown, because configureToolbar() rebuilds the bar from this list on each
    // appearance.
    m_leftButtons = buttons;
    if (m_leftSupplement) {
        auto all = defaultLeftBarButtons();
        all.insert(all.end(), buttons.begin(), buttons.end());
        navigationItem().setLeftBarButtonItems(std::move(all));
    } else {
        navigationItem().setLeftBarButtonItems(std::move(buttons));
    }
}

void CRCustomSplitViewController::setRightBarButtons(std::vector<std::shared_ptr<ui::BarButtonItem>> buttons) {
    m_rightButtons = buttons;
    if (m_rightSupplement) {
        auto all = defaultRightBarButtons();
        all.insert(all.end(), buttons.begin(), buttons.end());
        navigationItem().setRightBarButtonItems(std::move(all));
    } else {
        navigationItem().setRightBarButtonItems(std::move(buttons));
    }
}

// ---- actions

void CRCustomSplitViewController::showContents() {
    // On a compact screen the button only opens, to full width. Elsewhere it toggles by the width
    // on screen, not by m_contentsVisible, so it also closes a pane that a drag has opened.
    if (isCompact()) {
        animateWidthTo(view()->bounds().width());
        return;
    }
    if (m_widthConstant == 0) showContentsViewAnimation();
    else hideContentsViewAnimation();
}

void CRCustomSplitViewController::hideContents() { hideContentsViewAnimation(); }

void CRCustomSplitViewController::handleRightSwipe() {
    if (!m_contentsActionEnabled) return;
    setIsContentsVisible(true);
    // The call above aims at the default width, or does nothing if the flag is already set; on a
    // compact screen the contents must still go to full width.
    if (isCompact() && m_widthConstant != view()->bounds().width()) animateWidthTo(view()->bounds().width());
}

void CRCustomSplitViewController::handleLeftSwipe() {
    if (!m_contentsActionEnabled) return;
    setIsContentsVisible(false);
    // The show button opens the pane without setting the flag, so the call above may have had
    // nothing to do while the pane is still open.
    if (isCompact() && m_widthConstant != 0) animateWidthTo(0);
}

void CRCustomSplitViewController::handlePanGesture(ui::PanGestureRecognizer& recognizer) {
    if (!m_userCanChangeWidth) return;
    if (recognizer.state() == ui::GestureState::Began) {
        ui::Rect pane = m_contentsView->frame();
        // A drag counts only if it starts on the contents pane or its right edge; -1 marks one
        // that does not, and its later moves are ignored.
        m_contentsStartWidth = recognizer.location().x <= pane.x() + pane.width() ? m_contentsWidth : -1;
    } else if (recognizer.state() == ui::GestureState::Changed && m_contentsStartWidth >= 0) {
        // The translation is added to the width at the start, not to the last one, so limited
        // steps do not add up. From 320, a move of -50.7 is cut to -50 and asks for 270.
        setContentsWidth(m_contentsStartWidth + std::int64_t(std::trunc(recognizer.translation().x)));
    }
}

void CRCustomSplitViewController::showBrightnessPopoverAction() {
    // The factory may be unset or return null; in both cases nothing opens and a popover already
    // shown stays.
    if (m_services.brightnessPopover)
        if (auto popover = m_services.brightnessPopover()) showControllerAsPopoverFromBarButtonItem(popover, m_brightnessButton);
}

void CRCustomSplitViewController::showFavoritesAction() {
    if (m_services.favoritesPopover)
        if (auto popover = m_services.favoritesPopover()) showControllerAsPopoverFromBarButtonItem(popover, m_favoritesButton);
}

bool CRCustomSplitViewController::showsHelpButton() const {
    if (!m_services.helpPopover) return false;
    // A tablet of the newer system offers help in its bar when help is a
    // text, whatever the operator chose for the module screens; as an icon
    // it stays out of the bar. Elsewhere the operator's choice decides.
    if (CRUtilitiesUI::isModernTablet()) {
        const auto& appearance = m_services.helpButtonAppearance;
        // Without an appearance there is no text to show, so the button stays out.
        return appearance && !appearance->displayAsIcon();
    }
    // An unset callback counts as no.
    return m_services.displayHelpInEveryModule && m_services.displayHelpInEveryModule();
}

void CRCustomSplitViewController::helpButtonAction() {
    if (!m_services.helpPopover) return;
    // Shown straight from the button, not kept as the bar's current popover.
    if (auto popover = m_services.helpPopover(shared_from_this()))
        CRUtilitiesUI::showControllerAsPopoverFromParentControllerBarButtonItem(popover, this, m_helpButton);
}

void CRCustomSplitViewController::showControllerAsPopoverFromBarButtonItem(
    const std::shared_ptr<ui::ViewController>& controller, const std::shared_ptr<ui::BarButtonItem>& item) {
    // The earlier popover is dismissed before its pointer is overwritten; afterwards
    // dismissPopover() could no longer recognise it.
    dismissPopover();
    m_displayedPopover = controller;
    CRUtilitiesUI::showControllerAsPopoverFromParentControllerBarButtonItem(controller, this, item);
}

void CRCustomSplitViewController::dismissPopover() {
    auto shown = m_displayedPopover.lock();
    // Dismisses only the popover this class put up. If the user has closed it or another screen is
    // presented instead, that screen is left alone.
    if (!shown || presentedViewController() != shown.get()) return;
    dismissViewController(true);
    m_displayedPopover.reset();
}

void CRCustomSplitViewController::updateColorScheme() {
    auto theme = currentThemeOf(m_services.themeManager);
    // Without a theme the views keep the colours they have.
    if (!theme) return;
    if (auto* nav = navigationController()) theme->customizeNavigationBar(nav->navigationBar());
    theme->customizeCustomSplitView(*view(), *m_contentsView, m_detailsView.get());
    // The help button is left out of this loop because its look depends on the operator's
    // appearance as well; it is handled below, and only when it is shown.
    for (auto& b : {m_brightnessButton, m_favoritesButton, m_showContentsButton, m_hideContentsButton})
        theme->customizeBarButtonItem(*b);
    if (showsHelpButton()) applyHelpButtonAppearance();
}

// Switches the help item between an icon and a text button. It can run repeatedly and in either
// direction, so each branch clears what the other one set.
void CRCustomSplitViewController::applyHelpButtonAppearance() {
    const auto& appearance = m_services.helpButtonAppearance;
    if (!appearance || appearance->displayAsIcon()) {
        // An icon in the theme's help colour; a text button shown before goes.
        m_helpButton->setCustomView(nullptr);
        auto icon = appearance ? appearance->helpIcon()
                               : CRUtilitiesUI::iconImageWithName(m_services.themeManager.get(), "helpIcon");
        if (icon) m_helpButton->setImage(icon->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
        auto theme = currentThemeOf(m_services.themeManager);
        // The theme's colour is used only when there is no appearance at all. An appearance
        // without a tint does not fall back to it, and the button keeps its present tint.
        auto tint = appearance ? appearance->tintColor() : theme ? theme->colorForName("helpButtonColor") : std::nullopt;
        if (tint) m_helpButton->setTintColor(*tint);
        return;
    }
    // Made once and reused, so its action is registered only once however often the appearance is
    // applied.
    if (!m_helpButtonInternal) {
        m_helpButtonInternal = std::make_shared<ui::Button>(ui::ButtonType::Custom);
        m_helpButtonInternal->setAccessibilityIdentifier("split.help");
        std::weak_ptr<ui::ViewController> weak = weak_from_this();
        m_helpButtonInternal->addAction(ui::ControlEvent::TouchUpInside, [weak](ui::Control&) {
            if (auto self = lockAs<CRCustomSplitViewController>(weak)) self->helpButtonInternalAction();
        });
    }
    // Applied on each pass, even to an existing button, so a changed text or colour shows without
    // building a new one.
    appearance->customizeHelpButtonWithHelpButton(*m_helpButtonInternal);
    // Named by the text it shows; an operator's empty text still leaves a
    // button a screen reader can name.
    auto title = m_helpButtonInternal->titleForState(ui::ControlState::Normal).value_or("");
    m_helpButtonInternal->setAccessibilityLabel(title.empty() ? base::localized("Help") : title);
    // The item shows its view alone: no icon of its own beside the text.
    m_helpButton->setImage(std::nullopt);
    m_helpButton->setCustomView(m_helpButtonInternal);
}

// ---- navigation controller of a pane

CRCustomSplitViewNavigationController::CRCustomSplitViewNavigationController(
    std::shared_ptr<ui::ViewController> root, std::shared_ptr<CRThemeManager> themeManager)
    : ui::NavigationController(std::move(root)), m_themeManager(std::move(themeManager)) {}

void CRCustomSplitViewNavigationController::viewDidLoad() {
    ui::NavigationController::viewDidLoad();
    // The observer is kept in a member, and the callback receives the controller as an argument,
    // so it needs no captured pointer.
    m_themeObserver = observeColorSchemeChanges<CRCustomSplitViewNavigationController>(
        std::static_pointer_cast<CRCustomSplitViewNavigationController>(shared_from_this()),
        [](CRCustomSplitViewNavigationController& self) { self.updateColorScheme(); });
}

void CRCustomSplitViewNavigationController::viewWillAppear(bool animated) {
    ui::NavigationController::viewWillAppear(animated);
    // Applied again on each appearance, so the bar does not depend on a change notice alone for
    // its colours.
    updateColorScheme();
}

void CRCustomSplitViewNavigationController::updateColorScheme() {
    if (auto theme = currentThemeOf(m_themeManager)) theme->customizeNavigationBar(navigationBar());
}

// Keeps the delegate and passes it to the screen at the bottom of the stack, if that screen takes
// one. Screens pushed above it are not told.
void CRCustomSplitViewNavigationController::setSplitViewControllerDelegate(
    const std::weak_ptr<CRCustomSplitViewControllerProtocol>& delegate) {
    m_delegate = delegate;
    // With an empty stack the delegate is only stored; a root screen set later does not receive it
    // from here.
    if (viewControllers().empty()) return;
    if (auto* root = dynamic_cast<CRCustomPaneViewControllerProtocol*>(viewControllers().front().get()))
        root->setSplitViewControllerDelegate(delegate);
}

} // namespace corvane

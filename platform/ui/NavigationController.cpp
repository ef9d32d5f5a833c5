/*
 * Keeps a stack of screens and shows the last one, together with a navigation bar and a toolbar.
 * Pushing and setting a stack pass through validStack, pops cut the present stack short, and both
 * end in transition, which works out who comes and goes and swaps m_stack. showTop then exchanges
 * the views and informs the delegate. Until the view is loaded no views are exchanged; loadView
 * puts the current top in place. The bar's methods at the end read the controller's stack through
 * a plain back pointer, which the constructor sets and the destructor clears.
 */
#include "ui/NavigationController.h"

#include <algorithm>
#include <set>

#include "ui/BarButtonItem.h"
#include "ui/MainThread.h"
#include "ui/NavigationItem.h"

namespace ui {

namespace {
constexpr double kBarHeight = 50;
constexpr double kToolbarHeight = 50;

// The views the top item shows in the bar (its items' own views and its title
// view) stand among the bar's subviews, and no others: so they are in the
// window, what they show reaches the page as it changes, and a tap on them
// finds them. A view the app placed elsewhere stays where it is.
void holdItemViews(NavigationBar& bar) {
    std::vector<std::shared_ptr<View>> wanted;
    if (const NavigationItem* item = bar.topItem()) {
        for (const auto* items : {&item->leftBarButtonItems(), &item->rightBarButtonItems()})
            for (const auto& i : *items)
                if (i && i->customView()) wanted.push_back(i->customView());
        if (item->titleView()) wanted.push_back(item->titleView());
    }
    // A copy, since removing a view changes the bar's own list during the loop.
    const std::vector<std::shared_ptr<View>> held(bar.subviews());
    for (const auto& view : held)
        if (std::find(wanted.begin(), wanted.end(), view) == wanted.end()) view->removeFromSuperview();
    // The superview test skips views already in the bar as well as those placed elsewhere.
    for (const auto& view : wanted)
        if (!view->superview()) bar.addSubview(view);
}
} // namespace

// The top screen's item tells the bar when its items or title view change.
void NavigationController::followTopItem(ViewController* oldTop) {
    // m_stack must already hold the new stack here, because both the top and the bar's item are
    // read from it.
    if (oldTop && oldTop != topViewController()) oldTop->navigationItem().setChangeHandler(nullptr);
    // The weak pointer keeps the handler from prolonging the bar's life and makes it do nothing
    // once the bar is gone.
    if (auto* top = topViewController())
        top->navigationItem().setChangeHandler([weak = std::weak_ptr<NavigationBar>(m_bar)] {
            if (auto bar = weak.lock()) holdItemViews(*bar);
        });
    // With an empty stack there is no top item, so this clears the bar.
    holdItemViews(*m_bar);
}

NavigationController::NavigationController() {
    m_bar = std::make_shared<NavigationBar>();
    m_bar->m_controller = this;
    m_toolbar = std::make_shared<Toolbar>();
    m_toolbar->setHidden(true);
    // The top is looked up at each call, so the toolbar follows the stack. The raw this is why the
    // destructor must reset the provider.
    m_toolbar->setItemsProvider([this] {
        auto* top = topViewController();
        return top ? top->toolbarItems() : Toolbar::Items{};
    });
}

// Adds the root directly: transition calls shared_from_this, which needs an owner that does not
// exist during construction.
NavigationController::NavigationController(std::shared_ptr<ViewController> root) : NavigationController() {
    if (root) {
        addChild(root);
        m_stack.push_back(root);
        root->didMoveToParent(this);
    }
}

// The bar and toolbar are shared and may outlive the controller, so their ways back to it are cut
// here.
NavigationController::~NavigationController() {
    if (auto* top = topViewController()) top->navigationItem().setChangeHandler(nullptr);
    m_bar->m_controller = nullptr;
    m_toolbar->setItemsProvider(nullptr);
}

NavigationBar& NavigationController::navigationBar() { return *m_bar; }
Toolbar& NavigationController::toolbar() { return *m_toolbar; }

void NavigationController::loadView() {
    ViewController::loadView();
    auto root = viewIfLoaded();
    m_content = std::make_shared<View>();
    root->addSubview(m_bar);
    root->addSubview(m_content);
    root->addSubview(m_toolbar);
    // Gives m_content its frame before the top view is sized from its bounds. The qualified name
    // runs this layout even if a subclass overrides it.
    NavigationController::viewWillLayoutSubviews();
    // The flags may have been set before the view was loaded.
    m_bar->setHidden(m_barHidden);
    m_toolbar->setHidden(m_toolbarHidden);
    if (auto* top = topViewController()) {
        auto v = top->view();
        v->setFrame(m_content->bounds());
        m_content->addSubview(v);
    }
    followTopItem(nullptr);
}

void NavigationController::viewWillLayoutSubviews() {
    if (!m_content) return;
    Rect b = viewIfLoaded()->bounds();
    m_bar->setFrame(Rect(0, 0, b.width(), kBarHeight));
    // In a view 400 by 800 the toolbar starts at 750, while the content covers all 800 and lies
    // under both bars' areas.
    m_toolbar->setFrame(Rect(0, b.height() - kToolbarHeight, b.width(), kToolbarHeight));
    m_content->setFrame(b);
    for (auto& sub : std::vector<std::shared_ptr<View>>(m_content->subviews())) sub->setFrame(m_content->bounds());
}

ViewController* NavigationController::visibleViewController() const {
    if (auto* presented = presentedViewController()) return presented;
    return topViewController();
}

void NavigationController::setNavigationBarHidden(bool hidden, bool) {
    // There is no content view before loading; the flag is kept for loadView.
    if (m_content) m_content->setNeedsWindowRedraw();
    m_barHidden = hidden;
    m_bar->setHidden(hidden);
}

void NavigationController::setToolbarHidden(bool hidden, bool) {
    if (m_content) m_content->setNeedsWindowRedraw();
    m_toolbarHidden = hidden;
    m_toolbar->setHidden(hidden);
}

bool NavigationController::validStack(const Stack& stack) const {
    std::set<const ViewController*> seen;
    // A set of raw pointers finds repeats: in [A, B, A] the second A fails to insert and the whole
    // stack is refused.
    for (auto& vc : stack) {
        if (!vc || !seen.insert(vc.get()).second) {
            warn("refused a navigation stack with an empty or repeated screen");
            return false;
        }
        if (vc.get() == this || dynamic_cast<const NavigationController*>(vc.get())) {
            warn("refused to push a navigation controller onto a navigation stack");
            return false;
        }
        // A screen of this stack reports the presenter of this controller when
        // the controller is presented; only a screen presented itself is refused.
        if ((vc->parent() && vc->parent() != this) || (!vc->parent() && vc->presentingViewController())) {
            warn(std::string("refused to push ") + vc->typeName() + ", which already has a parent or is presented");
            return false;
        }
    }
    // An empty stack passes, and transition then removes every screen.
    return true;
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> controller, bool animated) {
    checkMainThread("NavigationController::pushViewController");
    if (!controller) return;
    // validStack would refuse the repeat too, but this warning names the screen.
    if (std::find(m_stack.begin(), m_stack.end(), controller) != m_stack.end()) {
        warn(std::string("refused to push ") + controller->typeName() + ", which is already on the stack");
        return;
    }
    Stack next = m_stack;
    next.push_back(std::move(controller));
    setViewControllers(std::move(next), animated);
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
    checkMainThread("NavigationController::popViewController");
    // The last remaining screen cannot be popped.
    if (m_stack.size() < 2) return nullptr;
    auto popped = m_stack.back();
    Stack next(m_stack.begin(), m_stack.end() - 1);
    transition(std::move(next), animated);
    return popped;
}

NavigationController::Stack NavigationController::popToRootViewController(bool animated) {
    if (m_stack.size() < 2) return {};
    return popToViewController(*m_stack.front(), animated);
}

NavigationController::Stack NavigationController::popToViewController(const ViewController& controller, bool animated) {
    checkMainThread("NavigationController::popToViewController");
    auto it = std::find_if(m_stack.begin(), m_stack.end(), [&](auto& vc) { return vc.get() == &controller; });
    if (it == m_stack.end() || it + 1 == m_stack.end()) return {};
    // Popping [A, B, C, D] to B returns [C, D] and leaves [A, B].
    Stack popped(it + 1, m_stack.end());
    Stack next(m_stack.begin(), it + 1);
    transition(std::move(next), animated);
    return popped;
}

void NavigationController::setViewControllers(Stack controllers, bool animated) {
    checkMainThread("NavigationController::setViewControllers");
    if (!validStack(controllers)) return;
    transition(std::move(controllers), animated);
}

void NavigationController::transition(Stack newStack, bool animated) {
    // Keeps the controller alive if a callback below drops its last outside owner.
    auto self = shared_from_this();
    // This copy also keeps removed screens, and the raw oldTop, valid after m_stack is replaced.
    Stack oldStack = m_stack;
    auto contains = [](const Stack& s, const ViewController* vc) {
        return std::any_of(s.begin(), s.end(), [&](auto& x) { return x.get() == vc; });
    };
    // From [A, B, C] to [A, D], added is [D] and removed is [B, C]; A gets no parent calls.
    Stack added, removed;
    for (auto& vc : newStack)
        if (!contains(oldStack, vc.get())) added.push_back(vc);
    for (auto& vc : oldStack)
        if (!contains(newStack, vc.get())) removed.push_back(vc);

    for (auto& vc : added) addChild(vc);
    for (auto& vc : removed) vc->willMoveToParent(nullptr);
    // Taken before the swap, since showTop compares it with the new top.
    ViewController* oldTop = topViewController();
    m_stack = std::move(newStack);
    showTop(oldTop, animated);
    // Parent links are finished after the views have changed places, completing the calls begun
    // above.
    for (auto& vc : removed) vc->removeFromParent();
    for (auto& vc : added) vc->didMoveToParent(this);
}

void NavigationController::showTop(ViewController* oldTop, bool animated) {
    if (m_content) m_content->setNeedsWindowRedraw();
    ViewController* newTop = topViewController();
    // Going from [A, B, C] to [A, C] ends here, as the visible screen stays the same.
    if (oldTop == newTop) return;
    std::shared_ptr<ViewController> keepOld = oldTop ? oldTop->shared_from_this() : nullptr;
    followTopItem(oldTop);
    if (newTop)
        if (auto d = delegate()) d->navigationControllerWillShowViewController(*this, *newTop, animated);
    // Without a loaded view there is nowhere to put the screen; loadView adds it later.
    if (!isViewLoaded()) return;
    if (newTop) newTop->loadViewIfNeeded(); // the platform loads the incoming screen first
    bool onScreen = appearanceState() == AppearanceState::Appeared || appearanceState() == AppearanceState::Appearing;
    // Both states are read before the appearance calls. While this controller is still appearing,
    // the begin calls are sent but the end calls below are not.
    bool settled = appearanceState() == AppearanceState::Appeared;
    if (onScreen && oldTop) oldTop->beginAppearanceTransition(false, animated);
    if (onScreen && newTop) newTop->beginAppearanceTransition(true, animated);
    // viewIfLoaded avoids loading a view just to remove it, and the superview test leaves alone a
    // view that has moved elsewhere.
    if (oldTop && oldTop->viewIfLoaded() && oldTop->viewIfLoaded()->superview() == m_content.get())
        oldTop->viewIfLoaded()->removeFromSuperview();
    if (newTop) {
        auto v = newTop->view();
        v->setFrame(m_content->bounds());
        m_content->addSubview(v);
    }
    if (settled && oldTop) oldTop->endAppearanceTransition();
    if (settled && newTop) newTop->endAppearanceTransition();
    if (newTop)
        if (auto d = delegate()) d->navigationControllerDidShowViewController(*this, *newTop, animated);
}

// ---- bar

const NavigationItem* NavigationBar::topItem() const {
    if (!m_controller || !m_controller->topViewController()) return nullptr;
    return &m_controller->topViewController()->navigationItem();
}

const NavigationItem* NavigationBar::backItem() const {
    if (!m_controller) return nullptr;
    auto& stack = m_controller->viewControllers();
    // Checked before subtracting, as the unsigned size would wrap round below zero.
    if (stack.size() < 2) return nullptr;
    return &stack[stack.size() - 2]->navigationItem();
}

std::string NavigationBar::displayedTitle() const {
    if (!m_controller || !m_controller->topViewController()) return {};
    auto* top = m_controller->topViewController();
    // An item title that is set but empty still wins over the screen's title.
    return top->navigationItem().title().value_or(top->title());
}

std::string NavigationBar::backButtonTitle() const {
    const NavigationItem* top = topItem();
    const NavigationItem* back = backItem();
    if (!top || !back || top->hidesBackButton()) return {};
    // Left items take the back button's place unless the item lets them stand beside it.
    if (!top->leftBarButtonItems().empty() && !top->leftItemsSupplementBackButton()) return {};
    // The text comes from the screen below: its back item first, then its back title, then its
    // ordinary title, with "Back" if that is empty.
    if (back->backBarButtonItem()) return back->backBarButtonItem()->displayTitle();
    if (back->backButtonTitle()) return *back->backButtonTitle();
    auto& stack = m_controller->viewControllers();
    auto* below = stack[stack.size() - 2].get();
    std::string title = below->navigationItem().title().value_or(below->title());
    return title.empty() ? "Back" : title;
}

} // namespace ui

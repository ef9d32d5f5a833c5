/*
 * Runs the life of a screen: loading its view on first use, nesting controllers, sending
 * appearance callbacks, presenting and dismissing, and passing traits down. Appearance is a
 * four-state machine moved by begin and end calls; presentation drives it directly, and a view
 * entering or leaving a window drives it through viewMovedToWindow. Parents own children and
 * presenters own what they present, with raw pointers back. Presentation is recorded on the
 * topmost parent, so calls from nested controllers act on the same link. Controllers must be held
 * by shared_ptr, as the transitions call shared_from_this.
 */
#include "ui/ViewController.h"

#include <algorithm>

#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/PopoverPresentationController.h"
#include "ui/SplitViewController.h"
#include "ui/TabBarController.h"
#include "ui/TabBarItem.h"
#include "ui/View.h"
#include "ui/Window.h"

namespace ui {

namespace {
// Names a controller for warnings as its type name, followed by the title in quotes if it has one.
std::string describe(const ViewController* vc) {
    if (!vc) return "(none)";
    std::string s = vc->typeName();
    if (!vc->title().empty()) s += " \"" + vc->title() + "\"";
    return s;
}
} // namespace

ViewController::ViewController() = default;

ViewController::~ViewController() {
    // The view may have been handed to another controller since, whose ownership must not be
    // erased.
    if (m_view && m_view->m_owningController == this) m_view->m_owningController = nullptr;
    for (auto& child : m_children) child->m_parent = nullptr;
    if (m_presented) m_presented->m_presenting = nullptr;
}

// The first call loads the view. While loadView runs, m_loading makes a nested call return
// whatever m_view holds, possibly null, instead of starting the load again. The flag is down and
// the view set before viewDidLoad, so code there can call view() freely.
std::shared_ptr<View> ViewController::view() {
    checkMainThread("ViewController::view");
    if (!m_view && !m_loading) {
        m_loading = true;
        loadView();
        // An override of loadView may set no view; an empty one keeps the result non-null.
        if (!m_view) setView(std::make_shared<View>());
        m_loading = false;
        viewDidLoad();
    }
    return m_view;
}

void ViewController::setView(std::shared_ptr<View> view) {
    if (m_view && m_view->m_owningController == this) m_view->m_owningController = nullptr;
    m_view = std::move(view);
    if (m_view) m_view->m_owningController = this;
}

void ViewController::loadView() {
    Size screen = Application::shared().screen().bounds().size;
    setView(std::make_shared<View>(Rect(Point{}, screen)));
}

void ViewController::setTitle(std::string title) {
    if (m_view) m_view->setNeedsWindowRedraw();
    m_title = std::move(title);
    // Only an existing item is updated. One made later by tabBarItem() picks up the title at that
    // point.
    if (m_tabBarItem) m_tabBarItem->setTitle(m_title);
}

std::shared_ptr<TabBarItem> ViewController::tabBarItem() {
    if (!m_tabBarItem) m_tabBarItem = std::make_shared<TabBarItem>(m_title, std::nullopt, 0);
    return m_tabBarItem;
}

void ViewController::setTabBarItem(std::shared_ptr<TabBarItem> item) { m_tabBarItem = std::move(item); }

void ViewController::setToolbarItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool) {
    if (m_view) m_view->setNeedsWindowRedraw();
    m_toolbarItems = std::move(items);
}

void ViewController::setEditing(bool editing, bool) {
    if (m_view) m_view->setNeedsWindowRedraw();
    m_editing = editing;
    if (m_editButtonItem) m_editButtonItem->setTitle(editing ? "Done" : "Edit");
}

std::shared_ptr<BarButtonItem> ViewController::editButtonItem() {
    if (!m_editButtonItem) {
        // The button is owned by this controller and keeps the handler, so a strong reference
        // would form a cycle that never frees either. The button is made once: if that happens
        // before a shared_ptr owns the controller, as in a constructor, the weak pointer is empty
        // and taps do nothing.
        std::weak_ptr<ViewController> weak = weak_from_this();
        m_editButtonItem = BarButtonItem::withTitle(m_editing ? "Done" : "Edit", BarButtonItemStyle::Plain,
                                                    [weak](BarButtonItem&) {
                                                        if (auto self = weak.lock())
                                                            self->setEditing(!self->isEditing(), true);
                                                    });
    }
    return m_editButtonItem;
}

// Links the controllers only; the child's view has to be added to the view tree separately. Sends
// willMoveToParent before the link is made and does not send didMoveToParent.
void ViewController::addChild(std::shared_ptr<ViewController> child) {
    checkMainThread("ViewController::addChild");
    if (!child || child.get() == this) return;
    if (child->m_parent == this) return;
    // A loop of parents would make the upward walks, such as presentationContext, run forever.
    for (ViewController* a = this; a; a = a->m_parent)
        if (a == child.get()) {
            warn("refused to add " + describe(child.get()) + " as a child of its own descendant");
            return;
        }
    if (child->m_presenting) {
        warn("refused to add the presented " + describe(child.get()) + " as a child");
        return;
    }
    // The old parent is left first, so the child hears didMoveToParent(nullptr) before
    // willMoveToParent(this).
    if (child->m_parent) child->removeFromParent();
    child->willMoveToParent(this);
    child->m_parent = this;
    m_children.push_back(std::move(child));
}

void ViewController::removeFromParent() {
    checkMainThread("ViewController::removeFromParent");
    if (!m_parent) return;
    // The parent's list may hold the last reference, and members are still used after the erase.
    auto self = shared_from_this();
    auto& siblings = m_parent->m_children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
    m_parent = nullptr;
    didMoveToParent(nullptr);
}

template <class T>
static T* findAncestor(const ViewController* vc) {
    // Starts at the parent, so a navigation controller asking for its navigation controller gets
    // an enclosing one, not itself.
    for (ViewController* p = vc->parent(); p; p = p->parent())
        if (auto* t = dynamic_cast<T*>(p)) return t;
    return nullptr;
}

NavigationController* ViewController::navigationController() const { return findAncestor<NavigationController>(this); }
TabBarController* ViewController::tabBarController() const { return findAncestor<TabBarController>(this); }
SplitViewController* ViewController::splitViewController() const { return findAncestor<SplitViewController>(this); }

// Reads m_view directly, so asking for the window does not load the view.
Window* ViewController::window() const { return m_view ? m_view->window() : nullptr; }

// ---- appearance

std::vector<ViewController*> ViewController::appearanceChildren() const {
    std::vector<ViewController*> out;
    if (!m_view) return out;
    // Children whose view is not loaded, or lies outside this controller's view, take no part in
    // its transitions.
    for (auto& child : m_children)
        if (child->m_view && child->m_view->isDescendantOfView(*m_view)) out.push_back(child.get());
    return out;
}

// First half of a transition; endAppearanceTransition completes it. Repeating the current
// direction does nothing, while the opposite direction may interrupt: a controller still Appearing
// goes straight to Disappearing and gets viewWillDisappear.
void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
    checkMainThread("ViewController::beginAppearanceTransition");
    auto self = shared_from_this();
    if (appearing) {
        if (m_appearance == AppearanceState::Appeared || m_appearance == AppearanceState::Appearing) return;
        // Loading comes first, so viewDidLoad has run before viewWillAppear.
        loadViewIfNeeded();
        m_appearance = AppearanceState::Appearing;
        m_pendingAnimated = animated;
        viewWillAppear(animated);
    } else {
        if (m_appearance == AppearanceState::Disappeared || m_appearance == AppearanceState::Disappearing) return;
        m_appearance = AppearanceState::Disappearing;
        m_pendingAnimated = animated;
        viewWillDisappear(animated);
    }
    // Children follow after this controller's own callback. The list is taken now, so child views
    // added in viewWillAppear are included.
    for (auto* child : appearanceChildren()) child->beginAppearanceTransition(appearing, animated);
}

// Completes whichever half is under way, with the animated flag saved at the start. Without a
// matching begin it returns and leaves the children alone.
void ViewController::endAppearanceTransition() {
    auto self = shared_from_this();
    if (m_appearance == AppearanceState::Appearing) {
        m_appearance = AppearanceState::Appeared;
        viewDidAppear(m_pendingAnimated);
    } else if (m_appearance == AppearanceState::Disappearing) {
        m_appearance = AppearanceState::Disappeared;
        viewDidDisappear(m_pendingAnimated);
    } else {
        return;
    }
    for (auto* child : appearanceChildren()) child->endAppearanceTransition();
}

// Covers views added or removed directly, running both halves of the transition at once. A
// controller already Appearing or Disappearing matches neither branch, so presentation, which
// begins its transitions before it moves the views, does not cause the callbacks twice.
void ViewController::viewMovedToWindow(Window* window) {
    bool onScreen = window && !window->isHidden();
    if (onScreen && m_appearance == AppearanceState::Disappeared) {
        // A child appears with its parent; its parent's own transition reaches it.
        if (m_parent && m_parent->m_appearance != AppearanceState::Appeared) return;
        beginAppearanceTransition(true, false);
        endAppearanceTransition();
    } else if (!onScreen && m_appearance == AppearanceState::Appeared) {
        beginAppearanceTransition(false, false);
        endAppearanceTransition();
    }
}

// ---- presentation

ViewController* ViewController::presentationContext() {
    // Climbs to the topmost parent: a screen inside a navigation controller presents from the
    // outermost container, and m_presented is kept there.
    ViewController* vc = this;
    while (vc->m_parent) vc = vc->m_parent;
    return vc;
}

ViewController* ViewController::presentedViewController() const {
    return const_cast<ViewController*>(this)->presentationContext()->m_presented.get();
}

ViewController* ViewController::presentingViewController() const {
    const ViewController* vc = this;
    while (vc->m_parent) vc = vc->m_parent;
    return vc->m_presenting;
}

void ViewController::setModalPresentationStyle(ModalPresentationStyle style) {
    if (m_view) m_view->setNeedsWindowRedraw();
    m_presentationStyle = style;
    if (style == ModalPresentationStyle::Popover) {
        // Setting Popover again keeps the existing object and its settings; another style discards
        // it.
        if (!m_popover) m_popover = std::make_unique<PopoverPresentationController>();
    } else {
        m_popover.reset();
    }
}

bool ViewController::coversPresenter() const { return m_presentationStyle == ModalPresentationStyle::FullScreen; }

// Refuses with a warning, and without running the completion, when the context already presents
// something, the controller is already in use, or the context is in no window. Otherwise the order
// is: will callbacks for both sides, the view changes, then did callbacks, with the presenter's
// first in each pair. The presenter takes part only if it gets covered.
void ViewController::presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                                           std::function<void()> completion) {
    checkMainThread("ViewController::presentViewController");
    if (!controller) return;
    ViewController* ctx = presentationContext();
    if (ctx->m_presented) {
        warn("Attempt to present " + describe(controller.get()) + " on " + describe(ctx) +
             " which is already presenting " + describe(ctx->m_presented.get()));
        return;
    }
    if (controller->m_presenting || controller->m_parent || controller.get() == ctx) {
        warn("Attempt to present " + describe(controller.get()) + " which is already presented or has a parent");
        return;
    }
    Window* window = ctx->window();
    if (!window) {
        warn("Attempt to present " + describe(controller.get()) + " on " + describe(ctx) +
             " whose view is not in the window hierarchy");
        return;
    }
    // Callbacks below may drop other references to the context.
    auto keepCtx = ctx->shared_from_this();
    ctx->m_presented = controller;
    controller->m_presenting = ctx;
    controller->m_beingPresented = true;
    bool covers = controller->coversPresenter();

    controller->loadViewIfNeeded(); // the platform loads the presented screen first
    if (covers) ctx->beginAppearanceTransition(false, animated);
    controller->beginAppearanceTransition(true, animated);
    auto view = controller->view();
    ModalPresentationStyle style = controller->m_presentationStyle;
    // Both full-screen styles always take the window's bounds. Other styles keep a frame that is
    // not empty; an empty one becomes the preferred size if both sides are positive. So 400 by 300
    // is used as it is, while 400 by 0 falls back to the window's bounds.
    if (style == ModalPresentationStyle::FullScreen || style == ModalPresentationStyle::OverFullScreen ||
        view->frame().isEmpty()) {
        Size preferred = controller->m_preferredContentSize;
        bool sheet = style != ModalPresentationStyle::FullScreen && style != ModalPresentationStyle::OverFullScreen;
        view->setFrame(sheet && preferred.width > 0 && preferred.height > 0 ? Rect(Point{}, preferred)
                                                                              : window->bounds());
    }
    window->addSubview(view);
    // The covered view leaves the window but stays owned by its controller, and tearDownPresented
    // puts it back.
    if (covers && ctx->m_view) ctx->m_view->removeFromSuperview();
    if (covers) ctx->endAppearanceTransition();
    controller->endAppearanceTransition();
    controller->m_beingPresented = false;
    if (completion) postToMainLoop(std::move(completion));
}

// Works from the top of the chain down: if A presents B and B presents C, tearing down from A
// removes C first, then B. The local target keeps the dismissed controller alive through its
// callbacks.
void ViewController::tearDownPresented(bool animated) {
    auto target = m_presented;
    if (!target) return;
    target->tearDownPresented(animated); // whatever it presents goes first
    auto self = shared_from_this();
    bool covers = target->coversPresenter();
    target->m_beingDismissed = true;
    target->beginAppearanceTransition(false, animated);
    // Must be read before the target's view is removed, as the lookup goes through that view.
    Window* window = target->window();
    if (covers) {
        beginAppearanceTransition(true, animated);
        // Goes in below the outgoing view, which stays on top until it is removed. A view that
        // already has a superview is left where it is.
        if (window && m_view && !m_view->superview()) window->insertSubviewBelowSubview(m_view, *target->m_view);
    }
    if (target->m_view) target->m_view->removeFromSuperview();
    target->endAppearanceTransition();
    if (covers) endAppearanceTransition();
    target->m_beingDismissed = false;
    target->m_presenting = nullptr;
    m_presented.reset();
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
    checkMainThread("ViewController::dismissViewController");
    ViewController* ctx = presentationContext();
    // What the context presents goes first; only if there is nothing does the context itself get
    // dismissed. With A presenting B and B presenting C, a call on B or on C removes C, and a call
    // on A removes both.
    ViewController* presenter = ctx->m_presented ? ctx : ctx->m_presenting;
    // With nothing to dismiss, the completion is dropped as well.
    if (!presenter) return;
    auto keep = presenter->shared_from_this();
    presenter->tearDownPresented(animated);
    if (completion) postToMainLoop(std::move(completion));
}

// ---- traits

TraitCollection ViewController::traitCollection() const {
    // The nearest source wins: the controller's own override, then its parent, its presenter, its
    // window and last the application default.
    if (m_overrideTraits) return *m_overrideTraits;
    if (m_parent) return m_parent->traitCollection();
    if (m_presenting) return m_presenting->traitCollection();
    if (Window* w = window()) return w->traitCollection();
    return Application::shared().defaultTraitCollection();
}

void ViewController::setOverrideTraitCollection(std::optional<TraitCollection> traits) {
    // Taken before the override changes, as the comparison in propagateTraitChange needs the old
    // value.
    TraitCollection previous = traitCollection();
    m_overrideTraits = std::move(traits);
    propagateTraitChange(previous);
}

void ViewController::propagateTraitChange(const TraitCollection& previous) {
    auto self = shared_from_this();
    if (traitCollection() != previous) traitCollectionDidChange(previous);
    // A copy, because traitCollectionDidChange may add or remove children during the loop.
    auto children = m_children;
    for (auto& child : children) child->propagateTraitChange(previous);
    // Presented screens take their traits from the presenter, so the change has to reach them too.
    if (auto presented = m_presented) presented->propagateTraitChange(previous);
}

} // namespace ui

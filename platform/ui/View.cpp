/*
 * Keeps a tree of shared views in step with the window at its root. A superview owns its subviews,
 * while the links upward and those from recognizers are raw pointers that are set and cleared by
 * hand as the tree changes. The add and insert calls work out an index and leave the rest to
 * attach, which relinks the view, then runs the callbacks, then tells the windows. Changes of look
 * raise a change count and reach the window, if there is one, by a walk up the superviews. Views
 * must be held by shared_ptr, since the window notifications and removal call shared_from_this.
 */
#include "ui/View.h"

#include <algorithm>

#include "ui/GestureRecognizer.h"
#include "ui/MainThread.h"
#include "ui/ViewController.h"
#include "ui/Window.h"

namespace ui {

View::View(Rect frame) : m_frame(frame) {}

// Subviews and recognizers may outlive this view through other owners, so their raw back pointers
// are cleared here.
View::~View() {
    for (auto& sub : m_subviews) sub->m_superview = nullptr;
    for (auto& g : m_gestures) g->m_view = nullptr;
}

// An equal frame returns at once, with no notice. A pure move, such as from (0, 0) to (10, 0) at
// the same size, is announced but requests no layout; only a new size does that and reaches
// didChangeSize, which runs once m_frame holds the new value.
void View::setFrame(Rect frame) {
    if (frame == m_frame) return;
    setNeedsDisplay();
    const bool resized = frame.size != m_frame.size;
    if (resized) m_needsLayout = true;
    m_frame = frame;
    if (resized) didChangeSize();
}

void View::didChangeSize() {
    if (m_owningController) m_owningController->viewWillLayoutSubviews();
}

// The size stays and the origin follows: a 100 by 40 view centred on (200, 100) gets the origin
// (150, 80).
void View::setCenter(Point center) {
    setFrame(Rect({center.x - m_frame.width() / 2, center.y - m_frame.height() / 2}, m_frame.size));
}

// Clamping comes before the comparison in set, so 1.5 on a view already at 1 counts as no change.
void View::setAlpha(double alpha) { set(m_alpha, std::clamp(alpha, 0.0, 1.0)); }

void View::setNeedsDisplay() {
    ++m_changeCount;
    if (Window* w = window()) w->viewDidChange(*this, false);
}

void View::setNeedsWindowRedraw() {
    ++m_changeCount;
    if (Window* w = window()) w->viewDidChange(*this, true);
}

std::optional<Color> View::tintColor() const {
    for (const View* v = this; v; v = v->m_superview)
        if (v->m_tintColor) return v->m_tintColor;
    return std::nullopt;
}

void View::addSubview(std::shared_ptr<View> view) {
    if (!view) return;
    size_t index = m_subviews.size();
    // attach takes the view out before it inserts, so the index must fit the shortened list:
    // adding A again to [A, B, C] uses 2 and gives [B, C, A].
    if (view->m_superview == this) --index; // moving to the front
    attach(std::move(view), index);
}

void View::insertSubviewAtIndex(std::shared_ptr<View> view, size_t index) { attach(std::move(view), index); }

void View::insertSubviewBelowSubview(std::shared_ptr<View> view, const View& sibling) {
    auto it = std::find_if(m_subviews.begin(), m_subviews.end(), [&](auto& v) { return v.get() == &sibling; });
    // A sibling that is not a subview here puts the view at the end, in front of the others.
    size_t index = it == m_subviews.end() ? m_subviews.size() : size_t(it - m_subviews.begin());
    if (view && view->m_superview == this) {
        auto cur = std::find(m_subviews.begin(), m_subviews.end(), view);
        // Taking out a view that stands before the sibling shifts the sibling down by one. In [A,
        // B, C], moving A below C turns index 2 into 1 and gives [B, A, C].
        if (cur != m_subviews.end() && size_t(cur - m_subviews.begin()) < index) --index;
    }
    attach(std::move(view), index);
}

void View::attach(std::shared_ptr<View> view, size_t index) {
    checkMainThread("View::addSubview");
    if (!view || view.get() == this) return;
    // A view cannot become its own descendant.
    for (View* a = this; a; a = a->m_superview)
        if (a == view.get()) {
            warn("refused to add a view as a subview of its own descendant");
            return;
        }
    // Read before the view is unlinked, as window() follows the superview links.
    Window* oldWindow = view->window();
    if (view->m_superview) {
        auto& siblings = view->m_superview->m_subviews;
        siblings.erase(std::find(siblings.begin(), siblings.end(), view));
        // A former superview counts its loss here; for a move within this view,
        // setNeedsWindowRedraw below does the counting.
        if (view->m_superview != this) ++view->m_superview->m_changeCount;
    }
    index = std::min(index, m_subviews.size());
    m_subviews.insert(m_subviews.begin() + long(index), view);
    view->m_superview = this;
    m_needsLayout = true;
    view->didMoveToSuperview();
    Window* newWindow = window();
    if (oldWindow != newWindow) view->notifyWindowChange(oldWindow, newWindow);
    // The old window lost a view, and the redraw request below goes only to the new one.
    if (oldWindow && oldWindow != newWindow) oldWindow->viewDidChange(*oldWindow, true);
    setNeedsWindowRedraw();
}

void View::removeFromSuperview() {
    checkMainThread("View::removeFromSuperview");
    if (!m_superview) return;
    auto self = shared_from_this(); // keep alive through the notifications
    Window* oldWindow = window();
    auto& siblings = m_superview->m_subviews;
    siblings.erase(std::find(siblings.begin(), siblings.end(), self));
    m_superview->m_needsLayout = true;
    ++m_superview->m_changeCount;
    m_superview = nullptr;
    didMoveToSuperview();
    // The superview link is already gone, so callbacks that ask for window() see the detached
    // state.
    if (oldWindow) notifyWindowChange(oldWindow, nullptr);
    if (oldWindow) oldWindow->viewDidChange(*oldWindow, true);
}

// Goes from the top down: the owning controller, then the view, then its subviews. The copied list
// keeps the children alive, and the superview test skips those that a callback has moved elsewhere
// in the meantime.
void View::notifyWindowChange(Window* oldWindow, Window* newWindow) {
    auto self = shared_from_this();
    if (m_owningController) m_owningController->viewMovedToWindow(newWindow);
    didMoveToWindow();
    auto children = m_subviews; // a callback may change the tree
    for (auto& sub : children)
        if (sub->m_superview == this) sub->notifyWindowChange(oldWindow, newWindow);
}

void View::bringSubviewToFront(const View& view) {
    auto it = std::find_if(m_subviews.begin(), m_subviews.end(), [&](auto& v) { return v.get() == &view; });
    if (it == m_subviews.end()) return;
    // Holds a reference while the view is out of the list, which may have been its only owner.
    auto keep = *it;
    m_subviews.erase(it);
    m_subviews.push_back(std::move(keep));
    setNeedsWindowRedraw();
}

bool View::isDescendantOfView(const View& ancestor) const {
    for (const View* v = this; v; v = v->m_superview)
        if (v == &ancestor) return true;
    return false;
}

Window* View::window() const {
    const View* v = this;
    while (v->m_superview) v = v->m_superview;
    return const_cast<View*>(v)->asWindow();
}

// Untagged views have tag 0, so a search for 0 can match the starting view itself.
std::shared_ptr<View> View::viewWithTag(int tag) {
    if (m_tag == tag) return shared_from_this();
    for (auto& sub : m_subviews)
        if (auto found = sub->viewWithTag(tag)) return found;
    return nullptr;
}

bool View::isVisibleInTree() const {
    for (const View* v = this; v; v = v->m_superview)
        if (v->m_hidden || v->m_alpha <= 0.01) return false;
    return true;
}

bool View::receivesTouches() const {
    for (const View* v = this; v; v = v->m_superview)
        if (v->m_hidden || v->m_alpha <= 0.01 || !v->m_userInteractionEnabled) return false;
    return true;
}

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer) {
    if (!recognizer) return;
    // A recognizer belongs to one view at a time, so the previous view drops it first. Adding it
    // twice to the same view has no effect.
    if (recognizer->m_view && recognizer->m_view != this) recognizer->m_view->removeGestureRecognizer(*recognizer);
    if (std::find(m_gestures.begin(), m_gestures.end(), recognizer) != m_gestures.end()) return;
    recognizer->m_view = this;
    m_gestures.push_back(std::move(recognizer));
}

void View::removeGestureRecognizer(const GestureRecognizer& recognizer) {
    auto it = std::find_if(m_gestures.begin(), m_gestures.end(), [&](auto& g) { return g.get() == &recognizer; });
    if (it == m_gestures.end()) return;
    (*it)->m_view = nullptr;
    m_gestures.erase(it);
}

// The search stops at the first refusal and passes it up as false. With no first responder in the
// subtree the result is true.
bool View::endEditing() {
    if (isFirstResponder()) return resignFirstResponder();
    for (auto& sub : m_subviews)
        if (!sub->endEditing()) return false;
    return true;
}

void View::layoutIfNeeded() {
    if (m_needsLayout) {
        // Cleared before the call, so that a layout request made inside layoutSubviews stays set
        // for the next pass.
        m_needsLayout = false;
        layoutSubviews();
    }
    // Subviews are visited even when this view needs no layout, because a request marks only the
    // view it was made on.
    for (auto& sub : m_subviews) sub->layoutIfNeeded();
}

void View::animate(double duration, const std::function<void()>& animations, std::function<void(bool)> completion) {
    animate(duration, 0, animations, std::move(completion));
}

void View::animate(double, double, const std::function<void()>& animations, std::function<void(bool)> completion) {
    checkMainThread("View::animate");
    if (animations) animations();
    // Posted rather than called, so the code after animate in the caller runs before the
    // completion.
    if (completion) postToMainLoop([c = std::move(completion)] { c(true); });
}

void View::transition(View&, double duration, const std::function<void()>& animations,
                      std::function<void(bool)> completion) {
    animate(duration, 0, animations, std::move(completion));
}

} // namespace ui

/*
 * Places up to two child screens in a ColumnsView and lays them out again when a child, the mode,
 * the collapsed state or the primary width changes. The setters store their value and call
 * layoutColumns, which works out the frames and hands them to place, which attaches or detaches a
 * child's view. Before the view is loaded layoutColumns does nothing; loadView then lays out what
 * was stored.
 */
#include "ui/SplitViewController.h"

#include "ui/ColumnsView.h"
#include "ui/MainThread.h"
#include "ui/Window.h"
#include "ui/View.h"

namespace ui {

void SplitViewController::loadView() {
    // The view has to be set first, because layoutColumns returns early while viewIfLoaded is
    // null.
    setView(std::make_shared<ColumnsView>());
    if (auto w = window()) view()->setFrame(w->bounds());
    m_collapsed = traitCollection().horizontalSizeClass == SizeClass::Compact;
    layoutColumns();
}

void SplitViewController::viewWillAppear(bool) {
    if (auto w = window()) view()->setFrame(w->bounds());
    layoutColumns();
}

void SplitViewController::traitCollectionDidChange(const TraitCollection& previous) {
    // A narrow window shows the primary screen alone.
    if (traitCollection().horizontalSizeClass != previous.horizontalSizeClass)
        setCollapsed(traitCollection().horizontalSizeClass == SizeClass::Compact);
}

void SplitViewController::setViewControllers(std::shared_ptr<ViewController> primary,
                                             std::shared_ptr<ViewController> secondary) {
    checkMainThread("SplitViewController::setViewControllers");
    auto self = shared_from_this();
    for (auto* old : {&m_primary, &m_secondary}) {
        // A screen that stays, even one that changes columns, is neither removed nor told of a
        // move.
        if (!*old || *old == primary || *old == secondary) continue;
        auto vc = *old;
        vc->willMoveToParent(nullptr);
        if (vc->viewIfLoaded()) vc->viewIfLoaded()->removeFromSuperview();
        vc->removeFromParent();
    }
    // Either column may be null, and a screen that is already a child here is not added again.
    for (auto& vc : {primary, secondary})
        if (vc && vc->parent() != this) {
            addChild(vc);
            vc->didMoveToParent(this);
        }
    m_primary = std::move(primary);
    m_secondary = std::move(secondary);
    layoutColumns();
}

void SplitViewController::showDetailViewController(std::shared_ptr<ViewController> controller) {
    setViewControllers(m_primary, std::move(controller));
}

void SplitViewController::setCollapsed(bool collapsed) {
    if (collapsed == m_collapsed) return;
    m_collapsed = collapsed;
    layoutColumns();
}

void SplitViewController::setPreferredDisplayMode(SplitDisplayMode mode) {
    if (mode == m_displayMode) return;
    m_displayMode = mode;
    layoutColumns();
}

void SplitViewController::setPreferredPrimaryColumnWidth(double width) {
    m_primaryWidth = width < 0 ? 0 : width;
    layoutColumns();
}

void SplitViewController::place(const std::shared_ptr<ViewController>& vc, bool show, Rect frame) {
    if (!vc) return;
    auto root = viewIfLoaded();
    if (show) {
        // view() loads the screen if needed, so layout does not load the view of a column that is
        // hidden.
        auto v = vc->view();
        v->setFrame(frame);
        if (v->superview() != root.get()) root->addSubview(v); // appears with us when we are on screen
    } else if (vc->viewIfLoaded() && vc->viewIfLoaded()->superview() == root.get()) {
        vc->viewIfLoaded()->removeFromSuperview();
    }
}

void SplitViewController::layoutColumns() {
    auto root = viewIfLoaded();
    if (!root) return;
    Rect b = root->bounds();
    if (m_collapsed) {
        place(m_secondary, false, {});
        place(m_primary, true, b);
    } else if (m_displayMode == SplitDisplayMode::SecondaryOnly) {
        place(m_primary, false, {});
        place(m_secondary, true, b);
    } else {
        place(m_primary, true, Rect(0, 0, m_primaryWidth, b.height()));
        // The remaining modes share this layout. In a width of 1000 with a primary of 320, the
        // secondary starts at 320 and is 680 wide.
        place(m_secondary, true, Rect(m_primaryWidth, 0, b.width() - m_primaryWidth, b.height()));
    }
}

} // namespace ui

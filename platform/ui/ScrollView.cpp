/*
 * Stores a scroll view's content offset and reports each move to the scroll delegate, which is
 * looked up again before each call because a callback may replace or release it. A drag sends its
 * whole run of callbacks before dragTo returns.
 */
#include "ui/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "ui/MainThread.h"
#include "ui/RefreshControl.h"

namespace ui {

void ScrollView::setContentOffset(Point offset, bool animated) {
    setNeedsDisplay();
    checkMainThread("ScrollView::setContentOffset");
    // Keeps the view alive if a delegate callback drops the last other reference to it.
    auto self = shared_from_this();
    m_offset = offset;
    if (auto d = scrollDelegate()) d->scrollViewDidScroll(*this);
    if (animated) {
        std::weak_ptr<View> weak = weak_from_this();
        postToMainLoop([weak] {
            auto v = std::static_pointer_cast<ScrollView>(weak.lock());
            if (!v) return;
            if (auto d = v->scrollDelegate()) d->scrollViewDidEndScrollingAnimation(*v);
        });
    }
}

void ScrollView::setRefreshControl(std::shared_ptr<RefreshControl> control) {
    setNeedsWindowRedraw();
    if (m_refresh) m_refresh->removeFromSuperview();
    m_refresh = std::move(control);
    if (m_refresh) addSubview(m_refresh);
}

void ScrollView::dragTo(Point offset) {
    checkMainThread("ScrollView::dragTo");
    if (!m_scrollEnabled) return;
    auto self = shared_from_this();
    if (m_paging) {
        double w = frame().width(), h = frame().height();
        // With a width of 320, an x of 500 gives round(1.5625) = 2 and lands on 640. The check on
        // w avoids a division by zero.
        if (w > 0) offset.x = std::round(offset.x / w) * w;
        if (h > 0) offset.y = std::round(offset.y / h) * h;
    }
    if (auto d = scrollDelegate()) d->scrollViewWillBeginDragging(*this);
    m_offset = offset;
    if (auto d = scrollDelegate()) d->scrollViewDidScroll(*this);
    if (auto d = scrollDelegate()) d->scrollViewDidEndDragging(*this, true);
    if (auto d = scrollDelegate()) d->scrollViewDidEndDecelerating(*this);
}

} // namespace ui

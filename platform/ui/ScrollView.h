#pragma once

#include <memory>

#include "ui/EdgeInsets.h"
#include "ui/ScrollViewDelegate.h"
#include "ui/View.h"

namespace ui {

class RefreshControl;

// A view whose content is larger than its frame, shown from an offset.
class ScrollView : public View {
public:
    using View::View;
    const char* typeName() const override { return "ScrollView"; }

    Size contentSize() const { return m_contentSize; }
    void setContentSize(Size size) { m_contentSize = size; }
    Point contentOffset() const { return m_offset; }
    // Moves the content and tells the delegate (didScroll; when animated, also
    // didEndScrollingAnimation on the next turn of the main loop).
    void setContentOffset(Point offset, bool animated = false);
    EdgeInsets contentInset() const { return m_inset; }
    void setContentInset(EdgeInsets inset) { m_inset = inset; }
    bool isPagingEnabled() const { return m_paging; }
    void setPagingEnabled(bool paging) { m_paging = paging; setNeedsDisplay(); }
    bool isScrollEnabled() const { return m_scrollEnabled; }
    void setScrollEnabled(bool enabled) { m_scrollEnabled = enabled; }
    bool bounces() const { return m_bounces; }
    void setBounces(bool bounces) { m_bounces = bounces; }
    bool showsVerticalScrollIndicator() const { return m_vIndicator; }
    void setShowsVerticalScrollIndicator(bool shows) { m_vIndicator = shows; }
    bool showsHorizontalScrollIndicator() const { return m_hIndicator; }
    void setShowsHorizontalScrollIndicator(bool shows) { m_hIndicator = shows; }

    const std::shared_ptr<RefreshControl>& refreshControl() const { return m_refresh; }
    void setRefreshControl(std::shared_ptr<RefreshControl> control);

    std::shared_ptr<ScrollViewDelegate> scrollDelegate() const { return m_delegate.lock(); }
    void setScrollDelegate(const std::shared_ptr<ScrollViewDelegate>& d) { m_delegate = d; }

    // A drag by a person ending at `offset`: willBeginDragging, didScroll,
    // didEndDragging, didEndDecelerating. With paging the offset snaps to a page.
    void dragTo(Point offset);

private:
    Size m_contentSize;
    Point m_offset;
    EdgeInsets m_inset;
    bool m_paging = false;
    bool m_scrollEnabled = true;
    bool m_bounces = true;
    bool m_vIndicator = true;
    bool m_hIndicator = true;
    std::shared_ptr<RefreshControl> m_refresh;
    std::weak_ptr<ScrollViewDelegate> m_delegate;
};

} // namespace ui

#pragma once

#include <algorithm>
#include <optional>

#include "ui/Control.h"

namespace ui {

class PageControl : public Control {
public:
    using Control::Control;
    const char* typeName() const override { return "PageControl"; }
    int numberOfPages() const { return m_pages; }
    void setNumberOfPages(int pages) {
        m_pages = std::max(0, pages);
        m_current = std::clamp(m_current, 0, std::max(0, m_pages - 1));
        setNeedsDisplay();
    }
    int currentPage() const { return m_current; }
    void setCurrentPage(int page) { m_current = std::clamp(page, 0, std::max(0, m_pages - 1)); setNeedsDisplay(); }
    bool hidesForSinglePage() const { return m_hidesSingle; }
    void setHidesForSinglePage(bool hides) { m_hidesSingle = hides; }
    // A tap on a page dot: sends ValueChanged. False when there is no such page.
    bool tapPage(int page) {
        if (!isEnabled() || page < 0 || page >= m_pages) return false;
        m_current = page;
        setNeedsDisplay();
        sendActionsForControlEvents(ControlEvent::ValueChanged);
        return true;
    }
    const std::optional<Color>& pageIndicatorTintColor() const { return m_tint; }
    void setPageIndicatorTintColor(std::optional<Color> c) { m_tint = std::move(c); }
    const std::optional<Color>& currentPageIndicatorTintColor() const { return m_currentTint; }
    void setCurrentPageIndicatorTintColor(std::optional<Color> c) { m_currentTint = std::move(c); }

private:
    int m_pages = 0;
    int m_current = 0;
    bool m_hidesSingle = false;
    std::optional<Color> m_tint, m_currentTint;
};

} // namespace ui

#pragma once

#include <optional>

#include "ui/AttributedString.h"
#include "ui/Control.h"

namespace ui {

// Pull to refresh: a pull starts refreshing and sends ValueChanged; the screen
// calls endRefreshing when done.
class RefreshControl : public Control {
public:
    using Control::Control;
    const char* typeName() const override { return "RefreshControl"; }
    bool isRefreshing() const { return m_refreshing; }
    void beginRefreshing() { m_refreshing = true; setNeedsDisplay(); }
    void endRefreshing() { m_refreshing = false; setNeedsDisplay(); }
    const std::optional<AttributedString>& attributedTitle() const { return m_title; }
    void setAttributedTitle(std::optional<AttributedString> title) { m_title = std::move(title); }
    // A person pulled: false when already refreshing or disabled.
    bool pull() {
        if (m_refreshing || !isEnabled()) return false;
        m_refreshing = true;
        sendActionsForControlEvents(ControlEvent::ValueChanged);
        return true;
    }

private:
    bool m_refreshing = false;
    std::optional<AttributedString> m_title;
};

} // namespace ui

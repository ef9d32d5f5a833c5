/*
 * A view that records whether it is animating and ties its visibility to that. Starting and
 * stopping ask for a redraw, and they change the hidden flag only while hidesWhenStopped is on.
 */
#pragma once

#include <optional>

#include "ui/View.h"

namespace ui {

enum class ActivityIndicatorStyle { Medium, Large };

class ActivityIndicatorView : public View {
public:
    explicit ActivityIndicatorView(ActivityIndicatorStyle style = ActivityIndicatorStyle::Medium) : m_style(style) {
        // Matches the defaults below: not animating, and hidden when stopped.
        setHidden(true);
    }
    const char* typeName() const override { return "ActivityIndicatorView"; }
    ActivityIndicatorStyle style() const { return m_style; }
    void setStyle(ActivityIndicatorStyle style) { m_style = style; }
    bool isAnimating() const { return m_animating; }
    void startAnimating() {
        m_animating = true;
        setNeedsDisplay();
        if (m_hidesWhenStopped) setHidden(false);
    }
    void stopAnimating() {
        m_animating = false;
        setNeedsDisplay();
        if (m_hidesWhenStopped) setHidden(true);
    }
    bool hidesWhenStopped() const { return m_hidesWhenStopped; }
    void setHidesWhenStopped(bool hides) {
        m_hidesWhenStopped = hides;
        // Applies the new rule at once. Turning it on hides a stopped indicator and leaves a
        // running one in sight; turning it off shows the view even when stopped.
        setHidden(hides && !m_animating);
    }
    const std::optional<Color>& color() const { return m_color; }
    void setColor(std::optional<Color> c) { m_color = std::move(c); }

private:
    ActivityIndicatorStyle m_style;
    bool m_animating = false;
    bool m_hidesWhenStopped = true;
    std::optional<Color> m_color;
};

} // namespace ui

#pragma once

#include <algorithm>
#include <cmath>
#include <optional>

#include "ui/View.h"

namespace ui {

class ProgressView : public View {
public:
    using View::View;
    const char* typeName() const override { return "ProgressView"; }
    // 0...1; values outside are clamped.
    double progress() const { return m_progress; }
    void setProgress(double progress, bool animated = false) {
        m_progress = std::isnan(progress) ? 0 : std::clamp(progress, 0.0, 1.0);
        setNeedsDisplay();
    }
    const std::optional<Color>& progressTintColor() const { return m_progressTint; }
    void setProgressTintColor(std::optional<Color> c) { m_progressTint = std::move(c); }
    const std::optional<Color>& trackTintColor() const { return m_trackTint; }
    void setTrackTintColor(std::optional<Color> c) { m_trackTint = std::move(c); }

private:
    double m_progress = 0;
    std::optional<Color> m_progressTint, m_trackTint;
};

} // namespace ui

#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace corvane {

// One view-mode entry of a briefing menu: the title shown and the view mode
// it stands for.
class CRBriefingViewsMenuItem {
public:
    CRBriefingViewsMenuItem() = default;
    CRBriefingViewsMenuItem(std::string title, std::uint64_t viewMode)
        : m_title(std::move(title)), m_viewMode(viewMode) {}

    const std::string& title() const { return m_title; }
    void setTitle(std::string title) { m_title = std::move(title); }
    std::uint64_t viewMode() const { return m_viewMode; }
    void setViewMode(std::uint64_t viewMode) { m_viewMode = viewMode; }

private:
    std::string m_title;
    std::uint64_t m_viewMode = 0;
};

} // namespace corvane

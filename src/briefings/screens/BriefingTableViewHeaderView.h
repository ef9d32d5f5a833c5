#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ui/View.h"

namespace ui {
class ImageView;
class Label;
class StackView;
} // namespace ui

namespace corvane {

class CRThemeManager;

class BriefingTableViewHeaderView;

// Hears a tap on a collapsible header.
class BriefingTableViewHeaderViewDelegate {
public:
    virtual ~BriefingTableViewHeaderViewDelegate() = default;
    virtual void didTapBriefingTableViewHeaderView(BriefingTableViewHeaderView& header) = 0;
};

// The group header of the briefing tables: the group's title and a badge
// with the number of its rows, hidden for exactly one row. The list's groups
// do not collapse, so the collapse arrow stays hidden there; a collapsible
// header (the open briefing's contents) shows the arrow pointing at the
// title while closed ("Expand") and down while open ("Collapse").
class BriefingTableViewHeaderView : public ui::View {
public:
    static constexpr const char* kReuseIdentifier = "BriefingTableViewHeaderView";

    // Coloured by `themeManager`'s current theme (none: the platform's colours).
    explicit BriefingTableViewHeaderView(std::shared_ptr<CRThemeManager> themeManager);
    const char* typeName() const override { return "BriefingTableViewHeaderView"; }

    void setTitle(const std::string& title);
    // A control that shows the title in place of the title label (a button
    // that opens and closes the group).
    void setTitleControl(std::shared_ptr<ui::View> control);
    std::string title() const;
    std::int64_t numberOfElements() const { return m_count; }
    void setNumberOfElements(std::int64_t count);
    bool canCollapse() const { return m_canCollapse; }
    void setCanCollapse(bool canCollapse);
    ui::Label& titleLabel() { return *m_titleLabel; }
    ui::Label& countLabel() { return *m_countLabel; }
    void updateColorScheme();

    bool isCollapsed() const { return m_isCollapsed; }
    void setIsCollapsed(bool collapsed);
    std::int64_t sectionIndex() const { return m_sectionIndex; }
    void setSectionIndex(std::int64_t index) { m_sectionIndex = index; }
    void setDelegate(std::weak_ptr<BriefingTableViewHeaderViewDelegate> delegate) { m_delegate = std::move(delegate); }
    // A tap on a collapsible header goes to the delegate.
    void handleTap();
    ui::ImageView& imageStatusOpenClose() { return *m_arrow; }

private:
    std::shared_ptr<ui::Label> m_titleLabel, m_countLabel;
    std::shared_ptr<ui::ImageView> m_arrow;
    std::shared_ptr<ui::StackView> m_row;
    std::int64_t m_count = 0;
    bool m_canCollapse = false;
    bool m_isCollapsed = true;
    std::int64_t m_sectionIndex = 0;
    std::weak_ptr<BriefingTableViewHeaderViewDelegate> m_delegate;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane

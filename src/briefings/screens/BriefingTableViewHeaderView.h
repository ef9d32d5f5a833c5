#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ui/View.h"

namespace ui {
class ImageView;
class Label;
} // namespace ui

namespace corvane {

// The group header of the briefing tables: the group's title and a badge
// with the number of its rows, hidden for exactly one row. The list's groups
// do not collapse, so the collapse arrow stays hidden here.
class BriefingTableViewHeaderView : public ui::View {
public:
    static constexpr const char* kReuseIdentifier = "BriefingTableViewHeaderView";

    BriefingTableViewHeaderView();
    const char* typeName() const override { return "BriefingTableViewHeaderView"; }

    void setTitle(const std::string& title);
    std::string title() const;
    std::int64_t numberOfElements() const { return m_count; }
    void setNumberOfElements(std::int64_t count);
    bool canCollapse() const { return m_canCollapse; }
    void setCanCollapse(bool canCollapse);
    ui::Label& titleLabel() { return *m_titleLabel; }
    ui::Label& countLabel() { return *m_countLabel; }
    void updateColorScheme();

private:
    std::shared_ptr<ui::Label> m_titleLabel, m_countLabel;
    std::shared_ptr<ui::ImageView> m_arrow;
    std::int64_t m_count = 0;
    bool m_canCollapse = false;
};

} // namespace corvane

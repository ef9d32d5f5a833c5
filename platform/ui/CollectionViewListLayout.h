/*
 * Settings and interface of a layout that gives all rows one height, so an offset follows from
 * counts alone. Setters just store their value, and the next frame or size query uses it. The
 * appearance is fixed at construction.
 */
#pragma once

#include "ui/CollectionViewLayout.h"

namespace ui {

// For frames only InsetGrouped differs, by its side margins; the other appearances give the same
// geometry.
enum class ListAppearance { Plain, Grouped, InsetGrouped, Sidebar };
enum class ListHeaderMode { None, Supplementary };

// One full-width row per item, as in a table.
class CollectionViewListLayout : public CollectionViewLayout {
public:
    // Taken off the width on both sides, so a container 320 wide leaves rows of 280.
    static constexpr double kInsetGroupedMargin = 20;

    explicit CollectionViewListLayout(ListAppearance appearance = ListAppearance::Plain) : m_appearance(appearance) {}
    const char* typeName() const override { return "CollectionViewListLayout"; }

    ListAppearance appearance() const { return m_appearance; }
    bool showsSeparators() const { return m_separators; }
    void setShowsSeparators(bool shows) { m_separators = shows; }
    ListHeaderMode headerMode() const { return m_headerMode; }
    void setHeaderMode(ListHeaderMode mode) { m_headerMode = mode; }
    ListHeaderMode footerMode() const { return m_footerMode; }
    void setFooterMode(ListHeaderMode mode) { m_footerMode = mode; }
    double rowHeight() const { return m_rowHeight; }
    void setRowHeight(double height) { m_rowHeight = height; }
    double headerHeight() const { return m_headerHeight; }
    void setHeaderHeight(double height) { m_headerHeight = height; }

    Rect frameForItem(IndexPath indexPath, const std::vector<int>& counts, Size container) const override;
    Size contentSize(const std::vector<int>& counts, Size container) const override;

private:
    double margin() const { return m_appearance == ListAppearance::InsetGrouped ? kInsetGroupedMargin : 0; }
    double sectionLength(int items) const;

    ListAppearance m_appearance;
    // Has no part in the frames: separators take no room between rows.
    bool m_separators = true;
    ListHeaderMode m_headerMode = ListHeaderMode::None;
    ListHeaderMode m_footerMode = ListHeaderMode::None;
    double m_rowHeight = 44;
    // Also the room taken by a footer when the footer mode is Supplementary.
    double m_headerHeight = 28;
};

} // namespace ui

#pragma once

#include "ui/CollectionViewLayout.h"
#include "ui/Size.h"

namespace ui {

// Rows of equal tiles that share the width: as many columns as tiles of a
// minimum width fit (never fewer than a minimum count), each row as high as a
// tile is wide, but never lower than a minimum height. One row shape per
// container width, so no item needs a size of its own.
class CollectionViewGridLayout : public CollectionViewLayout {
public:
    struct Shape {
        int columns = 1;
        Size item;
    };

    CollectionViewGridLayout(double minimumItemWidth, double minimumItemHeight, int minimumColumns = 1,
                             double spacing = 10, double sideInset = 10)
        : m_minWidth(minimumItemWidth), m_minHeight(minimumItemHeight), m_minColumns(minimumColumns),
          m_spacing(spacing), m_inset(sideInset) {}
    const char* typeName() const override { return "CollectionViewGridLayout"; }

    double minimumItemWidth() const { return m_minWidth; }
    double minimumItemHeight() const { return m_minHeight; }
    int minimumColumns() const { return m_minColumns; }
    // Between tiles in a row and between rows.
    double spacing() const { return m_spacing; }
    // At the leading and trailing edges of the section.
    double sideInset() const { return m_inset; }

    Shape shape(double containerWidth) const;
    Rect frameForItem(IndexPath indexPath, const std::vector<int>& counts, Size container) const override;
    Size contentSize(const std::vector<int>& counts, Size container) const override;

private:
    double m_minWidth, m_minHeight;
    int m_minColumns;
    double m_spacing, m_inset;
};

} // namespace ui

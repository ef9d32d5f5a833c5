#pragma once

#include "ui/CollectionViewLayout.h"
#include "ui/EdgeInsets.h"
#include "ui/Size.h"

namespace ui {

enum class CollectionViewScrollDirection { Vertical, Horizontal };

// Items of one size in lines: rows when scrolling vertically, columns when
// scrolling horizontally, as many to a line as fit across.
class CollectionViewFlowLayout : public CollectionViewLayout {
public:
    const char* typeName() const override { return "CollectionViewFlowLayout"; }

    Size itemSize() const { return m_itemSize; }
    void setItemSize(Size size) { m_itemSize = size; }
    // Between lines (rows or columns) and between items in a line.
    double minimumLineSpacing() const { return m_lineSpacing; }
    void setMinimumLineSpacing(double spacing) { m_lineSpacing = spacing; }
    double minimumInteritemSpacing() const { return m_interitemSpacing; }
    void setMinimumInteritemSpacing(double spacing) { m_interitemSpacing = spacing; }
    EdgeInsets sectionInset() const { return m_sectionInset; }
    void setSectionInset(EdgeInsets insets) { m_sectionInset = insets; }
    CollectionViewScrollDirection scrollDirection() const { return m_direction; }
    void setScrollDirection(CollectionViewScrollDirection direction) { m_direction = direction; }
    // Room for a section's header and footer (height when vertical, width when horizontal).
    Size headerReferenceSize() const { return m_headerSize; }
    void setHeaderReferenceSize(Size size) { m_headerSize = size; }
    Size footerReferenceSize() const { return m_footerSize; }
    void setFooterReferenceSize(Size size) { m_footerSize = size; }

    // Items in one line across the container; at least one.
    int itemsPerLine(Size container) const;
    Rect frameForItem(IndexPath indexPath, const std::vector<int>& counts, Size container) const override;
    Size contentSize(const std::vector<int>& counts, Size container) const override;

private:
    // Walks the sections; stops at `target` and gives its frame when one is asked.
    Rect walk(const std::vector<int>& counts, Size container, const IndexPath* target, double* length) const;

    Size m_itemSize{50, 50};
    double m_lineSpacing = 10;
    double m_interitemSpacing = 10;
    EdgeInsets m_sectionInset;
    CollectionViewScrollDirection m_direction = CollectionViewScrollDirection::Vertical;
    Size m_headerSize, m_footerSize;
};

} // namespace ui

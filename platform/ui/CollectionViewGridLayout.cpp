/*
 * Computes tile frames and content size for a grid that scrolls vertically. Both queries first
 * derive the column count and tile size from the container width, then add up section heights from
 * the top. Sections follow each other with no gap, as spacing is added just between the rows of
 * one section.
 */
#include "ui/CollectionViewGridLayout.h"

#include <algorithm>
#include <cmath>

namespace ui {

CollectionViewGridLayout::Shape CollectionViewGridLayout::shape(double containerWidth) const {
    Shape shape;
    // The width inside the insets plus one spacing holds n tiles with their spacings.
    const double inner = containerWidth - 2 * m_inset + m_spacing;
    const double step = m_minWidth + m_spacing;
    double whole = std::isfinite(inner) ? std::floor(std::max(0.0, inner)) : 0;
    // Width 320, inset 10, spacing 10 and minimum width 100 give inner 310 and step 110, so 2
    // columns of 310 / 2 - 10 = 145. A step below 1 floors to zero, and the infinity or NaN from
    // the division becomes one column below.
    double fit = step > 0 ? std::floor(whole / std::floor(step)) : 1;
    if (!std::isfinite(fit) || fit < 1) fit = 1;
    shape.columns = fit > 10000 ? 10000 : int(fit);
    // The minimum count wins over the minimum width, so tiles can get narrower than m_minWidth.
    if (shape.columns < m_minColumns) shape.columns = std::max(1, m_minColumns);
    const double width = std::max(0.0, inner) / shape.columns - m_spacing;
    shape.item = {std::max(0.0, width), std::max(width, m_minHeight)};
    return shape;
}

Rect CollectionViewGridLayout::frameForItem(IndexPath indexPath, const std::vector<int>& counts, Size container) const {
    const auto s = shape(container.width);
    double y = 0;
    for (int section = 0; section < int(counts.size()); ++section) {
        const int items = std::max(0, counts[size_t(section)]);
        if (section == indexPath.section) {
            const int row = indexPath.item() / s.columns, column = indexPath.item() % s.columns;
            return Rect(m_inset + column * (s.item.width + m_spacing), y + row * (s.item.height + m_spacing),
                        s.item.width, s.item.height);
        }
        const int rows = (items + s.columns - 1) / s.columns;
        y += rows * s.item.height + std::max(0, rows - 1) * m_spacing;
    }
    return {};
}

Size CollectionViewGridLayout::contentSize(const std::vector<int>& counts, Size container) const {
    const auto s = shape(container.width);
    double y = 0;
    for (int items : counts) {
        const int rows = (std::max(0, items) + s.columns - 1) / s.columns;
        y += rows * s.item.height + std::max(0, rows - 1) * m_spacing;
    }
    return {container.width, y};
}

} // namespace ui

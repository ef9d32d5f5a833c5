/*
 * Stacks rows of one height from the top, with optional header and footer room around each
 * section. An item's offset is the length of the sections before it, plus its own section's header
 * and the rows above it; the content length sums the same section lengths.
 */
#include "ui/CollectionViewListLayout.h"

#include <algorithm>

namespace ui {

double CollectionViewListLayout::sectionLength(int items) const {
    double length = std::max(0, items) * m_rowHeight;
    if (m_headerMode == ListHeaderMode::Supplementary) length += m_headerHeight;
    if (m_footerMode == ListHeaderMode::Supplementary) length += m_headerHeight;
    return length;
}

Rect CollectionViewListLayout::frameForItem(IndexPath indexPath, const std::vector<int>& counts, Size container) const {
    double y = 0;
    for (int s = 0; s < indexPath.section && s < int(counts.size()); ++s) y += sectionLength(counts[size_t(s)]);
    if (m_headerMode == ListHeaderMode::Supplementary) y += m_headerHeight;
    y += indexPath.item() * m_rowHeight;
    // A container narrower than both margins gives a row of zero width, not a negative one.
    return Rect(margin(), y, std::max(0.0, container.width - 2 * margin()), m_rowHeight);
}

Size CollectionViewListLayout::contentSize(const std::vector<int>& counts, Size container) const {
    double length = 0;
    for (int c : counts) length += sectionLength(c);
    return {container.width, length};
}

} // namespace ui

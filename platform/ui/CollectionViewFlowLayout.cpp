/*
 * Turns section item counts and a container size into item frames and a content size, for items of
 * one size. Both queries run the same walk, which adds up section lengths along the scrolling
 * direction, so frames and total length follow the same arithmetic. The walk works in a main and
 * an across axis, mapped from width and height by the scroll direction. Nothing is cached, so the
 * cost of a call grows with the number of sections.
 */
#include "ui/CollectionViewFlowLayout.h"

#include <algorithm>
#include <cmath>

namespace ui {

int CollectionViewFlowLayout::itemsPerLine(Size container) const {
    const bool vertical = m_direction == CollectionViewScrollDirection::Vertical;
    const double across = vertical ? container.width - m_sectionInset.left - m_sectionInset.right
                                   : container.height - m_sectionInset.top - m_sectionInset.bottom;
    const double step = (vertical ? m_itemSize.width : m_itemSize.height) + std::max(0.0, m_interitemSpacing);
    // Written as negated comparisons so that NaN also ends up here, not just zero and negative
    // sizes.
    if (!(step > 0) || !(across > 0)) return 1;
    // A line of n items has n - 1 gaps, so one spacing is added to the room before dividing. With
    // 320 across, items of 50 and spacing 10, 330 / 60 gives 5 items.
    double fit = std::floor((across + std::max(0.0, m_interitemSpacing)) / step);
    if (!std::isfinite(fit) || fit < 1) return 1;
    // Capped before the cast, since converting a double too large for int is undefined.
    return fit > 1e6 ? 1000000 : int(fit);
}

Rect CollectionViewFlowLayout::walk(const std::vector<int>& counts, Size container, const IndexPath* target,
                                    double* length) const {
    const bool vertical = m_direction == CollectionViewScrollDirection::Vertical;
    const int perLine = itemsPerLine(container);
    const double itemMain = vertical ? m_itemSize.height : m_itemSize.width;
    const double itemAcross = vertical ? m_itemSize.width : m_itemSize.height;
    const double insetBefore = vertical ? m_sectionInset.top : m_sectionInset.left;
    const double insetAfter = vertical ? m_sectionInset.bottom : m_sectionInset.right;
    const double acrossStart = vertical ? m_sectionInset.left : m_sectionInset.top;
    const double header = vertical ? m_headerSize.height : m_headerSize.width;
    const double footer = vertical ? m_footerSize.height : m_footerSize.width;
    double position = 0;
    for (int s = 0; s < int(counts.size()); ++s) {
        position += header + insetBefore;
        const int items = std::max(0, counts[size_t(s)]);
        // Rounds up: 7 items at 3 to a line give 9 / 3 = 3 lines, and an empty section gives 0.
        const int lines = (items + perLine - 1) / perLine;
        if (target && target->section == s) {
            const int line = target->item() / perLine, slot = target->item() % perLine;
            const double main = position + line * (itemMain + m_lineSpacing);
            const double across = acrossStart + slot * (itemAcross + m_interitemSpacing);
            return vertical ? Rect(across, main, m_itemSize.width, m_itemSize.height)
                            : Rect(main, across, m_itemSize.width, m_itemSize.height);
        }
        // Gaps lie between lines, one fewer than the lines. An empty section still takes up its
        // header, insets and footer.
        position += lines * itemMain + std::max(0, lines - 1) * m_lineSpacing + insetAfter + footer;
    }
    if (length) *length = position;
    // Reached when measuring, or when the target's section is outside counts, which gives an empty
    // frame.
    return {};
}

Rect CollectionViewFlowLayout::frameForItem(IndexPath indexPath, const std::vector<int>& counts, Size container) const {
    return walk(counts, container, &indexPath, nullptr);
}

Size CollectionViewFlowLayout::contentSize(const std::vector<int>& counts, Size container) const {
    double length = 0;
    walk(counts, container, nullptr, &length);
    return m_direction == CollectionViewScrollDirection::Vertical ? Size{container.width, length}
                                                                  : Size{length, container.height};
}

} // namespace ui

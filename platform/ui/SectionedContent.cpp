/*
 * Answers range and paging questions from the item count of each section, and carries the
 * selection through batched changes. Changes are gathered between beginUpdates and endUpdates; the
 * caller then passes them to apply with the new counts.
 */
#include "ui/SectionedContent.h"

#include <algorithm>
#include <utility>

namespace ui {

void SectionedContent::load(std::vector<int> counts) {
    m_loaded = true;
    m_counts = std::move(counts);
    m_selected.clear();
}

int SectionedContent::numberOfItemsInSection(int section) const {
    return sectionInRange(section) ? m_counts[size_t(section)] : 0;
}

bool SectionedContent::inRange(IndexPath ip) const {
    return sectionInRange(ip.section) && ip.row >= 0 && ip.row < m_counts[size_t(ip.section)];
}

std::vector<IndexPath> SectionedContent::indexPaths(int limit) const {
    std::vector<IndexPath> out;
    for (int s = 0; s < int(m_counts.size()); ++s)
        for (int r = 0; r < m_counts[size_t(s)]; ++r) {
            if (int(out.size()) >= limit) return out;
            out.push_back({s, r});
        }
    return out;
}

std::vector<IndexPath> SectionedContent::indexPaths(long first, int limit) const {
    std::vector<IndexPath> out;
    // Made in one allocation: a collection's window of items is asked for at every look over it.
    long total = 0;
    for (int c : m_counts) total += c;
    // The inner max turns a negative limit into 0, since clamp needs an upper bound not below its
    // lower one.
    out.reserve(size_t(std::clamp(total - std::max(0L, first), 0L, long(std::max(0, limit)))));
    long start = 0;
    for (int s = 0; s < int(m_counts.size()); ++s) {
        const long rows = m_counts[size_t(s)];
        // With counts 3 and 5 and a first of 4, section 0 starts at row 4 and adds nothing, then
        // section 1 starts at 4 - 3 = row 1. Later sections get a negative difference, raised to
        // 0.
        for (long r = std::max(0L, first - start); r < rows; ++r) {
            if (int(out.size()) >= limit) return out;
            out.push_back({s, int(r)});
        }
        start += rows;
    }
    return out;
}

bool SectionedContent::exceeds(int limit) const {
    long total = 0;
    for (int c : m_counts) total += c;
    return total > limit;
}

void SectionedContent::beginUpdates() {
    // Only the outermost begin resets the batch; a nested one keeps adding to what is already
    // collected.
    if (m_updateDepth++ == 0) m_pending = BatchUpdates();
}

std::optional<BatchUpdates> SectionedContent::endUpdates() {
    if (m_updateDepth == 0) return std::nullopt;
    if (--m_updateDepth > 0) return std::nullopt;
    return std::exchange(m_pending, BatchUpdates());
}

bool SectionedContent::collect(const std::function<void(BatchUpdates&)>& op) {
    if (m_updateDepth == 0) return false;
    op(m_pending);
    return true;
}

base::Result<void> SectionedContent::apply(const BatchUpdates& updates, std::vector<int> newCounts) {
    auto valid = updates.validate(m_counts, newCounts);
    if (!valid) return valid;
    std::set<IndexPath> selected;
    // Mapped while m_counts still holds the old counts, which map needs. A path that has no place
    // afterwards drops out of the selection.
    for (auto& ip : m_selected)
        if (auto moved = updates.map(ip, m_counts, newCounts)) selected.insert(*moved);
    m_counts = std::move(newCounts);
    m_selected = std::move(selected);
    return {};
}

} // namespace ui

/*
 * Holds a row of segments in m_segments and the chosen one as an index in m_selected. Inserting
 * and removing shift that index so that it stays with the same segment. Setters in code skip an
 * index that names no segment, or clear the selection, and send no event; tapSegment is the path
 * that sends ValueChanged.
 */
#include "ui/SegmentedControl.h"

#include <algorithm>

namespace ui {

SegmentedControl::SegmentedControl(const std::vector<std::string>& titles) {
    for (auto& t : titles) m_segments.push_back({t, std::nullopt, true});
}

void SegmentedControl::insertSegmentWithTitle(std::string title, int index, bool) {
    setNeedsDisplay();
    // An index past either end is pulled in: with 3 segments, 10 appends at 3 and -4 inserts at 0.
    index = std::clamp(index, 0, numberOfSegments());
    m_segments.insert(m_segments.begin() + index, Segment{std::move(title), std::nullopt, true});
    // With segment 1 selected, an insert at 0 or 1 makes it 2. kNoSegment is below any clamped
    // index, so no selection stays none.
    if (m_selected >= index) ++m_selected;
}

void SegmentedControl::insertSegmentWithImage(Image image, int index, bool) {
    setNeedsDisplay();
    index = std::clamp(index, 0, numberOfSegments());
    m_segments.insert(m_segments.begin() + index, Segment{std::nullopt, std::move(image), true});
    if (m_selected >= index) ++m_selected;
}

void SegmentedControl::removeSegment(int index, bool) {
    setNeedsDisplay();
    if (!valid(index)) return;
    m_segments.erase(m_segments.begin() + index);
    // Removing the selected segment leaves none selected; removing an earlier one moves a
    // selection of 2 to 1.
    if (m_selected == index) m_selected = kNoSegment;
    else if (m_selected > index) --m_selected;
}

void SegmentedControl::removeAllSegments() {
    setNeedsDisplay();
    m_segments.clear();
    m_selected = kNoSegment;
}

std::optional<std::string> SegmentedControl::titleForSegment(int index) const {
    return valid(index) ? m_segments[size_t(index)].title : std::nullopt;
}

void SegmentedControl::setTitleForSegment(std::optional<std::string> title, int index) {
    setNeedsDisplay();
    if (valid(index)) m_segments[size_t(index)].title = std::move(title);
}

std::optional<Image> SegmentedControl::imageForSegment(int index) const {
    return valid(index) ? m_segments[size_t(index)].image : std::nullopt;
}

void SegmentedControl::setImageForSegment(std::optional<Image> image, int index) {
    setNeedsDisplay();
    if (valid(index)) m_segments[size_t(index)].image = std::move(image);
}

bool SegmentedControl::isEnabledForSegment(int index) const { return valid(index) && m_segments[size_t(index)].enabled; }

void SegmentedControl::setEnabledForSegment(bool enabled, int index) {
    setNeedsDisplay();
    if (valid(index)) m_segments[size_t(index)].enabled = enabled;
}

void SegmentedControl::setSelectedSegmentIndex(int index) {
    setNeedsDisplay();
    m_selected = valid(index) ? index : kNoSegment; }

bool SegmentedControl::tapSegment(int index) {
    if (!isEnabled() || !isEnabledForSegment(index)) return false;
    // Stored before the event goes out, so a handler reads the new index. Tapping the selected
    // segment sends the event again.
    m_selected = index;
    setNeedsDisplay();
    sendActionsForControlEvents(ControlEvent::ValueChanged);
    return true;
}

std::optional<TextAttributes> SegmentedControl::titleTextAttributesForSegment(int index) const {
    if (!valid(index)) return std::nullopt;
    // Disabled is tested before selected, so a selected segment in a disabled control gets the
    // disabled attributes.
    if (!isEnabled() || !m_segments[size_t(index)].enabled) return titleTextAttributesForState(ControlState::Disabled);
    return titleTextAttributesForState(index == m_selected ? ControlState::Selected : ControlState::Normal);
}

} // namespace ui

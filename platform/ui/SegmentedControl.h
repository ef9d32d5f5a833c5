#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/Control.h"
#include "ui/StateTextAttributes.h"
#include "ui/Image.h"

namespace ui {

// Segments with a title and/or an image; one selected or none (-1).
class SegmentedControl : public Control {
public:
    static constexpr int kNoSegment = -1;
    SegmentedControl() = default;
    explicit SegmentedControl(const std::vector<std::string>& titles);
    const char* typeName() const override { return "SegmentedControl"; }

    int numberOfSegments() const { return int(m_segments.size()); }
    void insertSegmentWithTitle(std::string title, int index, bool animated = false);
    void insertSegmentWithImage(Image image, int index, bool animated = false);
    void removeSegment(int index, bool animated = false);
    void removeAllSegments();
    std::optional<std::string> titleForSegment(int index) const;
    void setTitleForSegment(std::optional<std::string> title, int index);
    std::optional<Image> imageForSegment(int index) const;
    void setImageForSegment(std::optional<Image> image, int index);
    bool isEnabledForSegment(int index) const;
    void setEnabledForSegment(bool enabled, int index);

    int selectedSegmentIndex() const { return m_selected; }
    // In code: sends nothing. Out of range becomes kNoSegment.
    void setSelectedSegmentIndex(int index);
    // A tap on a segment: selects it and sends ValueChanged. False when the segment
    // does not exist or is disabled.
    bool tapSegment(int index);
    const std::optional<Color>& selectedSegmentTintColor() const { return m_selectedTint; }
    void setSelectedSegmentTintColor(std::optional<Color> color) { m_selectedTint = std::move(color); }
    // Title font and colour per state; a state without its own falls back to Normal.
    std::optional<TextAttributes> titleTextAttributesForState(ControlState state) const { return m_titleAttributes.forState(state); }
    void setTitleTextAttributesForState(std::optional<TextAttributes> attributes, ControlState state) {
        m_titleAttributes.set(std::move(attributes), state);
    }
    // What segment `index` is drawn with now: selected, or normal (disabled when the segment or control is).
    std::optional<TextAttributes> titleTextAttributesForSegment(int index) const;

private:
    struct Segment {
        std::optional<std::string> title;
        std::optional<Image> image;
        bool enabled = true;
    };
    bool valid(int index) const { return index >= 0 && index < int(m_segments.size()); }
    std::vector<Segment> m_segments;
    int m_selected = kNoSegment;
    std::optional<Color> m_selectedTint;
    StateTextAttributes m_titleAttributes;
};

} // namespace ui

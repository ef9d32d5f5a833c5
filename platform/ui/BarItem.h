/*
 * Holds the plain data common to items shown in bars and keeps no link to whatever displays them.
 * Setters take their argument by value and move it in, while most getters return references into
 * the item. Title styling is handed on to a StateTextAttributes member, which does the per-state
 * lookup.
 */
#pragma once

#include <optional>
#include <string>

#include "ui/Image.h"
#include "ui/StateTextAttributes.h"

namespace ui {

// What bar button items and tab bar items share: title, image, tag, state.
class BarItem {
public:
    // Virtual so that a derived item can be destroyed through a BarItem pointer.
    virtual ~BarItem() = default;
    // The reference is valid only while the item lives, and it shows the new text after setTitle.
    const std::string& title() const { return m_title; }
    void setTitle(std::string title) { m_title = std::move(title); }
    const std::optional<Image>& image() const { return m_image; }
    // Passing an empty optional removes the image.
    void setImage(std::optional<Image> image) { m_image = std::move(image); }
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    const std::string& accessibilityIdentifier() const { return m_accessibilityIdentifier; }
    void setAccessibilityIdentifier(std::string id) { m_accessibilityIdentifier = std::move(id); }
    const std::string& accessibilityLabel() const { return m_accessibilityLabel; }
    void setAccessibilityLabel(std::string label) { m_accessibilityLabel = std::move(label); }
    // Title font and colour per state; a state without its own falls back to Normal.
    std::optional<TextAttributes> titleTextAttributesForState(ControlState state) const { return m_titleAttributes.forState(state); }
    void setTitleTextAttributesForState(std::optional<TextAttributes> attributes, ControlState state) {
        m_titleAttributes.set(std::move(attributes), state);
    }
    // Gives the whole per-state set, without the fallback for one state that
    // titleTextAttributesForState applies.
    const StateTextAttributes& titleTextAttributes() const { return m_titleAttributes; }

private:
    std::string m_title;
    std::optional<Image> m_image;
    int m_tag = 0;
    bool m_enabled = true;
    std::string m_accessibilityIdentifier;
    std::string m_accessibilityLabel;
    StateTextAttributes m_titleAttributes;
};

} // namespace ui

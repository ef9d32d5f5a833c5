/*
 * Stores a button's content per control state and works out what it shows at the moment. Four
 * maps, for titles, images, title colours and styled titles, share one lookup with a fallback to
 * Normal. The current... getters ask the configuration first and then those maps, using the state
 * the control is in now.
 */
#include "ui/Button.h"

namespace ui {

// Gives none only when both the state and Normal lack an entry. The value is returned as a copy,
// so later changes to the map do not affect it.
template <class T>
std::optional<T> Button::lookup(const std::map<ControlState, T>& m, ControlState state) {
    auto it = m.find(state);
    if (it == m.end()) it = m.find(ControlState::Normal);
    if (it == m.end()) return std::nullopt;
    return it->second;
}

// Passing none erases the entry, so the state goes back to Normal's title. An empty string is
// stored as a real title and blocks that fallback.
void Button::setTitleForState(std::optional<std::string> title, ControlState state) {
    setNeedsDisplay();
    if (title) m_titles[state] = std::move(*title);
    else m_titles.erase(state);
}

std::optional<std::string> Button::titleForState(ControlState state) const { return lookup(m_titles, state); }

void Button::setImageForState(std::optional<Image> image, ControlState state) {
    setNeedsDisplay();
    if (image) m_images[state] = std::move(*image);
    else m_images.erase(state);
}

std::optional<Image> Button::imageForState(ControlState state) const { return lookup(m_images, state); }

void Button::setTitleColorForState(std::optional<Color> color, ControlState state) {
    setNeedsDisplay();
    if (color) m_titleColors[state] = std::move(*color);
    else m_titleColors.erase(state);
}

std::optional<Color> Button::titleColorForState(ControlState state) const { return lookup(m_titleColors, state); }

void Button::setAttributedTitleForState(std::optional<AttributedString> title, ControlState state) {
    setNeedsDisplay();
    if (title) m_attributedTitles[state] = std::move(*title);
    else m_attributedTitles.erase(state);
}

std::optional<AttributedString> Button::attributedTitleForState(ControlState state) const {
    return lookup(m_attributedTitles, state);
}

std::optional<AttributedString> Button::currentAttributedTitle() const {
    // A configuration without a title does not count here, and the styled title stays in use.
    if (m_configuration && m_configuration->title) return std::nullopt;
    return attributedTitleForState(state());
}

std::string Button::currentTitle() const {
    if (m_configuration && m_configuration->title) return *m_configuration->title;
    if (auto styled = currentAttributedTitle()) return styled->string();
    return titleForState(state()).value_or("");
}

// Title and image are decided separately: a configuration that sets only a title still lets the
// per-state image through.
std::optional<Image> Button::currentImage() const {
    if (m_configuration && m_configuration->image) return m_configuration->image;
    return imageForState(state());
}

} // namespace ui

#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ui/AttributedString.h"
#include "ui/ButtonConfiguration.h"
#include "ui/Control.h"
#include "ui/Font.h"
#include "ui/Image.h"

namespace ui {

class Menu;

enum class ButtonType { Custom, System, DetailDisclosure, InfoLight, ContactAdd, Close };

// A button: title, image and title colour per state, or a configuration; a tap
// sends TouchUpInside and PrimaryActionTriggered, or opens its menu.
class Button : public Control {
public:
    explicit Button(ButtonType type = ButtonType::System) : m_type(type) {}
    const char* typeName() const override { return "Button"; }

    ButtonType buttonType() const { return m_type; }

    // A state without its own value falls back to Normal.
    void setTitleForState(std::optional<std::string> title, ControlState state = ControlState::Normal);
    std::optional<std::string> titleForState(ControlState state) const;
    void setImageForState(std::optional<Image> image, ControlState state = ControlState::Normal);
    std::optional<Image> imageForState(ControlState state) const;
    void setTitleColorForState(std::optional<Color> color, ControlState state = ControlState::Normal);
    std::optional<Color> titleColorForState(ControlState state) const;
    // A styled title for a state wins over the plain title of that state;
    // a state without either falls back to Normal's.
    void setAttributedTitleForState(std::optional<AttributedString> title, ControlState state = ControlState::Normal);
    std::optional<AttributedString> attributedTitleForState(ControlState state) const;
    // The styled title shown now, when the current state has one (none with a configuration).
    std::optional<AttributedString> currentAttributedTitle() const;
    // What shows now: the configuration's title when there is one, else the title for the current state.
    std::string currentTitle() const;
    std::optional<Image> currentImage() const;

    const std::optional<Font>& titleFont() const { return m_titleFont; }
    void setTitleFont(std::optional<Font> font) { m_titleFont = std::move(font); }
    const std::optional<ButtonConfiguration>& configuration() const { return m_configuration; }
    void setConfiguration(std::optional<ButtonConfiguration> configuration) { m_configuration = std::move(configuration); }

    const std::shared_ptr<Menu>& menu() const { return m_menu; }
    void setMenu(std::shared_ptr<Menu> menu) { m_menu = std::move(menu); setNeedsDisplay(); }
    bool showsMenuAsPrimaryAction() const { return m_menuPrimary; }
    void setShowsMenuAsPrimaryAction(bool shows) { m_menuPrimary = shows; }

private:
    template <class T>
    static std::optional<T> lookup(const std::map<ControlState, T>& m, ControlState state);
    ButtonType m_type;
    std::map<ControlState, std::string> m_titles;
    std::map<ControlState, Image> m_images;
    std::map<ControlState, Color> m_titleColors;
    std::map<ControlState, AttributedString> m_attributedTitles;
    std::optional<Font> m_titleFont;
    std::optional<ButtonConfiguration> m_configuration;
    std::shared_ptr<Menu> m_menu;
    bool m_menuPrimary = false;
};

} // namespace ui

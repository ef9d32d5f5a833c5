#pragma once

#include <optional>

#include "ui/Color.h"
#include "ui/Image.h"

namespace ui {
class Button;
}

namespace corvane {

// How the module screens' help button looks, as the operator chose: an icon,
// or a text on a filled background. The screens below the main window ask it
// each time they theme their bars, so a new configuration or a theme switch
// shows at the next pass; the app's start-up hands them the implementation.
class CRHelpButtonStyling {
public:
    virtual ~CRHelpButtonStyling() = default;
    virtual bool displayAsIcon() const = 0;
    virtual std::optional<ui::Image> helpIcon() const = 0;
    virtual std::optional<ui::Color> tintColor() const = 0;
    // Styles the button shown in place of the icon when help is a text.
    virtual void customizeHelpButtonWithHelpButton(ui::Button& button) const = 0;
};

} // namespace corvane

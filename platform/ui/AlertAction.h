/*
 * One choice of an alert: a title, a style, an optional title colour and the handler to run when
 * it is picked. AlertController reads these to build its buttons and calls runHandler() after its
 * own checks.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/Color.h"

namespace ui {

enum class AlertActionStyle { Default, Cancel, Destructive };

class AlertAction {
public:
    using Handler = std::function<void(AlertAction&)>;
    AlertAction(std::string title, AlertActionStyle style, Handler handler)
        : m_title(std::move(title)), m_style(style), m_handler(std::move(handler)) {}
    static std::shared_ptr<AlertAction> make(std::string title, AlertActionStyle style, Handler handler = {}) {
        return std::make_shared<AlertAction>(std::move(title), style, std::move(handler));
    }

    const std::string& title() const { return m_title; }
    AlertActionStyle style() const { return m_style; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    const std::optional<Color>& titleTextColor() const { return m_titleColor; }
    void setTitleTextColor(std::optional<Color> color) { m_titleColor = std::move(color); }
    // Does not look at m_enabled; AlertController::pickAction tests that before it gets here. An
    // action without a handler is valid and does nothing.
    void runHandler() {
        if (m_handler) m_handler(*this);
    }

private:
    std::string m_title;
    AlertActionStyle m_style;
    Handler m_handler;
    bool m_enabled = true;
    // When empty, AlertController::loadView falls back on the style: system red for Destructive,
    // otherwise the button's own colour.
    std::optional<Color> m_titleColor;
};

} // namespace ui

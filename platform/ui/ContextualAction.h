/*
 * Describes one swipe action: its style, title, optional image and background, and the handler
 * that carries it out. Style, title and handler are fixed at construction, while image and
 * background can be set later. The outcome is reported through the completion, not through a
 * return value.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/Color.h"
#include "ui/Image.h"

namespace ui {

// Declared only, as views are just passed by reference here.
class View;

enum class ContextualActionStyle { Normal, Destructive };

// A swipe action of a row. The handler gets a completion to call with whether
// the action was performed.
class ContextualAction {
public:
    using Handler = std::function<void(ContextualAction&, View& sourceView, std::function<void(bool)> completion)>;
    ContextualAction(ContextualActionStyle style, std::string title, Handler handler)
        : m_style(style), m_title(std::move(title)), m_handler(std::move(handler)) {}
    static std::shared_ptr<ContextualAction> make(ContextualActionStyle style, std::string title, Handler handler) {
        return std::make_shared<ContextualAction>(style, std::move(title), std::move(handler));
    }
    ContextualActionStyle style() const { return m_style; }
    const std::string& title() const { return m_title; }
    const std::optional<Image>& image() const { return m_image; }
    void setImage(std::optional<Image> image) { m_image = std::move(image); }
    // Empty until set, which leaves the choice of colour to whoever draws the action.
    const std::optional<Color>& backgroundColor() const { return m_background; }
    void setBackgroundColor(std::optional<Color> color) { m_background = std::move(color); }
    // With a handler, the completion becomes the handler's to call, at once or later; an empty one
    // is passed on as it is. Without a handler the completion is told false immediately, so the
    // caller still gets an answer.
    void perform(View& sourceView, std::function<void(bool)> completion) {
        if (m_handler) m_handler(*this, sourceView, std::move(completion));
        else if (completion) completion(false);
    }

private:
    ContextualActionStyle m_style;
    std::string m_title;
    Handler m_handler;
    std::optional<Image> m_image;
    std::optional<Color> m_background;
};

} // namespace ui

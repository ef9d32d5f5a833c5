/*
 * Menu entries that carry a handler, a set of attribute bits and an on, off or mixed state. make()
 * builds an entry and fills in the attributes and state that the constructor leaves at their
 * defaults. perform() is the gate in front of the handler: it reads the current attributes on each
 * call, so a change made by setAttributes takes effect at the next perform(). The state is only
 * stored here and has no say in whether the handler runs.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "ui/MenuElement.h"

namespace ui {

// Each value is a bit of its own, so attributes combine with |: Disabled | Hidden is 1 | 4 = 5.
enum class MenuElementAttributes : uint32_t { None = 0, Disabled = 1, Destructive = 2, Hidden = 4 };
inline MenuElementAttributes operator|(MenuElementAttributes a, MenuElementAttributes b) {
    return MenuElementAttributes(uint32_t(a) | uint32_t(b));
}
// True when the two sets share at least one bit, so a combined `a` asks for any of its attributes,
// not all of them. Asking for None gives false, since nothing is left after & 0.
inline bool hasAttribute(MenuElementAttributes set, MenuElementAttributes a) { return (uint32_t(set) & uint32_t(a)) != 0; }

enum class MenuElementState { Off, On, Mixed };

// A menu entry that runs a handler.
class Action : public MenuElement, public std::enable_shared_from_this<Action> {
public:
    using Handler = std::function<void(Action&)>;

    Action(std::string title, std::optional<Image> image, Handler handler)
        : MenuElement(std::move(title), std::move(image)), m_handler(std::move(handler)) {}
    static std::shared_ptr<Action> make(std::string title, std::optional<Image> image, Handler handler,
                                        MenuElementAttributes attributes = MenuElementAttributes::None,
                                        MenuElementState state = MenuElementState::Off) {
        auto a = std::make_shared<Action>(std::move(title), std::move(image), std::move(handler));
        a->m_attributes = attributes;
        a->m_state = state;
        return a;
    }
    const char* typeName() const override { return "Action"; }

    const std::string& identifier() const { return m_identifier; }
    void setIdentifier(std::string id) { m_identifier = std::move(id); }
    MenuElementAttributes attributes() const { return m_attributes; }
    void setAttributes(MenuElementAttributes attributes) { m_attributes = attributes; }
    bool isDisabled() const { return hasAttribute(m_attributes, MenuElementAttributes::Disabled); }
    bool isDestructive() const { return hasAttribute(m_attributes, MenuElementAttributes::Destructive); }
    MenuElementState state() const { return m_state; }
    void setState(MenuElementState state) { m_state = state; }

    // Runs the handler unless the action is disabled or hidden; false when nothing ran.
    bool perform() {
        if (isDisabled() || hasAttribute(m_attributes, MenuElementAttributes::Hidden) || !m_handler) return false;
        // Keeps the action alive should the handler drop the last other reference to it. The
        // action must already be owned by a shared_ptr, as make() ensures; otherwise
        // shared_from_this throws.
        auto self = shared_from_this();
        m_handler(*this);
        return true;
    }

private:
    Handler m_handler;
    std::string m_identifier;
    MenuElementAttributes m_attributes = MenuElementAttributes::None;
    MenuElementState m_state = MenuElementState::Off;
};

} // namespace ui

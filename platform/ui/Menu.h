/*
 * A menu tree whose nodes are actions or further menus, held by shared pointers. Children are told
 * apart at run time by dynamic casts, which works because MenuElement is polymorphic.
 */
#pragma once

#include <memory>
#include <vector>

#include "ui/Action.h"
#include "ui/MenuElement.h"

namespace ui {

// A list of actions and submenus.
class Menu : public MenuElement {
public:
    using Children = std::vector<std::shared_ptr<MenuElement>>;

    explicit Menu(std::string title = {}, std::optional<Image> image = std::nullopt, Children children = {})
        : MenuElement(std::move(title), std::move(image)), m_children(std::move(children)) {}
    // Shortcut for a menu without an image, owned by a shared pointer so that it can be put
    // straight into another menu's children.
    static std::shared_ptr<Menu> make(std::string title, Children children) {
        return std::make_shared<Menu>(std::move(title), std::nullopt, std::move(children));
    }
    const char* typeName() const override { return "Menu"; }

    const Children& children() const { return m_children; }
    void setChildren(Children children) { m_children = std::move(children); }
    bool displaysInline() const { return m_inline; }
    void setDisplaysInline(bool displayInline) { m_inline = displayInline; }
    bool isDestructive() const { return m_destructive; }
    void setDestructive(bool destructive) { m_destructive = destructive; }

    // Depth-first search for an action by title, through submenus.
    std::shared_ptr<Action> findAction(const std::string& title) const {
        // Children are tried in order and a submenu is searched before its next sibling, so the
        // first match in that order wins when titles repeat. A submenu's own title is not
        // compared. A null child fails both casts and is skipped.
        for (auto& child : m_children) {
            if (auto action = std::dynamic_pointer_cast<Action>(child)) {
                if (action->title() == title) return action;
            } else if (auto sub = std::dynamic_pointer_cast<Menu>(child)) {
                if (auto found = sub->findAction(title)) return found;
            }
        }
        return nullptr;
    }

private:
    Children m_children;
    bool m_inline = false;
    bool m_destructive = false;
};

} // namespace ui

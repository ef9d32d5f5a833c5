#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/Menu.h"

namespace ui {

// What a long press on a view or row offers: a menu built on demand.
class ContextMenuConfiguration {
public:
    using ActionProvider = std::function<std::shared_ptr<Menu>(const std::vector<std::shared_ptr<MenuElement>>& suggested)>;

    ContextMenuConfiguration(std::string identifier, ActionProvider provider)
        : m_identifier(std::move(identifier)), m_provider(std::move(provider)) {}
    const std::string& identifier() const { return m_identifier; }
    std::shared_ptr<Menu> makeMenu() const { return m_provider ? m_provider({}) : nullptr; }

private:
    std::string m_identifier;
    ActionProvider m_provider;
};

} // namespace ui

/*
 * A view that stores its tint colours but no items: items and selectedItem are worked out from the
 * controller's screens on each call. The controller sets the back pointer when it creates the bar
 * and clears it when it is destroyed.
 */
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "ui/View.h"

namespace ui {

class TabBarItem;
class TabBarController;

// The bar of a tab bar controller: one item per tab.
class TabBar : public View {
public:
    const char* typeName() const override { return "TabBar"; }

    std::vector<std::shared_ptr<TabBarItem>> items() const;
    std::shared_ptr<TabBarItem> selectedItem() const;
    const std::optional<Color>& barTintColor() const { return m_barTintColor; }
    void setBarTintColor(std::optional<Color> color) { m_barTintColor = std::move(color); }
    const std::optional<Color>& unselectedItemTintColor() const { return m_unselectedTint; }
    void setUnselectedItemTintColor(std::optional<Color> color) { m_unselectedTint = std::move(color); }
    TabBarController* tabBarController() const { return m_controller; }

private:
    friend class TabBarController;
    // Not owned. While it is null, items is empty and selectedItem is null.
    TabBarController* m_controller = nullptr;
    std::optional<Color> m_barTintColor;
    std::optional<Color> m_unselectedTint;
};

} // namespace ui

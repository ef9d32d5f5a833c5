/*
 * A bar of button items with a style and tint, whose items come from a stored list or, when one is
 * set, from a provider function asked afresh at each read.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/BarStyle.h"
#include "ui/View.h"

namespace ui {

class BarButtonItem;

class Toolbar : public View {
public:
    using Items = std::vector<std::shared_ptr<BarButtonItem>>;
    const char* typeName() const override { return "Toolbar"; }

    // A navigation controller's toolbar shows its top screen's items.
    Items items() const { return m_provider ? m_provider() : m_items; }
    void setItems(Items items) { m_items = std::move(items); }
    // While a provider is set it hides the list given to setItems; an empty function brings that
    // list back.
    void setItemsProvider(std::function<Items()> provider) { m_provider = std::move(provider); }
    BarStyle barStyle() const { return m_barStyle; }
    void setBarStyle(BarStyle style) { m_barStyle = style; }
    const std::optional<Color>& barTintColor() const { return m_barTintColor; }
    void setBarTintColor(std::optional<Color> color) { m_barTintColor = std::move(color); }

private:
    Items m_items;
    std::function<Items()> m_provider;
    BarStyle m_barStyle = BarStyle::Default;
    std::optional<Color> m_barTintColor;
};

} // namespace ui

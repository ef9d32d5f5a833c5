#pragma once

#include <optional>

#include "ui/BarStyle.h"
#include "ui/Font.h"
#include "ui/View.h"

namespace ui {

class NavigationController;
class NavigationItem;

// The bar at the top of a navigation controller: shows the top screen's item
// (title, bar buttons) and a back button for the screen below.
class NavigationBar : public View {
public:
    const char* typeName() const override { return "NavigationBar"; }

    BarStyle barStyle() const { return m_barStyle; }
    void setBarStyle(BarStyle style) { m_barStyle = style; }
    const std::optional<Color>& barTintColor() const { return m_barTintColor; }
    void setBarTintColor(std::optional<Color> color) { m_barTintColor = std::move(color); setNeedsDisplay(); }
    const std::optional<Color>& titleTextColor() const { return m_titleColor; }
    void setTitleTextColor(std::optional<Color> color) { m_titleColor = std::move(color); }
    const std::optional<Font>& titleFont() const { return m_titleFont; }
    void setTitleFont(std::optional<Font> font) { m_titleFont = std::move(font); }
    bool isTranslucent() const { return m_translucent; }
    void setTranslucent(bool translucent) { m_translucent = translucent; }
    bool prefersLargeTitles() const { return m_largeTitles; }
    void setPrefersLargeTitles(bool large) { m_largeTitles = large; }

    // The item of the top screen and of the one below it; null when there is none.
    const NavigationItem* topItem() const;
    const NavigationItem* backItem() const;
    // The title shown: the top item's title, else the top screen's title.
    std::string displayedTitle() const;
    // The back button's text, empty when no back button shows.
    std::string backButtonTitle() const;
    NavigationController* navigationController() const { return m_controller; }

private:
    friend class NavigationController;
    NavigationController* m_controller = nullptr;
    BarStyle m_barStyle = BarStyle::Default;
    std::optional<Color> m_barTintColor;
    std::optional<Color> m_titleColor;
    std::optional<Font> m_titleFont;
    bool m_translucent = true;
    bool m_largeTitles = false;
};

} // namespace ui

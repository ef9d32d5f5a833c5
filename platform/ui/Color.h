#pragma once

#include <optional>
#include <string>

namespace ui {

// A colour in sRGB components (0...1) with alpha. Colours made by name (theme
// or system colours) keep the name so that a front end and tests can tell them
// apart; the components are then the name's default value.
class Color {
public:
    Color() = default; // opaque black

    static Color rgb(double red, double green, double blue, double alpha = 1.0);
    // Hue, saturation and brightness in 0...1, as the theme files give them.
    static Color hsb(double hue, double saturation, double brightness, double alpha = 1.0);
    static Color white(double white, double alpha = 1.0);
    // A named colour; known system names ("systemBlue", "clear", "label", ...)
    // get their components, other names (theme colours) keep `fallback`.
    static Color named(const std::string& name);
    static Color named(const std::string& name, Color fallback);

    static Color clear() { return named("clear"); }
    static Color black() { return named("black"); }
    static Color whiteColor() { return named("white"); }
    static Color systemBlue() { return named("systemBlue"); }
    static Color systemRed() { return named("systemRed"); }
    static Color yellow() { return named("yellow"); }
    static Color gray() { return named("gray"); }
    // Light text on dark backgrounds: white at 60 % opacity.
    static Color lightText() { return named("lightText"); }

    double red() const { return m_red; }
    double green() const { return m_green; }
    double blue() const { return m_blue; }
    double alpha() const { return m_alpha; }
    const std::optional<std::string>& name() const { return m_name; }

    Color withAlphaComponent(double alpha) const;
    // Hue, saturation, brightness of this colour, each 0...1.
    void getHueSaturationBrightness(double& hue, double& saturation, double& brightness) const;
    // "#RRGGBB" or "#RRGGBBAA" when not opaque.
    std::string hexString() const;

    bool operator==(const Color& other) const;

private:
    double m_red = 0, m_green = 0, m_blue = 0, m_alpha = 1;
    std::optional<std::string> m_name;
};

} // namespace ui

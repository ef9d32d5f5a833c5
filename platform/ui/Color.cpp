/*
 * Builds colours from RGB, HSB, grey or a name, and converts them back to HSB or a hex string. The
 * factories end in rgb(), which clamps the components, except that a name not in the system table
 * keeps its fallback. The name travels with the colour and counts in comparisons, so two colours
 * with equal components can still differ.
 */
#include "ui/Color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace ui {

namespace {

double clamp01(double v) {
    // std::clamp would let NaN through, since its comparisons with NaN are false.
    if (std::isnan(v)) return 0;
    return std::clamp(v, 0.0, 1.0);
}

struct Rgba { double r, g, b, a; };

const std::map<std::string, Rgba>& systemColors() {
    // Built on the first call, so a named colour can be made even while other files' static
    // objects are being initialised.
    static const std::map<std::string, Rgba> colors = {
        {"clear", {0, 0, 0, 0}},
        {"black", {0, 0, 0, 1}},
        {"white", {1, 1, 1, 1}},
        {"gray", {0.5, 0.5, 0.5, 1}},
        {"lightGray", {2.0 / 3, 2.0 / 3, 2.0 / 3, 1}},
        {"darkGray", {1.0 / 3, 1.0 / 3, 1.0 / 3, 1}},
        {"red", {1, 0, 0, 1}},
        {"green", {0, 1, 0, 1}},
        {"blue", {0, 0, 1, 1}},
        {"yellow", {1, 1, 0, 1}},
        {"orange", {1, 0.5, 0, 1}},
        {"systemBlue", {0, 122.0 / 255, 1, 1}},
        {"systemRed", {1, 59.0 / 255, 48.0 / 255, 1}},
        {"systemGreen", {52.0 / 255, 199.0 / 255, 89.0 / 255, 1}},
        {"systemOrange", {1, 149.0 / 255, 0, 1}},
        {"systemYellow", {1, 204.0 / 255, 0, 1}},
        {"systemGray", {142.0 / 255, 142.0 / 255, 147.0 / 255, 1}},
        {"label", {0, 0, 0, 1}},
        {"secondaryLabel", {60.0 / 255, 60.0 / 255, 67.0 / 255, 0.6}},
        {"lightText", {1, 1, 1, 0.6}},
        {"systemBackground", {1, 1, 1, 1}},
        {"secondarySystemBackground", {242.0 / 255, 242.0 / 255, 247.0 / 255, 1}},
    };
    return colors;
}

} // namespace

Color Color::rgb(double red, double green, double blue, double alpha) {
    Color c;
    c.m_red = clamp01(red);
    c.m_green = clamp01(green);
    c.m_blue = clamp01(blue);
    c.m_alpha = clamp01(alpha);
    return c;
}

Color Color::hsb(double hue, double saturation, double brightness, double alpha) {
    double h = clamp01(hue), s = clamp01(saturation), v = clamp01(brightness);
    if (s == 0) return rgb(v, v, v, alpha);
    // Hue 1 is the same red as hue 0; wrapping it keeps the sector below 6. Hue 0.5 at full
    // saturation and brightness gives sector 3 and f 0, so p is 0, q is 1 and the result is (0, 1,
    // 1).
    double sector = (h >= 1.0 ? 0.0 : h) * 6.0;
    int i = static_cast<int>(std::floor(sector));
    double f = sector - i;
    double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (i) {
    case 0: return rgb(v, t, p, alpha);
    case 1: return rgb(q, v, p, alpha);
    case 2: return rgb(p, v, t, alpha);
    case 3: return rgb(p, q, v, alpha);
    case 4: return rgb(t, p, v, alpha);
    default: return rgb(v, p, q, alpha);
    }
}

Color Color::white(double white, double alpha) { return rgb(white, white, white, alpha); }

Color Color::named(const std::string& name) { return named(name, Color()); }

Color Color::named(const std::string& name, Color fallback) {
    // A system name overrides the fallback. The name is stored even when unknown, so an unknown
    // name without a fallback is opaque black that still carries its name.
    Color c = fallback;
    auto it = systemColors().find(name);
    if (it != systemColors().end()) c = rgb(it->second.r, it->second.g, it->second.b, it->second.a);
    c.m_name = name;
    return c;
}

Color Color::withAlphaComponent(double alpha) const {
    Color c = *this;
    c.m_alpha = clamp01(alpha);
    // The name stands for the default components, alpha included, so it is dropped. The result
    // therefore differs from the named colour even if alpha is unchanged.
    c.m_name.reset();
    return c;
}

void Color::getHueSaturationBrightness(double& hue, double& saturation, double& brightness) const {
    double mx = std::max({m_red, m_green, m_blue});
    double mn = std::min({m_red, m_green, m_blue});
    double d = mx - mn;
    brightness = mx;
    // Black has a maximum of 0 and would divide by zero.
    saturation = mx == 0 ? 0 : d / mx;
    // Greys have no hue; 0 is reported, and the division by d below is avoided.
    if (d == 0) {
        hue = 0;
        return;
    }
    double h;
    if (mx == m_red) h = std::fmod((m_green - m_blue) / d, 6.0);
    else if (mx == m_green) h = (m_blue - m_red) / d + 2;
    else h = (m_red - m_green) / d + 4;
    h /= 6.0;
    // Reds leaning to blue come out negative: (1, 0, 0.5) gives -0.5 / 6, about -0.083, which
    // becomes 0.917.
    if (h < 0) h += 1;
    hue = h;
}

std::string Color::hexString() const {
    // Written for every coloured view each time the page is told of it, so
    // without the cost of a formatted print.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Rounds to nearest, so 0.5 is 127.5, then 128, written as 80.
    auto byte = [](double v) { return static_cast<unsigned>(std::clamp(std::lround(v * 255), 0L, 255L)); };
    char buf[10];
    size_t n = 0;
    buf[n++] = '#';
    auto put = [&](unsigned b) {
        buf[n++] = kDigits[b >> 4];
        buf[n++] = kDigits[b & 15];
    };
    put(byte(m_red));
    put(byte(m_green));
    put(byte(m_blue));
    // Tests the exact alpha, not the rounded byte: 0.999 still adds two digits, FF.
    if (m_alpha < 1.0) put(byte(m_alpha));
    return std::string(buf, n);
}

bool Color::operator==(const Color& other) const {
    // Absorbs rounding from conversions. Names must match exactly, so named("red") is not equal to
    // rgb(1, 0, 0).
    constexpr double eps = 1e-6;
    return std::abs(m_red - other.m_red) < eps && std::abs(m_green - other.m_green) < eps &&
           std::abs(m_blue - other.m_blue) < eps && std::abs(m_alpha - other.m_alpha) < eps &&
           m_name == other.m_name;
}

} // namespace ui

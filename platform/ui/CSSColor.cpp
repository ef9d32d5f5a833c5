/*
 * Converts between CSS colour text and Color. Reading first trims and lowercases the text, then
 * its form decides the path: a leading "#" goes to the hex parser, a parenthesis to the rgb/hsl
 * parser, and anything else to the keyword table. The parsers report text they do not accept by
 * returning none, and colorFromCSS passes that on. Writing goes the other way and produces rgb()
 * or rgba() text.
 */
#include "ui/CSSColor.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "base/AsciiCase.h"
#include "base/HexDigit.h"

namespace ui {

namespace {

// Built once, on first use. The keys are lower case, so callers must lowercase their text before
// searching. Values pack red, green and blue from the high byte to the low one, as fromRGB24
// unpacks them.
const std::map<std::string, std::uint32_t, std::less<>>& keywords() {
    static const std::map<std::string, std::uint32_t, std::less<>> table = {
        {"aliceblue", 0xf0f8ff},
        {"antiquewhite", 0xfaebd7},
        {"aqua", 0x00ffff},
        {"aquamarine", 0x7fffd4},
        {"azure", 0xf0ffff},
        {"beige", 0xf5f5dc},
        {"bisque", 0xffe4c4},
        {"black", 0x000000},
        {"blanchedalmond", 0xffebcd},
        {"blue", 0x0000ff},
        {"blueviolet", 0x8a2be2},
        {"brown", 0xa52a2a},
        {"burlywood", 0xdeb887},
        {"cadetblue", 0x5f9ea0},
        {"chartreuse", 0x7fff00},
        {"chocolate", 0xd2691e},
        {"coral", 0xff7f50},
        {"cornflowerblue", 0x6495ed},
        {"cornsilk", 0xfff8dc},
        {"crimson", 0xdc143c},
        {"cyan", 0x00ffff},
        {"darkblue", 0x00008b},
        {"darkcyan", 0x008b8b},
        {"darkgoldenrod", 0xb8860b},
        {"darkgray", 0xa9a9a9},
        {"darkgreen", 0x006400},
        {"darkgrey", 0xa9a9a9},
        {"darkkhaki", 0xbdb76b},
        {"darkmagenta", 0x8b008b},
        {"darkolivegreen", 0x556b2f},
        {"darkorange", 0xff8c00},
        {"darkorchid", 0x9932cc},
        {"darkred", 0x8b0000},
        {"darksalmon", 0xe9967a},
        {"darkseagreen", 0x8fbc8f},
        {"darkslateblue", 0x483d8b},
        {"darkslategray", 0x2f4f4f},
        {"darkslategrey", 0x2f4f4f},
        {"darkturquoise", 0x00ced1},
        {"darkviolet", 0x9400d3},
        {"deeppink", 0xff1493},
        {"deepskyblue", 0x00bfff},
        {"dimgray", 0x696969},
        {"dimgrey", 0x696969},
        {"dodgerblue", 0x1e90ff},
        {"firebrick", 0xb22222},
        {"floralwhite", 0xfffaf0},
        {"forestgreen", 0x228b22},
        {"fuchsia", 0xff00ff},
        {"gainsboro", 0xdcdcdc},
        {"ghostwhite", 0xf8f8ff},
        {"gold", 0xffd700},
        {"goldenrod", 0xdaa520},
        {"gray", 0x808080},
        {"green", 0x008000},
        {"greenyellow", 0xadff2f},
        {"grey", 0x808080},
        {"honeydew", 0xf0fff0},
        {"hotpink", 0xff69b4},
        {"indianred", 0xcd5c5c},
        {"indigo", 0x4b0082},
        {"ivory", 0xfffff0},
        {"khaki", 0xf0e68c},
        {"lavender", 0xe6e6fa},
        {"lavenderblush", 0xfff0f5},
        {"lawngreen", 0x7cfc00},
        {"lemonchiffon", 0xfffacd},
        {"lightblue", 0xadd8e6},
        {"lightcoral", 0xf08080},
        {"lightcyan", 0xe0ffff},
        {"lightgoldenrodyellow", 0xfafad2},
        {"lightgray", 0xd3d3d3},
        {"lightgreen", 0x90ee90},
        {"lightgrey", 0xd3d3d3},
        {"lightpink", 0xffb6c1},
        {"lightsalmon", 0xffa07a},
        {"lightseagreen", 0x20b2aa},
        {"lightskyblue", 0x87cefa},
        {"lightslategray", 0x778899},
        {"lightslategrey", 0x778899},
        {"lightsteelblue", 0xb0c4de},
        {"lightyellow", 0xffffe0},
        {"lime", 0x00ff00},
        {"limegreen", 0x32cd32},
        {"linen", 0xfaf0e6},
        {"magenta", 0xff00ff},
        {"maroon", 0x800000},
        {"mediumaquamarine", 0x66cdaa},
        {"mediumblue", 0x0000cd},
        {"mediumorchid", 0xba55d3},
        {"mediumpurple", 0x9370db},
        {"mediumseagreen", 0x3cb371},
        {"mediumslateblue", 0x7b68ee},
        {"mediumspringgreen", 0x00fa9a},
        {"mediumturquoise", 0x48d1cc},
        {"mediumvioletred", 0xc71585},
        {"midnightblue", 0x191970},
        {"mintcream", 0xf5fffa},
        {"mistyrose", 0xffe4e1},
        {"moccasin", 0xffe4b5},
        {"navajowhite", 0xffdead},
        {"navy", 0x000080},
        {"oldlace", 0xfdf5e6},
        {"olive", 0x808000},
        {"olivedrab", 0x6b8e23},
        {"orange", 0xffa500},
        {"orangered", 0xff4500},
        {"orchid", 0xda70d6},
        {"palegoldenrod", 0xeee8aa},
        {"palegreen", 0x98fb98},
        {"paleturquoise", 0xafeeee},
        {"palevioletred", 0xdb7093},
        {"papayawhip", 0xffefd5},
        {"peachpuff", 0xffdab9},
        {"peru", 0xcd853f},
        {"pink", 0xffc0cb},
        {"plum", 0xdda0dd},
        {"powderblue", 0xb0e0e6},
        {"purple", 0x800080},
        {"rebeccapurple", 0x663399},
        {"red", 0xff0000},
        {"rosybrown", 0xbc8f8f},
        {"royalblue", 0x4169e1},
        {"saddlebrown", 0x8b4513},
        {"salmon", 0xfa8072},
        {"sandybrown", 0xf4a460},
        {"seagreen", 0x2e8b57},
        {"seashell", 0xfff5ee},
        {"sienna", 0xa0522d},
        {"silver", 0xc0c0c0},
        {"skyblue", 0x87ceeb},
        {"slateblue", 0x6a5acd},
        {"slategray", 0x708090},
        {"slategrey", 0x708090},
        {"snow", 0xfffafa},
        {"springgreen", 0x00ff7f},
        {"steelblue", 0x4682b4},
        {"tan", 0xd2b48c},
        {"teal", 0x008080},
        {"thistle", 0xd8bfd8},
        {"tomato", 0xff6347},
        {"turquoise", 0x40e0d0},
        {"violet", 0xee82ee},
        {"wheat", 0xf5deb3},
        {"white", 0xffffff},
        {"whitesmoke", 0xf5f5f5},
        {"yellow", 0xffff00},
        {"yellowgreen", 0x9acd32},
    };
    return table;
}

// Text made only of blanks comes back empty. The casts to unsigned char are needed because isspace
// is undefined for negative char values.
std::string lowerTrimmed(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return base::asciiLowercase(text.substr(begin, end - begin));
}

// Takes each byte to the range 0 to 1: orange, 0xffa500, becomes 1.0, 165 / 255 (about 0.647) and
// 0.
Color fromRGB24(std::uint32_t v) {
    return Color::rgb(((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0);
}

// Expects the leading "#" to be there already and drops it unchecked. Only three or six digits are
// accepted, so forms with alpha digits give none.
std::optional<Color> parseHex(const std::string& s) {
    std::string digits = s.substr(1);
    if (digits.size() != 3 && digits.size() != 6) return std::nullopt;
    std::vector<int> v;
    for (char c : digits) {
        int d = base::hexDigitValue(c);
        if (d < 0) return std::nullopt;
        v.push_back(d);
    }
    // Multiplying by 17 doubles a digit, as the short form requires: 8 becomes 136, which is 0x88,
    // and f becomes 255.
    if (v.size() == 3) return Color::rgb(v[0] * 17 / 255.0, v[1] * 17 / 255.0, v[2] * 17 / 255.0);
    // Each pair forms one byte: "a5" is 10 * 16 + 5 = 165.
    return Color::rgb((v[0] * 16 + v[1]) / 255.0, (v[2] * 16 + v[3]) / 255.0, (v[4] * 16 + v[5]) / 255.0);
}

// The value is kept as written, so "50%" is 50 with percent set. Scaling is left to the caller,
// because it depends on the channel.
struct Arg {
    double value;
    bool percent;
};

// One number with an optional "%"; the whole text must be used.
std::optional<Arg> parseArg(const std::string& text) {
    // Pieces split at commas still carry their spaces, as in "1, 2, 3".
    std::string t = lowerTrimmed(text);
    if (t.empty()) return std::nullopt;
    bool percent = t.back() == '%';
    if (percent) t.pop_back();
    // Catches a lone "%", which is empty once the sign is removed.
    if (t.empty()) return std::nullopt;
    // Plain decimal numbers only: no hex, exponents or "inf"/"nan".
    bool digit = false, dot = false;
    // A sign is allowed only in first place and a dot only once. A blank inside also fails, so "50
    // %" is rejected while " 50% " passes.
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (std::isdigit(static_cast<unsigned char>(c))) digit = true;
        else if (c == '.' && !dot) dot = true;
        else if ((c == '-' || c == '+') && i == 0) continue;
        else return std::nullopt;
    }
    // Turns away a lone sign or dot, on which stod would throw.
    if (!digit) return std::nullopt;
    return Arg{std::stod(t), percent};
}

double clampChannel(double v) { return std::clamp(v, 0.0, 1.0); }

// Gives one channel from a hue measured in full turns. The channel climbs from m1 to m2 over the
// first sixth, stays at m2 until one half, falls back by two thirds and then rests at m1. Callers
// shift the hue by at most a third, so a single wrap in either direction is enough.
double hueToRGB(double m1, double m2, double h) {
    if (h < 0) h += 1;
    if (h > 1) h -= 1;
    if (h * 6 < 1) return m1 + (m2 - m1) * h * 6;
    if (h * 2 < 1) return m2;
    if (h * 3 < 2) return m1 + (m2 - m1) * (2.0 / 3 - h) * 6;
    return m1;
}

// Handles the comma-separated forms of rgb, rgba, hsl and hsla. Expects trimmed, lowercased text,
// so the closing parenthesis must be the last character.
std::optional<Color> parseFunction(const std::string& s) {
    size_t open = s.find('(');
    if (open == std::string::npos || s.back() != ')') return std::nullopt;
    std::string name = lowerTrimmed(s.substr(0, open));
    std::string inner = s.substr(open + 1, s.size() - open - 2);
    // Nested calls such as calc() are not supported.
    if (inner.find('(') != std::string::npos || inner.find(')') != std::string::npos) return std::nullopt;
    std::vector<std::string> parts;
    size_t start = 0;
    // Running one step past the end closes the last piece. A trailing comma therefore yields an
    // empty piece, which parseArg rejects.
    for (size_t i = 0; i <= inner.size(); ++i)
        if (i == inner.size() || inner[i] == ',') {
            parts.push_back(inner.substr(start, i - start));
            start = i + 1;
        }
    bool withAlpha = name == "rgba" || name == "hsla";
    if (name != "rgb" && name != "rgba" && name != "hsl" && name != "hsla") return std::nullopt;
    // The count is strict: rgb with an alpha value or rgba without one gives none, and so does the
    // space-separated form, which arrives as one piece.
    if (parts.size() != (withAlpha ? 4u : 3u)) return std::nullopt;
    std::vector<Arg> args;
    for (auto& p : parts) {
        auto a = parseArg(p);
        if (!a) return std::nullopt;
        args.push_back(*a);
    }
    double alpha = 1;
    // "50%" and "0.5" both give 0.5; values outside 0 to 1 are pulled to the nearer end.
    if (withAlpha) alpha = clampChannel(args[3].percent ? args[3].value / 100 : args[3].value);
    if (name[0] == 'r') {
        // All three as numbers or all three as percentages.
        bool pct = args[0].percent;
        if (args[1].percent != pct || args[2].percent != pct) return std::nullopt;
        // Out-of-range channels are clamped and not refused: 300 becomes 1.0 and -5 becomes 0.
        auto c = [&](const Arg& a) { return clampChannel(pct ? a.value / 100 : a.value / 255); };
        return Color::rgb(c(args[0]), c(args[1]), c(args[2]), alpha);
    }
    // From here on it is hsl: the hue must be a bare number and the other two must be percentages.
    if (args[0].percent || !args[1].percent || !args[2].percent) return std::nullopt;
    // fmod keeps the sign of its input, so 360 is added and the remainder taken again. A hue of
    // -30 becomes 330 and 390 becomes 30, before division turns degrees into a fraction of a turn.
    double h = std::fmod(std::fmod(args[0].value, 360) + 360, 360) / 360;
    double sat = clampChannel(args[1].value / 100), light = clampChannel(args[2].value / 100);
    // m2 is the highest channel level and m1 the lowest, with the lightness halfway between. At
    // zero saturation both equal the lightness, which gives a grey.
    double m2 = light <= 0.5 ? light * (sat + 1) : light + sat - light * sat;
    double m1 = light * 2 - m2;
    // Red and blue read the same curve a third of a turn to either side of green. For hsl(120,
    // 100%, 50%), m1 is 0 and m2 is 1, so green gets 1 and the other two get 0.
    return Color::rgb(hueToRGB(m1, m2, h + 1.0 / 3), hueToRGB(m1, m2, h), hueToRGB(m1, m2, h - 1.0 / 3), alpha);
}

} // namespace

std::optional<Color> colorFromCSS(std::string_view text) {
    std::string s = lowerTrimmed(text);
    // Has to come before the look at the first character.
    if (s.empty()) return std::nullopt;
    if (s[0] == '#') return parseHex(s);
    // Handled apart from the keyword table, whose 24-bit values have no room for alpha.
    if (s == "transparent") return Color::rgb(0, 0, 0, 0);
    if (s.find('(') != std::string::npos) return parseFunction(s);
    auto it = keywords().find(s);
    if (it == keywords().end()) return std::nullopt;
    return fromRGB24(it->second);
}

std::string cssTextForColor(const Color& color) {
    // Clamping first keeps a negative channel from wrapping to a huge unsigned number. Halves
    // round up here, so 0.5 gives 127.5 and then 128.
    auto byte = [](double v) { return static_cast<unsigned>(std::lround(clampChannel(v) * 255)); };
    char buf[96];
    // Only an alpha of exactly 1 selects the short form; any other value is written out.
    if (color.alpha() == 1.0)
        std::snprintf(buf, sizeof buf, "rgb(%u, %u, %u)", byte(color.red()), byte(color.green()), byte(color.blue()));
    else
        std::snprintf(buf, sizeof buf, "rgba(%u, %u, %u, %g)", byte(color.red()), byte(color.green()),
                      byte(color.blue()), color.alpha());
    return buf;
}

} // namespace ui

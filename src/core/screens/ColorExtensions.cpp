/*
 * Turns hexadecimal colour texts into ui::Color and back, and derives a paler colour from a given
 * one. Parsing gathers the digits into one integer, then lets the text's length choose how that
 * integer is cut into channels. Writing scales each component to a byte and prints it as two
 * digits.
 */
#include "core/screens/ColorExtensions.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace corvane {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Truncates rather than rounds, so 0.5 gives 127 (7F); the clamp keeps an out-of-range component
// to two hex digits.
int byteOf(double component) {
    return std::clamp(static_cast<int>(component * 255), 0, 255);
}

} // namespace

ui::Color colorFromHexString(std::string_view text) {
    if (!text.starts_with('#')) return ui::Color();
    std::string_view digits = text.substr(1);
    const std::size_t length = digits.size();
    // The number is read as a scanner reads it: an optional "0x", then the
    // leading hexadecimal digits; the length that counts is the whole rest.
    std::string_view number = digits;
    if (number.size() >= 2 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X')) number.remove_prefix(2);
    std::uint64_t value = 0;
    std::size_t read = 0;
    for (char c : number) {
        const int d = hexDigit(c);
        // Sixteen digits fill the 64 bits of the value; stopping there keeps the earlier ones from
        // being shifted out.
        if (d < 0 || read == 16) break;
        value = value * 16 + static_cast<std::uint64_t>(d);
        ++read;
    }
    if (read == 0) return ui::Color();
    // Index 0 is the leftmost of count channels: for "#F80", nibble(0, 3) shifts by 8 and gives 15
    // / 15 = 1.0, and nibble(1, 3) gives 8 / 15.
    const auto nibble = [&](int index, int count) { return ((value >> (4 * (count - 1 - index))) & 0xF) / 15.0; };
    const auto byte = [&](int index, int count) { return ((value >> (8 * (count - 1 - index))) & 0xFF) / 255.0; };
    switch (length) {
    case 3: return ui::Color::rgb(nibble(0, 3), nibble(1, 3), nibble(2, 3));
    case 4: return ui::Color::rgb(nibble(0, 4), nibble(1, 4), nibble(2, 4), nibble(3, 4));
    case 6: return ui::Color::rgb(byte(0, 3), byte(1, 3), byte(2, 3));
    case 8: return ui::Color::rgb(byte(0, 4), byte(1, 4), byte(2, 4), byte(3, 4));
    default: return ui::Color();
    }
}

std::string hexColorString(const ui::Color& color, bool includeAlpha) {
    // The longest text, with alpha, is nine characters plus the terminator.
    char text[16];
    if (includeAlpha) {
        std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", byteOf(color.red()), byteOf(color.green()),
                      byteOf(color.blue()), byteOf(color.alpha()));
    } else {
        std::snprintf(text, sizeof text, "#%02X%02X%02X", byteOf(color.red()), byteOf(color.green()),
                      byteOf(color.blue()));
    }
    return text;
}

ui::Color softenedColor(const ui::Color& color) {
    double hue = 0, saturation = 0, brightness = 0;
    color.getHueSaturationBrightness(hue, saturation, brightness);
    return ui::Color::hsb(hue, 0.3, 1.0, color.alpha());
}

} // namespace corvane

/*
 * Hashes a tab from the same fields its equality compares, identity and badge, so that equal tabs
 * land in the same bucket.
 */
#include "TabBar/CRTab.h"

namespace corvane {

namespace {

void mix(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

std::size_t colorHash(const ui::Color& color) {
    std::size_t seed = 0;
    if (color.name()) mix(seed, std::hash<std::string>{}(*color.name()));
    for (double component : {color.red(), color.green(), color.blue(), color.alpha()})
        mix(seed, std::hash<double>{}(component));
    return seed;
}

} // namespace

std::size_t CRTab::hash() const {
    std::size_t seed = std::hash<std::string>{}(id);
    // Mixing in the presence first keeps a tab without a badge apart from one whose badge is an
    // empty text.
    mix(seed, badgeValue ? 1 : 0);
    if (badgeValue) mix(seed, std::hash<std::string>{}(*badgeValue));
    if (badgeColor) mix(seed, colorHash(*badgeColor));
    return seed;
}

} // namespace corvane

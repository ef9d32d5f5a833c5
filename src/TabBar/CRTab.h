#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ui/Color.h"

namespace corvane {

// One tab of the main window as data. Equality and hashing look at the
// identity and the badge only, so a list of tabs compares unequal once a
// badge changed, while a retitled tab (another language) stays the same tab.
struct CRTab {
    std::string id;
    // 1 to 10 for module tabs, 11 for the actions tab.
    std::int64_t rawValue = 0;
    std::string title;
    std::string imageName;
    // Empty for the actions tab.
    std::string moduleName;
    bool isActionTab = false;
    std::optional<std::string> badgeValue;
    std::optional<ui::Color> badgeColor;

    bool operator==(const CRTab& other) const {
        return id == other.id && badgeValue == other.badgeValue && badgeColor == other.badgeColor;
    }
    std::size_t hash() const;
};

} // namespace corvane

template <>
struct std::hash<corvane::CRTab> {
    std::size_t operator()(const corvane::CRTab& tab) const noexcept { return tab.hash(); }
};

#pragma once

#include <optional>

#include "ui/Color.h"

namespace corvane {

// The app-wide appearance defaults that the themes set and restore: what
// newly styled navigation bars, search bars and rounded views take over. The
// screen layer has no appearance proxies, so the styling operations read these
// values when they style a control. Main thread only.
struct CRAppearance {
    struct NavigationBar {
        std::optional<ui::Color> tintColor;
        std::optional<ui::Color> barTintColor;
        std::optional<ui::Color> titleTextColor;
    };
    struct SearchBar {
        std::optional<ui::Color> tintColor;
        std::optional<ui::Color> barTintColor;
        std::optional<ui::Color> backgroundColor;
        std::optional<ui::Color> barButtonItemTintColor;
        std::optional<ui::Color> textFieldTintColor;
        std::optional<ui::Color> textFieldTextColor;
    };
    struct RoundedView {
        std::optional<ui::Color> borderColor;
        std::optional<ui::Color> backgroundColor;
    };

    NavigationBar navigationBar;
    SearchBar searchBar;
    RoundedView roundedView;

    static CRAppearance& shared();
};

} // namespace corvane

#pragma once

namespace ui {

enum class SizeClass { Unspecified, Compact, Regular };
enum class UserInterfaceStyle { Unspecified, Light, Dark };
enum class UserInterfaceIdiom { Unspecified, Phone, Pad };

// The environment a screen lays itself out for.
struct TraitCollection {
    SizeClass horizontalSizeClass = SizeClass::Regular;
    SizeClass verticalSizeClass = SizeClass::Regular;
    UserInterfaceStyle userInterfaceStyle = UserInterfaceStyle::Light;
    UserInterfaceIdiom userInterfaceIdiom = UserInterfaceIdiom::Pad;
    double displayScale = 2;
    bool operator==(const TraitCollection&) const = default;
    // Narrow and tall: a phone held upright, or a tablet's window narrowed
    // to a phone's width. Screens show one pane at a time there.
    bool isCompactUpright() const {
        return horizontalSizeClass == SizeClass::Compact && verticalSizeClass == SizeClass::Regular;
    }
};

} // namespace ui

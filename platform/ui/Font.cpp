/*
 * Maps each font weight to a lowercase name.
 */
#include "ui/Font.h"

namespace ui {

const char* fontWeightName(FontWeight weight) {
    switch (weight) {
    case FontWeight::Ultralight: return "ultralight";
    case FontWeight::Thin: return "thin";
    case FontWeight::Light: return "light";
    case FontWeight::Regular: return "regular";
    case FontWeight::Medium: return "medium";
    case FontWeight::Semibold: return "semibold";
    case FontWeight::Bold: return "bold";
    case FontWeight::Heavy: return "heavy";
    case FontWeight::Black: return "black";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "regular";
}

} // namespace ui

#pragma once

#include <optional>

#include "ui/Color.h"
#include "ui/Image.h"
#include "ui/Point.h"
#include "ui/Size.h"

namespace corvane {

// A two-colour linear gradient, its ends in unit points of the picture
// ((0, 1) the bottom-left corner, (1, 0) the top-right one).
struct QuoteGradient {
    ui::Color startColor;
    ui::Color endColor;
    ui::Point startPoint;
    ui::Point endPoint;
    bool operator==(const QuoteGradient&) const = default;
};

// One background the quote share screen can draw a quoted text on.
struct QuoteImage {
    std::optional<ui::Image> image;
    std::optional<double> alpha;
    std::optional<ui::Color> textColor;
    std::optional<ui::Color> backgroundColor;
    // The colour a colour background is filled with; the front end draws it
    // as the picture, since the headless tree keeps no pixels.
    std::optional<ui::Color> fillColor;
    // Likewise the gradient a gradient background is drawn with.
    std::optional<QuoteGradient> gradient;

    static QuoteImage withImage(ui::Image image, double alpha, std::optional<ui::Color> textColor,
                                std::optional<ui::Color> backgroundColor) {
        return QuoteImage{std::move(image), alpha, std::move(textColor), std::move(backgroundColor), std::nullopt,
                          std::nullopt};
    }
    // A background of one colour: a 1 x 1 point picture of it.
    static QuoteImage withColor(const ui::Color& color, double alpha, std::optional<ui::Color> textColor,
                                std::optional<ui::Color> backgroundColor) {
        return QuoteImage{ui::Image().withSize(ui::Size{1, 1}), alpha, std::move(textColor),
                          std::move(backgroundColor), color, std::nullopt};
    }
    // A gradient background: a square picture as wide as the screen.
    static QuoteImage withGradient(QuoteGradient gradient, double screenWidth, double alpha,
                                   std::optional<ui::Color> textColor, std::optional<ui::Color> backgroundColor) {
        return QuoteImage{ui::Image().withSize(ui::Size{screenWidth, screenWidth}), alpha, std::move(textColor),
                          std::move(backgroundColor), std::nullopt, std::move(gradient)};
    }
};

} // namespace corvane

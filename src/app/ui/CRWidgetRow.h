#pragma once

#include <optional>
#include <string>

#include "ui/Color.h"

namespace corvane {

// One row of a home widget: a number beside a prompt, optionally with a
// spinner, optionally in a colour of its own.
struct CRWidgetRow {
    CRWidgetRow() = default;
    CRWidgetRow(std::string number, std::string prompt) : number(std::move(number)), prompt(std::move(prompt)) {}

    bool activityIndicatorVisible = false;
    bool numberTextFieldNotBold = false;
    std::optional<std::string> number;
    std::optional<std::string> prompt;
    // Colours both texts when set.
    std::optional<ui::Color> textColor;
};

} // namespace corvane

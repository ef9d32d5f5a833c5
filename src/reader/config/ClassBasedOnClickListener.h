#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ui/Point.h"

namespace corvane {

// Page elements whose clicks the page script reports under a scheme.
struct ClassBasedOnClickListener {
    std::string schemeName;
    std::string querySelector;
    std::string attributeName;
    bool selectAll = false;
    std::function<void(const std::optional<std::string>& value, ui::Point point)> onClickAction;
};

} // namespace corvane

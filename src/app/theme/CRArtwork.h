#pragma once

#include <string_view>

namespace corvane::artwork {

// The artwork the app carries, by the names the screens ask for; the list is
// written at build time from the page's icon tables, which draw it.
// A platform symbol the page can draw.
bool isSystemSymbol(std::string_view name);
// One of the app's own images.
bool isAppImage(std::string_view name);

} // namespace corvane::artwork

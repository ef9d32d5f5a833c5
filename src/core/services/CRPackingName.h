#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The hidden name a package is packed under at the top of the transfer area
// before it is moved to its own name: ".<name>.packing-<UUID>". The eForm
// editor packs an eReport written back under it; the transfer module's
// start removes what a packing cut short (the app was ended) left, which no
// screen shows. Both ask here, so that what is made and what is tidied
// cannot drift apart.
class CRPackingName {
public:
    CRPackingName() = delete;

    // A fresh packing name for the package `name` (without its extension).
    static std::string make(std::string_view name);
    // True for a name `make` could have given, with a real UUID.
    static bool matches(std::string_view fileName);
};

} // namespace corvane

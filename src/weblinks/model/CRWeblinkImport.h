#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

// Imports the weblinks service's JSON (an object whose "weblinks" array
// holds the links) into a context, on that context's queue, without saving:
// the caller saves (a synchronisation run) or keeps it all-or-nothing with
// other imports (the first-launch seed). A stored link is matched by its
// "guid"; links the reply no longer lists are deleted. Text that is not
// JSON, nested too deeply, too large or without a "weblinks" array is an
// error that changes nothing.
class CRWeblinkImport {
public:
    static constexpr const char* kErrorDomain = "CRWeblinkImport";
    static constexpr std::size_t kMaxJSONBytes = 16 * 1024 * 1024;
    static constexpr std::size_t kMaxJSONDepth = 32;

    struct Summary {
        std::size_t links = 0;
        std::size_t deleted = 0;
        // Entries left out, each with why.
        std::vector<std::string> refused;
    };

    static base::Result<Summary> handleJSONData(std::string_view text, store::ManagedObjectContext& context);

    // The service's loose booleans: true, a number other than 0, or one of
    // "true", "y", "t", "yes", "1" in any letter case.
    static bool looseBoolean(std::string_view text);
};

} // namespace corvane

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"

namespace base {
class XMLDocument;
}
namespace store {
class ManagedObjectContext;
}

namespace corvane {

// Merges the classic GetBriefings reply (`//BriefingDefinitions/
// BriefingDefinition` and `//Briefings/Briefing`, wherever the envelope puts
// them) into the store: definitions are created, replaced (a new package
// hash) or deleted (no longer listed); briefings get new descriptions, new
// versions and refreshed metadata, the master flag moves their active state,
// what the server withdrew goes by its state, old archived briefings go after
// `removeBriefingsDays`, and versions that lost their definition link are
// repaired. A record whose package hash is not 32 hex digits is refused (its
// local record stays as it was) and named in `refused`.
class CRClassicBriefingsImport {
public:
    struct Summary {
        std::size_t definitions = 0, newDescriptions = 0, newVersions = 0, updated = 0, deleted = 0;
        std::vector<std::string> refused;
    };
    // Runs on `context`'s queue (the caller is inside it) and saves it; an
    // error only for a failed save (nothing is then kept).
    static base::Result<Summary> import(const base::XMLDocument& reply, store::ManagedObjectContext& context,
                                        std::optional<std::int64_t> removeBriefingsDays);
};

} // namespace corvane

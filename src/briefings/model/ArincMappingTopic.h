#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "core/services/CREntityNames.h"
#include "core/services/DatastoreModel.h"
#include "store/ManagedObject.h"

namespace corvane {

class ArincMappingSection;

// A topic mask (a regular expression over ARINC topic names) of a mapping section.
class ArincMappingTopic : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kArincMappingTopic;

    STORE_ATTRIBUTE(std::string, name, setName)
    CORVANE_TO_ONE(ArincMappingSection, section, setSection)
};

} // namespace corvane

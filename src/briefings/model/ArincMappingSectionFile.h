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

// A file of a mapping section; the type "xsl/application" marks the stylesheet.
class ArincMappingSectionFile : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kArincMappingSectionFile;

    STORE_ATTRIBUTE(std::string, name, setName)
    STORE_ATTRIBUTE(std::string, type, setType)
    CORVANE_TO_ONE(ArincMappingSection, section, setSection)
};

} // namespace corvane

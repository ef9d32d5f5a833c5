/*
 * Declares the stored record that joins a mapping's sections to their briefing definition;
 * ArincMappingSection::briefingDefinition goes through it.
 */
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
class BriefingDefinition;

// A group of the briefing definition's mapping file.
class ArincMappingGroup : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kArincMappingGroup;

    // Filled from the file's groupID attribute as read; the reader does not check that it is
    // unique.
    STORE_ATTRIBUTE(std::int32_t, groupID, setGroupID)
    STORE_ATTRIBUTE(std::string, name, setName)
    CORVANE_TO_MANY(ArincMappingSection, sections)
    CORVANE_TO_ONE(BriefingDefinition, briefingDefinition_, setBriefingDefinition_)
};

} // namespace corvane

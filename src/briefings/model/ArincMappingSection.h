#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "core/services/CREntityNames.h"
#include "core/services/DatastoreModel.h"
#include "store/ManagedObject.h"

namespace corvane {

class ArincTopic;
class BriefingDefinition;

class ArincMappingGroup;
class ArincMappingSectionFile;
class ArincMappingTopic;
class BriefingSection;

// A section of the mapping: the file a section is turned into and the topic
// masks whose documents it shows.
class ArincMappingSection : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kArincMappingSection;

    STORE_ATTRIBUTE(std::int32_t, sectionID, setSectionID)
    STORE_ATTRIBUTE(std::string, name, setName)
    STORE_ATTRIBUTE(std::string, filename, setFilename)
    STORE_ATTRIBUTE(std::string, type, setType)
    STORE_ATTRIBUTE(std::string, crViewer, setCrViewer)
    CORVANE_TO_MANY(ArincMappingSectionFile, files)
    CORVANE_TO_MANY(ArincMappingTopic, topics)
    CORVANE_TO_ONE(ArincMappingGroup, group, setGroup)
    CORVANE_TO_MANY(BriefingSection, briefingSections)

    static constexpr std::int64_t kMimeTypeNotFound = std::numeric_limits<std::int64_t>::max();
    static constexpr const char* kStylesheetType = "xsl/application";

    // The definition of the section's group.
    BriefingDefinition* briefingDefinition() const;
    // The class of the section's type: its place in the fixed MIME-type
    // table, kMimeTypeNotFound when unset or not listed.
    std::int64_t mimeTypeIndex() const;
    std::vector<ArincMappingSectionFile*> mappingSectionFilesForMineType(const std::string& type) const;
    ArincMappingSectionFile* xslFile() const;
    // Whether one of the section's topic masks is found in the topic's name.
    bool containsTopic(const ArincTopic& topic) const;
};

} // namespace corvane

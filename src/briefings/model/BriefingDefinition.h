#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "core/CREntityNames.h"
#include "core/DatastoreModel.h"
#include "store/ManagedObject.h"

namespace corvane {

class ArincMappingGroup;
class Briefing;

// A briefing definition: the package whose mapping builds the sections.
class BriefingDefinition : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kBriefingDefinition;

    STORE_ATTRIBUTE(std::string, crID, setCrID)
    STORE_ATTRIBUTE(std::string, versionGuid, setVersionGuid)
    STORE_ATTRIBUTE(std::string, displayName, setDisplayName)
    STORE_ATTRIBUTE(base::Date, creationDate, setCreationDate)
    STORE_ATTRIBUTE(base::Date, modificationDate, setModificationDate)
    STORE_ATTRIBUTE(std::string, serverPath, setServerPath)
    STORE_ATTRIBUTE(std::string, packageHash, setPackageHash)
    STORE_ATTRIBUTE(std::int64_t, packageSize, setPackageSize)
    STORE_ATTRIBUTE(std::int64_t, downloadedBytes_, setDownloadedBytes_)
    STORE_ATTRIBUTE(std::string, localURL_, setLocalURL_)
    STORE_ATTRIBUTE(base::Date, updateDate_, setUpdateDate_)
    STORE_ATTRIBUTE(bool, isHidden, setIsHidden)
    STORE_ATTRIBUTE(bool, isActive_, setIsActive_)
    STORE_ATTRIBUTE(std::string, dittoID, setDittoID)
    CORVANE_TO_MANY(ArincMappingGroup, mappingGroups)
    CORVANE_TO_MANY(Briefing, briefings)
};

} // namespace corvane

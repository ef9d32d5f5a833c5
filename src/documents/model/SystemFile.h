#pragma once

#include <optional>
#include <string>

#include "core/services/CREntityNames.h"
#include "documents/model/BaseItem.h"

namespace corvane {

class SystemFileVersion;

// A configuration or data file of the operator that the app itself uses.
class SystemFile : public BaseItem {
public:
    static constexpr const char* kEntityName = CREntityNames::kSystemFile;

    STORE_ATTRIBUTE(std::string, name, setName)
    STORE_ATTRIBUTE(std::string, typeID, setTypeID)
    STORE_ATTRIBUTE(std::string, typeName, setTypeName)
    CORVANE_TO_MANY(SystemFileVersion, systemFileVersions)
    CORVANE_TO_ONE(SystemFileVersion, lastVersion, setLastVersion)
};

} // namespace corvane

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

class ArincM633SupplementaryHeader;

// The aircraft of an EFF; nestedXml_ keeps the element as read.
class ArincAircraft : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kArincAircraft;

    STORE_ATTRIBUTE(std::string, aircraftRegistration, setAircraftRegistration)
    STORE_ATTRIBUTE(std::string, nestedXml_, setNestedXml_)
    CORVANE_TO_ONE(ArincM633SupplementaryHeader, header, setHeader)
};

} // namespace corvane

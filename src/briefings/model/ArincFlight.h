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

// The flight of an EFF; nestedXml_ keeps the element as read so that its
// children can be written back.
class ArincFlight : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kArincFlight;

    STORE_ATTRIBUTE(base::Date, flightOriginDate, setFlightOriginDate)
    STORE_ATTRIBUTE(base::Date, scheduledTimeOfDeparture, setScheduledTimeOfDeparture)
    STORE_ATTRIBUTE(std::string, nestedXml_, setNestedXml_)
    CORVANE_TO_ONE(ArincM633SupplementaryHeader, header, setHeader)
};

} // namespace corvane

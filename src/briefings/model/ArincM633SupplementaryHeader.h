/*
 * Declares the stored record that ties a flight and an aircraft to an EFF; it holds links and no
 * attributes of its own.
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

class ArincAircraft;
class ArincEFF;
class ArincFlight;

// The supplementary header of an EFF: flight and aircraft.
class ArincM633SupplementaryHeader : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kArincM633SupplementaryHeader;

    // ArincFlight and ArincAircraft each declare a header link back to this record.
    CORVANE_TO_ONE(ArincFlight, flight, setFlight)
    CORVANE_TO_ONE(ArincAircraft, aircraft, setAircraft)
    CORVANE_TO_ONE(ArincEFF, eff, setEff)
};

} // namespace corvane

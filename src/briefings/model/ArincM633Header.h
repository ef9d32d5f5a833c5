/*
 * Declares the stored record that holds an EFF's header time stamp and version number, linked back
 * to that EFF.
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

// Named only, as ArincEFF.h names this class in turn; neither header includes the other.
class ArincEFF;

// The ARINC 633 header of an EFF.
class ArincM633Header : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kArincM633Header;

    STORE_ATTRIBUTE(base::Date, timestamp, setTimestamp)
    STORE_ATTRIBUTE(double, versionNumber, setVersionNumber)
    CORVANE_TO_ONE(ArincEFF, eff, setEff)
};

} // namespace corvane

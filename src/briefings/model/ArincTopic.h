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

// An ARINC topic path and its display text.
class ArincTopic : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kArincTopic;

    STORE_ATTRIBUTE(std::string, name, setName)
    STORE_ATTRIBUTE(std::string, text_, setText_)
};

} // namespace corvane

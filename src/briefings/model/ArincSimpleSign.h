/*
 * Stores the digest and user ID of a SimpleSign element as text, without checking either; the
 * record hangs off its signature, and a missing value is written back as an empty attribute.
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

class ArincSignature;

// A simple sign: digest and user.
class ArincSimpleSign : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kArincSimpleSign;

    STORE_ATTRIBUTE(std::string, digest, setDigest)
    STORE_ATTRIBUTE(std::string, userID, setUserID)
    CORVANE_TO_ONE(ArincSignature, signature, setSignature)
};

} // namespace corvane

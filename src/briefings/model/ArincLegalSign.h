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

// A legal sign: Base64 of the DER certificate and of the signature value.
class ArincLegalSign : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kArincLegalSign;

    STORE_ATTRIBUTE(std::string, cert, setCert)
    STORE_ATTRIBUTE(std::string, digest, setDigest)
    CORVANE_TO_ONE(ArincSignature, signature, setSignature)
};

} // namespace corvane

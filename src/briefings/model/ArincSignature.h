/*
 * Stores the time and type of a signature and points at the signed document and at a legal sign, a
 * simple sign, both or neither; the reader makes each sign record just when its element is
 * present.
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

class ArincBaseDocument;
class ArincLegalSign;
class ArincSimpleSign;

// A signature of a document.
class ArincSignature : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kArincSignature;

    STORE_ATTRIBUTE(base::Date, timestamp, setTimestamp)
    STORE_ATTRIBUTE(std::string, type, setType)
    CORVANE_TO_ONE(ArincBaseDocument, document, setDocument)
    CORVANE_TO_ONE(ArincLegalSign, legalSign, setLegalSign)
    CORVANE_TO_ONE(ArincSimpleSign, simpleSign, setSimpleSign)
};

} // namespace corvane

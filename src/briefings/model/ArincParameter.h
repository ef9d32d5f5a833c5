/*
 * Stores one key and value pair as a managed record tied to a document; the XML reader makes one
 * for each Parameter element, and the writer lists them again through the document's parameters.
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

// One key and value of a document's parameters.
class ArincParameter : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kArincParameter;

    STORE_ATTRIBUTE(std::string, key, setKey)
    STORE_ATTRIBUTE(std::string, value, setValue)
    CORVANE_TO_ONE(ArincBaseDocument, document, setDocument)
};

} // namespace corvane

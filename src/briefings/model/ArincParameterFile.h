/*
 * Stores the file attribute of a document's ParameterFile element; the reader takes the first such
 * element and hangs the record on the document, and the writer turns it back into one element.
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

// The parameter file of a document.
class ArincParameterFile : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kArincParameterFile;

    STORE_ATTRIBUTE(std::string, file, setFile)
    CORVANE_TO_ONE(ArincBaseDocument, document, setDocument)
};

} // namespace corvane

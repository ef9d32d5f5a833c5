#pragma once

#include <optional>
#include <string>

#include "core/services/CREntityNames.h"
#include "core/services/DatastoreModel.h"
#include "store/ManagedObject.h"

namespace corvane {

class Folder;

// A category of the document catalogue; folders hang under it.
class DocumentCategory : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kDocumentCategory;

    STORE_ATTRIBUTE(std::string, categoryID, setCategoryID)
    STORE_ATTRIBUTE(std::string, categoryName, setCategoryName)
    CORVANE_TO_MANY(Folder, folders)
};

} // namespace corvane

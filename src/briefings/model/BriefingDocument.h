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

class ArincDocument;
class BriefingDocumentFavorite;
class BriefingSection;

// One ARINC document shown in a briefing section.
class BriefingDocument : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kBriefingDocument;

    STORE_ATTRIBUTE(std::string, crUIID, setCrUIID)
    STORE_ATTRIBUTE(base::Date, lastOpenDate, setLastOpenDate)
    STORE_ATTRIBUTE(base::Date, modifiedDate, setModifiedDate)
    STORE_ATTRIBUTE(bool, isDirty, setIsDirty)
    STORE_ATTRIBUTE(bool, isImportant, setIsImportant)
    STORE_ATTRIBUTE(bool, isFavorite, setIsFavorite)
    STORE_ATTRIBUTE(std::string, note, setNote)
    STORE_ATTRIBUTE(std::string, dittoID, setDittoID)
    CORVANE_TO_ONE(ArincDocument, arincDocument, setArincDocument)
    CORVANE_TO_ONE(BriefingSection, section, setSection)
    CORVANE_TO_ONE(BriefingDocumentFavorite, documentFavorite, setDocumentFavorite)
    CORVANE_TO_MANY(BriefingDocumentFavorite, briefingDocumentFavorites)

protected:
    // A fresh UUID text as the local identifier.
    void awakeFromInsert() override;
};

} // namespace corvane

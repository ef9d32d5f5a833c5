#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "base/XMLElement.h"
#include "core/services/CREntityNames.h"
#include "core/services/DatastoreModel.h"
#include "store/ManagedObject.h"

namespace store { class ManagedObjectContext; }

namespace corvane {

class BriefingDocument;

// A favourite of a briefing document: the whole-document favourite (no name)
// or an anchor inside the document.
class BriefingDocumentFavorite : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kBriefingDocumentFavorite;

    STORE_ATTRIBUTE(std::string, crUIID, setCrUIID)
    STORE_ATTRIBUTE(std::string, name, setName)
    STORE_ATTRIBUTE(std::string, displayName, setDisplayName)
    STORE_ATTRIBUTE(bool, isFavorite, setIsFavorite)
    STORE_ATTRIBUTE(std::string, note, setNote)
    CORVANE_TO_ONE(BriefingDocument, briefingDocument, setBriefingDocument)

    static BriefingDocumentFavorite* insertNewObjectInContext(store::ManagedObjectContext& context);

    bool isDocumentFavorite() const;
    // Appends the "FavoriteAnchor" element to `parent`.
    base::XMLElement xmlElement(base::XMLElement parent) const;
    // Reads a "FavoriteAnchor" element; an absent or empty text clears its value.
    void updateWithXMLElement(const base::XMLElement& element);

protected:
    // A fresh UUID text as the local identifier.
    void awakeFromInsert() override;
};

} // namespace corvane

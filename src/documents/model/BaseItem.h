#pragma once

#include <optional>
#include <string>

#include "base/Date.h"
#include "core/services/CREntityNames.h"
#include "core/services/DatastoreModel.h"
#include "store/ManagedObject.h"

namespace corvane {

class Favorite;

// The abstract parent of every library item a user can open or keep as a
// favourite (documents, eReports, weblinks, system files, news). Each item
// gets a local identity and exactly one Favorite record when it is inserted.
class BaseItem : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kBaseItem;

    STORE_ATTRIBUTE(std::string, crUIID, setCrUIID)
    STORE_ATTRIBUTE(std::string, displayName, setDisplayName)
    STORE_ATTRIBUTE(base::Date, lastChange, setLastChange)
    STORE_ATTRIBUTE(std::string, connectionID, setConnectionID)
    STORE_ATTRIBUTE(base::Date, downloadedAt, setDownloadedAt)
    STORE_ATTRIBUTE(base::Date, downloadConfirmed, setDownloadConfirmed)
    CORVANE_TO_ONE(Favorite, favorite, setFavorite)

    // A fresh upper-case UUID text.
    static std::string generateCRUIID();
    // Inserts the item's Favorite into the item's context and links both.
    Favorite* insertFavorite();

protected:
    void awakeFromInsert() override;
};

} // namespace corvane

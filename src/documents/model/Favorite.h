#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/Date.h"
#include "core/services/CREntityNames.h"
#include "core/services/DatastoreModel.h"
#include "store/ManagedObject.h"

namespace corvane {

class BaseItem;
} // namespace corvane
namespace store {
class ManagedObjectContext;
}
namespace corvane {

// The user's mark and last opening of one library item. It outlives its item
// (refEntity is then cleared and the record is an orphan).
class Favorite : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kFavorite;

    // The fixed types under which the notices and crew memo modules group
    // their documents' favourites: never a localised text, which changes
    // with the language and a module's title.
    static constexpr const char* kNoticesType = "Notices";
    static constexpr const char* kCrewMemoType = "CrewMemo";

    STORE_ATTRIBUTE(std::string, crUUID, setCrUUID)
    STORE_ATTRIBUTE(bool, isFavorite, setIsFavorite)
    STORE_ATTRIBUTE(base::Date, lastOpened, setLastOpened)
    STORE_ATTRIBUTE(std::string, type, setType)
    CORVANE_TO_ONE(BaseItem, refEntity, setRefEntity)

    static std::string generateCRUUID();
    // Gives every favourite of the context without a crUUID a fresh one; does not save.
    static void configureUUID(store::ManagedObjectContext& context);
    // Takes the marks and last openings off favourites whose item is gone and
    // saves; answers how many it released (0 when the save failed, after
    // rolling the context back).
    static std::size_t cleanupFavoritesInContext(store::ManagedObjectContext* context);

protected:
    void awakeFromInsert() override;
};

} // namespace corvane

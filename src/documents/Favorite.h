#pragma once

#include <optional>
#include <string>

#include "base/Date.h"
#include "core/CREntityNames.h"
#include "core/DatastoreModel.h"
#include "store/ManagedObject.h"

namespace corvane {

class BaseItem;

// The user's mark and last opening of one library item. It outlives its item
// (refEntity is then cleared and the record is an orphan).
class Favorite : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kFavorite;

    STORE_ATTRIBUTE(std::string, crUUID, setCrUUID)
    STORE_ATTRIBUTE(bool, isFavorite, setIsFavorite)
    STORE_ATTRIBUTE(base::Date, lastOpened, setLastOpened)
    STORE_ATTRIBUTE(std::string, type, setType)
    CORVANE_TO_ONE(BaseItem, refEntity, setRefEntity)

protected:
    void awakeFromInsert() override;
};

} // namespace corvane

/*
 * Gives a newly inserted item its crUIID and a Favorite; awakeFromInsert starts both, and
 * insertFavorite sets the link on each side.
 */
#include "documents/model/BaseItem.h"

#include "base/UUID.h"
#include "documents/model/Favorite.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

std::string BaseItem::generateCRUIID() { return base::UUID::random().uuidString(); }

// Returns nullptr and links nothing when the item has no context or the insert fails.
Favorite* BaseItem::insertFavorite() {
    auto* context = managedObjectContext();
    if (!context) {
        return nullptr;
    }
    auto* fav = context->insertNewObject<Favorite>(Favorite::kEntityName);
    if (!fav) {
        return nullptr;
    }
    fav->setType(entity() ? entity()->name() : std::string());
    fav->setRefEntity(this);
    setFavorite(fav);
    return fav;
}

void BaseItem::awakeFromInsert() {
    setCrUIID(generateCRUIID());
    insertFavorite();
}

} // namespace corvane

/*
 * Gives favourites their identity and releases those whose item is gone. A new record gets a
 * random UUID on insertion, configureUUID fills in those that lack one, and
 * cleanupFavoritesInContext clears the orphans' marks but leaves the records themselves in place.
 */
#include "documents/model/Favorite.h"

#include "base/UUID.h"
#include "documents/model/BaseItem.h"
#include "log/Log.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

std::string Favorite::generateCRUUID() { return base::UUID::random().uuidString(); }

void Favorite::awakeFromInsert() { setCrUUID(generateCRUUID()); }

void Favorite::configureUUID(store::ManagedObjectContext& context) {
    auto all = context.fetchObjectsForEntityNameWithPredicate(kEntityName);
    if (!all.ok()) return;
    for (auto* o : *all) {
        auto* fav = dynamic_cast<Favorite*>(o);
        if (fav && fav->crUUID().value_or("").empty()) fav->setCrUUID(generateCRUUID());
    }
}

std::size_t Favorite::cleanupFavoritesInContext(store::ManagedObjectContext* context) {
    if (!context) return 0;
    // Only orphans that still carry a mark or an opening date match, so a run after a successful
    // one finds nothing and ends before the save.
    auto orphans = context->fetchObjectsForEntityNameWithPredicate(
        kEntityName, "refEntity == nil AND (isFavorite == YES OR lastOpened != nil)");
    if (!orphans.ok() || orphans->empty()) return 0;
    for (auto* o : *orphans) {
        auto* fav = dynamic_cast<Favorite*>(o);
        if (!fav) continue;
        fav->setIsFavorite(false);
        fav->setLastOpened(std::nullopt);
    }
    // Save and rollback act on the whole context, so other pending changes share their fate.
    if (context->hasChanges()) {
        auto saved = context->save();
        if (!saved.ok()) {
            LOG_ERROR("Favorites clean-up could not be saved: %@", saved.error().localizedDescription());
            context->rollback();
            return 0;
        }
    }
    return orphans->size();
}

} // namespace corvane

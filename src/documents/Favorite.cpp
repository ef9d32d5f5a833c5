/*
 * Gives each newly inserted favorite a random UUID as its identity.
 */
#include "documents/Favorite.h"

#include "base/UUID.h"
#include "documents/BaseItem.h"

namespace corvane {

void Favorite::awakeFromInsert() {
    setCrUUID(base::UUID::random().uuidString());
}

} // namespace corvane

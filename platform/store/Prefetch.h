#pragma once

// Reading many objects by ID in a few statements. A loop that looks up its
// objects one ID at a time (existingObjectWithID, a to-one of each object)
// reads one row a lookup, each a statement of its own; read first through
// one of these, the same loop finds every object already registered.
#include <string_view>
#include <vector>

#include "base/Result.h"
#include "store/ObjectID.h"

namespace store {

class ManagedObject;
class ManagedObjectContext;

// Reads into `context` the objects of `ids` that it does not hold yet: one
// fetch per entity of the IDs, with the context's unsaved changes counted
// as in any fetch. IDs that name no object (a row gone, a temporary ID of
// another context) are left out: looking them up afterwards answers the
// same error as before. Call it on the context's queue.
base::Result<void> prefetchObjects(ManagedObjectContext& context, const std::vector<ObjectID>& ids);

// The same for the objects that the to-one `key` of each of `objects` names
// (objects without such a to-one, or with it empty, add nothing).
base::Result<void> prefetchToOne(ManagedObjectContext& context, const std::vector<ManagedObject*>& objects,
                                 std::string_view key);

} // namespace store

#include "store/StoreEnvironment.h"

#include "store/ManagedObject.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"

namespace store {

const StoreEnvironment* StoreEnvironment::of(const ManagedObjectContext& context) {
    // The context (or its root) holds the coordinator, which holds the
    // environment: it stands while the context does.
    auto coordinator = context.persistentStoreCoordinator();
    return coordinator ? coordinator->environment() : nullptr;
}

const StoreEnvironment* StoreEnvironment::of(const ManagedObject& object) {
    auto* context = object.managedObjectContext();
    return context ? of(*context) : nullptr;
}

} // namespace store

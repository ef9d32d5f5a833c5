/*
 * Finds the container folders for a record or a context through its store's environment; both
 * lookups end in foldersIn.
 */
#include "core/services/CRStoreFolders.h"

#include "store/ManagedObject.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

namespace {

// A null environment or one of another type casts to null; the result points into the environment
// and lives no longer than it.
const CRContainerPaths* foldersIn(const store::StoreEnvironment* environment) {
    const auto* folders = dynamic_cast<const CRStoreFolders*>(environment);
    return folders && !folders->paths().empty() ? &folders->paths() : nullptr;
}

} // namespace

const CRContainerPaths* CRStoreFolders::of(const store::ManagedObject& object) {
    return foldersIn(store::StoreEnvironment::of(object));
}

const CRContainerPaths* CRStoreFolders::of(const store::ManagedObjectContext& context) {
    return foldersIn(store::StoreEnvironment::of(context));
}

} // namespace corvane

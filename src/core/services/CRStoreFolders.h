#pragma once

#include <memory>

#include "core/services/CRContainerPaths.h"
#include "store/StoreEnvironment.h"

namespace store {
class ManagedObject;
class ManagedObjectContext;
} // namespace store

namespace corvane {

// The container's folders, attached to the object store by whoever opens
// it (CRPersistency, or a test's own stack), so that the records' hooks,
// which the store calls with nothing in hand (a deleted record removing its
// files), find the folders of the store they live in rather than guess one.
class CRStoreFolders final : public store::StoreEnvironment {
public:
    explicit CRStoreFolders(CRContainerPaths paths) : m_paths(std::move(paths)) {}
    static std::shared_ptr<const CRStoreFolders> make(CRContainerPaths paths) {
        return std::make_shared<const CRStoreFolders>(std::move(paths));
    }

    const CRContainerPaths& paths() const { return m_paths; }

    // The folders of the store the object's context (or the context) works
    // on; none for a store opened without them, or with a value that holds
    // no root, and for an object without a context.
    static const CRContainerPaths* of(const store::ManagedObject& object);
    static const CRContainerPaths* of(const store::ManagedObjectContext& context);

private:
    const CRContainerPaths m_paths;
};

} // namespace corvane

// A main-queue context over a store file, as the list benchmarks open theirs
// afresh for a cold fetch; a store that cannot be opened ends the run.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"

namespace bench {

inline std::shared_ptr<store::ManagedObjectContext> openContext(
    const std::shared_ptr<const store::ManagedObjectModel>& model, const std::string& file) {
    auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(model);
    if (!coordinator->addPersistentStore(file).ok()) {
        std::fprintf(stderr, "the store could not be opened\n");
        std::exit(1);
    }
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(coordinator);
    return context;
}

} // namespace bench

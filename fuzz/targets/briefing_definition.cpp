// fuzz-deps: platform_store corvane_briefings_model corvane_app_model
// The second-generation briefing definition and definition version objects
// (JSON text) read into a definition. The first byte picks the reader. A
// version accepted keeps a package hash that can name a file, or none; a
// refused one changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/model/DatastoreEntities.h"
#include "base/FileUtils.h"
#include "briefings/model/BriefingDefinition.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/DatastoreModel.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "ScratchFolder.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

struct Store {
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    const corvane::CRContainerPaths paths{fuzz::scratchFolder().string() + "/definition-container"};

    Store() {
        corvane::registerDatastoreEntities();
        auto model = corvane::DatastoreModel::makeModel();
        require(model.ok());
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model);
        require(coordinator->addPersistentStore(fuzz::scratchFolder().string() + "/definitions.sqlite").ok());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using corvane::BriefingDefinition;
    static Store store;
    if (size == 0) return 0;
    const std::string json(reinterpret_cast<const char*>(data + 1), size - 1);
    // A context never saved: nothing piles up between inputs.
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(store.coordinator);
    auto* definition = BriefingDefinition::insertNewObjectInContext(*context);
    require(definition != nullptr);
    definition->setPackageHash(std::string("0123456789abcdef0123456789abcdef"));
    if (data[0] % 2 == 0) {
        (void)definition->updateBriefingDefinitionWithDictionary(json);
    } else {
        const bool accepted = definition->updateBriefingDefinitionVersionWithDictionary(json);
        auto hash = definition->packageHash();
        if (!accepted) require(hash == std::optional<std::string>("0123456789abcdef0123456789abcdef"));
        else require(!hash || base::FileUtils::isHexHash(*hash));
    }
    // The paths the definition names stay plain.
    (void)definition->localPath(store.paths);
    (void)definition->workingFolderPath(store.paths);
    (void)definition->mappingFilePath(store.paths);
    context->rollback();
    return 0;
}

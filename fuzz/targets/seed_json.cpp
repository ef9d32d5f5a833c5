// fuzz-deps: platform_store corvane_documents_model corvane_app_model corvane_weblinks_model corvane_news_model
// fuzz-sources: src/TabBar/CRDataSeedManager.cpp
// fuzz-headers: corvane_tabbar
// The welcome content of a first start: the news and weblinks seed files
// (JSON in the services' formats) through their importers. The first byte
// picks the file. A refused seed is rolled back and leaves nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "TabBar/CRDataSeedManager.h"
#include "app/model/DatastoreEntities.h"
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

    Store() {
        corvane::registerDatastoreEntities();
        auto model = corvane::DatastoreModel::makeModel();
        require(model.ok());
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model);
        require(coordinator->addPersistentStore(fuzz::scratchFolder().string() + "/seed.sqlite").ok());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using corvane::CRDataSeedManager;
    static Store store;
    if (size == 0) return 0;
    const std::string json(reinterpret_cast<const char*>(data + 1), size - 1);
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(store.coordinator);
    auto imported = data[0] % 2 == 0 ? CRDataSeedManager::importNews(json, *context)
                                     : CRDataSeedManager::importWeblinks(json, *context);
    if (!imported) {
        // As the seed manager does with a refused file.
        context->rollback();
        require(!context->hasChanges());
        require(!imported.error().localizedDescription().empty());
    }
    context->rollback();
    return 0;
}

// fuzz-deps: platform_store corvane_documents_model corvane_app_model corvane_weblinks_model
// The weblinks service's reply imported into a store. A refused reply leaves
// the links as they were; an accepted one stores at most one link per id and
// only the two ways of opening that the reply can ask for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "core/services/DatastoreModel.h"
#include "app/model/DatastoreEntities.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "weblinks/model/CRWeblinkImport.h"
#include "weblinks/model/LinkListItem.h"
#include "ScratchFolder.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

struct Store {
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<store::ManagedObjectContext> context;

    Store() {
        corvane::registerDatastoreEntities();
        auto model = corvane::DatastoreModel::makeModel();
        require(model.ok());
        const std::string pattern = fuzz::scratchFolder().string();
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model);
        require(coordinator->addPersistentStore(std::string(pattern) + "/links.sqlite").ok());
        context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Store links;
    auto result = corvane::CRWeblinkImport::handleJSONData(
        std::string_view(reinterpret_cast<const char*>(data), size), *links.context);
    if (!result.ok()) {
        require(!links.context->hasChanges());
        return 0;
    }
    auto all = links.context->fetchObjectsForEntityNameWithPredicate(corvane::LinkListItem::kEntityName);
    require(all.ok());
    std::set<std::string> ids;
    for (auto* o : *all) {
        auto* link = dynamic_cast<corvane::LinkListItem*>(o);
        require(link != nullptr);
        require(ids.insert(link->linkEntryID().value_or("")).second);
        auto openIn = link->openIn().value_or("");
        require(openIn == "CorvaneApp" || openIn == "Browser");
    }
    require(links.context->save().ok());
    return 0;
}

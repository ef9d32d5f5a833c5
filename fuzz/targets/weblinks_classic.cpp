// fuzz-deps: platform_store corvane_documents_model corvane_app_model corvane_weblinks_model corvane_weblinks_sync
// The classic GetWebLinks reply, parsed and imported into a store. A refused
// reply changes nothing; an accepted one stores at most one link per id, and
// a home-tab address is always the link's own address.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "app/model/DatastoreEntities.h"
#include "core/services/DatastoreModel.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "weblinks/model/LinkListItem.h"
#include "weblinks/sync/CRWeblinkSynchronizer.h"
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
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model);
        require(coordinator->addPersistentStore(fuzz::scratchFolder().string() + "/classic-links.sqlite").ok());
        context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Store links;
    auto reply = corvane::CRWeblinkSynchronizer::parseClassicReply(base::Data(data, data + size));
    if (!reply.ok()) return 0;
    // A result without the list leaves the store alone.
    if (!reply->hasList) {
        require(reply->links.empty());
        return 0;
    }
    for (const auto& item : reply->links) {
        require(!item.tHomeTabURL || item.tHomeTab);
        require(!item.tHomeTabURL || item.tHomeTabURL == item.tlinkEntry);
    }
    auto imported = corvane::CRWeblinkSynchronizer::importClassicLinks(reply->links, *links.context);
    require(imported.ok());
    auto all = links.context->fetchObjectsForEntityNameWithPredicate(corvane::LinkListItem::kEntityName);
    require(all.ok());
    std::set<std::string> ids;
    for (auto* o : *all) {
        auto* link = dynamic_cast<corvane::LinkListItem*>(o);
        require(link != nullptr);
        require(ids.insert(link->linkEntryID().value_or("")).second);
    }
    require(links.context->save().ok());
    return 0;
}

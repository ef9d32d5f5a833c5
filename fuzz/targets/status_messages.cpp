// fuzz-deps: platform_store corvane_news_model corvane_news_sync corvane_app_model
// The status-message list of the second-generation back end merged into a
// store. Whatever the reply, the merge ends (an error or a summary) and
// leaves at most one message per id.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "app/model/DatastoreEntities.h"
#include "core/services/DatastoreModel.h"
#include "news/model/Message.h"
#include "news/sync/CRStatusMessagesSynchronizer.h"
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
        require(coordinator->addPersistentStore(fuzz::scratchFolder().string() + "/status-messages.sqlite").ok());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Store store;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const base::Data bytes(text.begin(), text.end());
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(store.coordinator);
    (void)corvane::CRStatusMessagesSynchronizer::importMessages(bytes, *context);
    auto messages = context->fetchObjectsForEntityNameWithPredicate(corvane::Message::kEntityName);
    require(messages.ok());
    std::set<std::string> ids;
    for (auto* object : *messages) {
        auto* message = dynamic_cast<corvane::Message*>(object);
        require(message);
        require(ids.insert(message->crUIID().value_or("")).second);
    }
    context->rollback();
    return 0;
}

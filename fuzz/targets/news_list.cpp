// fuzz-deps: platform_store corvane_news_model corvane_news_sync corvane_app_model
// The news list of the second-generation back end merged into a store, on a
// production or a testing device (the first byte). Whatever the reply, the
// import ends (an error or a summary), and every file name it would give a
// stored version is one plain name inside the news folder.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/model/DatastoreEntities.h"
#include "core/services/DatastoreModel.h"
#include "documents/model/CRPathSafety.h"
#include "news/model/CRNewsVersion.h"
#include "news/sync/CRNewsSynchronizer.h"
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
        require(coordinator->addPersistentStore(fuzz::scratchFolder().string() + "/news-list.sqlite").ok());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using corvane::CRNewsSynchronizer;
    static Store store;
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const base::Data bytes(text.begin(), text.end());
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(store.coordinator);
    const std::string folder = (fuzz::scratchFolder() / "news").string();
    (void)CRNewsSynchronizer::importNews(bytes, *context, data[0] & 1, folder);
    auto versions = context->fetchObjectsForEntityNameWithPredicate(corvane::CRNewsVersion::kEntityName);
    require(versions.ok());
    for (auto* object : *versions) {
        auto* version = dynamic_cast<corvane::CRNewsVersion*>(object);
        require(version);
        auto name = CRNewsSynchronizer::storedFileName(version->fileHash().value_or(""), version->fileName().value_or(""));
        require(!name || corvane::CRPathSafety::isSafePathComponent(*name));
    }
    // Nothing piles up between inputs.
    context->rollback();
    return 0;
}

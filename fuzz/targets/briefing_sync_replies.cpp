// fuzz-deps: platform_store corvane_briefings_model corvane_briefings_sync corvane_sync_engine corvane_app_model
// The briefing synchronisation's replies merged into a store: the first
// byte picks the second-generation definitions, the briefings, the
// new-version count, or the classic GetBriefings list. Whatever the reply,
// the import ends (an error or a summary) and every package hash it leaves
// in the store can name a file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/model/DatastoreEntities.h"
#include "base/FileUtils.h"
#include "base/XMLDocument.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/sync/CRBriefingSynchronizer.h"
#include "core/services/DatastoreModel.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "sync/engine/CRClassicBriefingsImport.h"
#include "ScratchFolder.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

// Shared by all inputs of the process, which is why the entry point has to empty the store at its
// end.
struct Store {
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;

    Store() {
        corvane::registerDatastoreEntities();
        auto model = corvane::DatastoreModel::makeModel();
        require(model.ok());
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model);
        require(coordinator->addPersistentStore(fuzz::scratchFolder().string() + "/briefing-sync.sqlite").ok());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using corvane::CRBriefingSynchronizer;
    namespace queries = corvane::coredata;
    static Store store;
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // The same reply in two forms: bytes for the three synchroniser calls, text for the XML parser
    // of the classic list.
    const base::Data bytes(text.begin(), text.end());
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(store.coordinator);
    // The remainder picks the import, and for definitions bit 2 of the same byte sets the flag as
    // well: 0 and 8 run case 0 with false, 4 and 12 run it with true.
    switch (data[0] % 4) {
    case 0:
        (void)CRBriefingSynchronizer::importDefinitions(bytes, *context, data[0] & 4);
        break;
    case 1:
        (void)CRBriefingSynchronizer::importBriefings(bytes, *context, "pilot");
        break;
    case 2:
        (void)CRBriefingSynchronizer::countNewBriefingVersions(bytes, *context);
        break;
    // Taken when the remainder is 3. Text that doesn't parse as XML imports nothing, yet the
    // checks and the clean-up below still run.
    default:
        if (auto document = base::XMLDocument::parse(text); document.ok())
            (void)corvane::CRClassicBriefingsImport::import(*document, *context, 30);
        break;
    }
    // Fetched through the import's own context, before the rollback, so changes the import left
    // unsaved can be checked along with stored rows.
    for (auto* b : queries::BriefingQueries::allBriefingsInManagedObjectContext(*context)) {
        auto hash = b->packageHash();
        // Four cases pass: no hash, an empty one, a hex hash, or one for which the briefing itself
        // still offers a safe form. The last is asked when the first three fail.
        require(!hash || hash->empty() || base::FileUtils::isHexHash(*hash) || b->safePackageHash());
    }
    for (auto* d : queries::BriefingQueries::allBriefingDefinitionsInManagedObjectContext(*context)) {
        auto hash = d->packageHash();
        // Stricter than for briefings: a definition has no second form to fall back on, so a hash
        // that is present must be hex.
        require(!hash || base::FileUtils::isHexHash(*hash));
    }
    // Nothing piles up between inputs.
    context->rollback();
    // Rollback drops unsaved changes but not rows that were saved during an import. Those are
    // fetched again, deleted, and the deletion saved, so that one input's rows can't affect the
    // next.
    for (auto* b : queries::BriefingQueries::allBriefingsInManagedObjectContext(*context)) (void)context->deleteObject(b);
    for (auto* d : queries::BriefingQueries::allBriefingDescriptionsWithArchvivedInManagedObjectContext(true, *context))
        (void)context->deleteObject(d);
    for (auto* d : queries::BriefingQueries::allBriefingDefinitionsInManagedObjectContext(*context))
        (void)context->deleteObject(d);
    (void)context->save();
    return 0;
}

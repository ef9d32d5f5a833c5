// fuzz-deps: platform_store corvane_briefings_model corvane_app_model
// An eff.xml read into ARINC 633 records and written back. A document that
// reads must write a well-formed document that reads again; from the second
// writing on, a round trip changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/XMLDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincXML.h"
#include "core/services/DatastoreModel.h"
#include "app/model/DatastoreEntities.h"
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
        const std::string pattern = fuzz::scratchFolder().string();
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model);
        require(coordinator->addPersistentStore(std::string(pattern) + "/arinc.sqlite").ok());
    }

    std::shared_ptr<store::ManagedObjectContext> context() {
        auto c = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        c->setPersistentStoreCoordinator(coordinator);
        return c;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Store store;
    // A fresh context each time, never saved: nothing piles up.
    auto context = store.context();
    auto* eff = corvane::arincxml::readEFF(std::string_view(reinterpret_cast<const char*>(data), size), *context);
    if (!eff) {
        require(context->insertedObjects().empty());
        return 0;
    }
    const std::string written = corvane::arincxml::writeEFF(*eff);
    require(base::XMLDocument::parse(std::string_view(written)).ok());
    auto* again = corvane::arincxml::readEFF(written, *context);
    require(again != nullptr);
    const std::string second = corvane::arincxml::writeEFF(*again);
    auto* third = corvane::arincxml::readEFF(second, *context);
    require(third != nullptr);
    require(corvane::arincxml::writeEFF(*third) == second);
    (void)eff->allArincDocuments();
    return 0;
}

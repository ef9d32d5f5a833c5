// fuzz-deps: platform_store corvane_briefings_model corvane_app_model
// A classic briefing history or briefing reply read into the versions of a
// description. Every version it adds carries a package hash and is archived.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/XMLDocument.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/CRBriefingHistoryDownloadOperation.h"
#include "core/services/DatastoreModel.h"
#include "app/model/DatastoreEntities.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "ScratchFolder.h"

namespace {

// The trap ends the process at the failed check, so the fuzzer keeps the input that led there, and
// unlike assert it stays active in a build with NDEBUG.
void require(bool condition) {
    if (!condition) __builtin_trap();
}

// Built once per process through the static in the entry point, so the inputs share one
// coordinator and one database file. A setup step that fails traps before the first input is read.
struct Store {
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;

    Store() {
        corvane::registerDatastoreEntities();
        auto model = corvane::DatastoreModel::makeModel();
        require(model.ok());
        const std::string pattern = fuzz::scratchFolder().string();
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model);
        require(coordinator->addPersistentStore(std::string(pattern) + "/history.sqlite").ok());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace corvane;
    static Store store;
    // The view carries its length, so the bytes need no terminating zero. Input that isn't XML
    // ends the run early.
    auto document = base::XMLDocument::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!document.ok()) return 0;
    // A child of a fresh context, never saved into the store: nothing piles up.
    auto parent = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    parent->setPersistentStoreCoordinator(store.coordinator);
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setParentContext(parent);
    auto* description = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
    description->setCrID(std::string("XY1"));
    auto* current = Briefing::insertNewObjectInContext(*context);
    // The seeded briefing gets a non-empty hash and a state because the closing loop checks
    // whatever the description lists, not just what was read from the document.
    current->setPackageHash(std::string("00000000000000000000000000000000"));
    current->setState(BriefingState::Ready);
    current->setBriefingDescription(description);
    description->setCurrentBriefing(current);
    // Both values of the flag run against the same description, so the second pass meets the
    // versions the first one added.
    for (bool testing : {false, true}) {
        CRBriefingHistoryDownloadOperation::readBriefingFiles(*document, *description, testing);
    }
    // Runs after both passes, so it works on a description that already holds what they read.
    CRBriefingHistoryDownloadOperation::assignLatestFullBriefingIfReady(*description);
    CRBriefingHistoryDownloadOperation::readMasterUser(*document, *description);
    for (auto* b : description->briefings()) {
        // Presence is tested before the dereference; an absent hash and an empty one both trap.
        require(b->packageHash() && !b->packageHash()->empty());
        require(b->stateText().has_value());
    }
    return 0;
}

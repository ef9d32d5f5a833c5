// fuzz-deps: platform_store corvane_briefings_model corvane_app_model
// A comment file or section file of a briefing package read back into the
// crew's marks on a document. Whatever the file holds, the document keeps
// exactly one whole-document favourite.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "briefings/model/ArincDocument.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingDocumentFavorite.h"
#include "core/services/DatastoreModel.h"
#include "app/model/DatastoreEntities.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "ScratchFolder.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

// Lives for the whole process and keeps the scratch folder's path, because the database and the
// file rewritten for each input sit side by side in it.
struct Store {
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    std::string folder;

    Store() {
        corvane::registerDatastoreEntities();
        auto model = corvane::DatastoreModel::makeModel();
        require(model.ok());
        const std::string pattern = fuzz::scratchFolder().string();
        folder = pattern;
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model);
        require(coordinator->addPersistentStore(folder + "/marks.sqlite").ok());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace corvane;
    static Store store;
    const std::string path = store.folder + "/marks.xml";
    {
        // The inner block closes the stream, and so flushes it, before the readers open the same
        // path. Truncation matters because the path is reused: a 10-byte input after a 100-byte
        // one would otherwise keep 90 old bytes.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // The context belongs to this one input and is not saved here, so the next input starts with a
    // new briefing and document.
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(store.coordinator);
    auto* briefing = Briefing::insertNewObjectInContext(*context);
    auto* arinc = context->insertNewObject<ArincDocument>(ArincDocument::kEntityName);
    arinc->setId(std::string("ofp1"));
    auto* document = BriefingDocument::insertNewObjectWithArincDocumentInContext(arinc, *context);
    // The same bytes go through both readers on the same document, so the frame reader starts from
    // whatever marks the note reader left.
    briefing->readNoteFileAtPathForBriefingDocument(path, *document);
    briefing->readFrameFileAtPathForBriefingDocument(path, *document);
    int whole = 0;
    // Adds one for a whole-document mark and nothing for another kind. Three favourites of which
    // one is whole give 1 and pass; a total of 0 or 2 traps.
    for (auto* f : document->briefingDocumentFavorites()) whole += f->isDocumentFavorite();
    require(whole == 1);
    (void)document->favoriteAnchors();
    return 0;
}

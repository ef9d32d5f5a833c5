// fuzz-deps: platform_store corvane_documents_model corvane_app_model
// The catalogue "menu.xml" imported into a library store, both passes. A
// failed import leaves the store as it was; a good one stores no version
// hash that could leave the documents folder and no folder inside itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "core/services/CRStoreFolders.h"
#include "core/services/DatastoreModel.h"
#include "documents/model/CRMenuXMLParser.h"
#include "documents/model/CRPathSafety.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Folder.h"
#include "app/model/DatastoreEntities.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "ScratchFolder.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

// One store, context and parser serve the whole process, and accepted catalogues stay in the
// store. Later inputs are therefore merged into what earlier ones left, which is why the entry
// point compares counts rather than expecting an empty store.
struct Library {
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<store::ManagedObjectContext> context;
    std::shared_ptr<corvane::CRMenuXMLParser> parser;

    Library() {
        corvane::registerDatastoreEntities();
        auto model = corvane::DatastoreModel::makeModel();
        require(model.ok());
        const std::string pattern = fuzz::scratchFolder().string();
        // Versions the catalogue drops remove their unpacked files from a
        // container in the scratch folder.
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(
            *model, corvane::CRStoreFolders::make(corvane::CRContainerPaths(pattern + "/container")));
        require(coordinator->addPersistentStore(std::string(pattern) + "/library.sqlite").ok());
        context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator);
        parser = corvane::CRMenuXMLParser::make(context, {std::string("Memos"), nullptr});
    }

    // Fetches without a predicate, so the size is that of the whole entity. A fetch that fails
    // traps instead of counting as zero.
    std::size_t count(const char* entity) {
        auto all = context->fetchObjectsForEntityNameWithPredicate(entity);
        require(all.ok());
        return all->size();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Library library;
    // The first byte chooses the pass but also stays part of the document. A catalogue opening
    // with "<" (60, even) takes the full pass, one opening with a tab (9, odd) takes the
    // confirmations pass, and empty input takes the full one.
    const bool onlyConfirmations = size > 0 && (data[0] & 1) != 0;
    // Both counts must be taken before the import, as they are the baseline for a refused one.
    const std::size_t foldersBefore = library.count(corvane::Folder::kEntityName);
    const std::size_t versionsBefore = library.count(corvane::DocumentVersion::kEntityName);
    auto result = library.parser->importData(base::ByteView(data, size), onlyConfirmations);
    // Checked ahead of the result because it holds for both outcomes: an import has to save or
    // discard its changes before it returns.
    require(!library.context->hasChanges());
    if (!result.ok()) {
        require(library.count(corvane::Folder::kEntityName) == foldersBefore);
        require(library.count(corvane::DocumentVersion::kEntityName) == versionsBefore);
        return 0;
    }
    auto versions = library.context->fetchObjectsForEntityNameWithPredicate(corvane::DocumentVersion::kEntityName);
    require(versions.ok());
    for (auto* o : *versions) {
        // A version without the attribute counts as having an empty hash, which is allowed; any
        // other value must pass the path check.
        auto hash = o->get<std::string>("fileHash").value_or("");
        require(hash.empty() || corvane::CRPathSafety::isValidFileHash(hash));
    }
    auto folders = library.context->fetchObjectsForEntityNameWithPredicate(corvane::Folder::kEntityName);
    require(folders.ok());
    for (auto* o : *folders) {
        std::set<const corvane::Folder*> seen;
        // Walks from the folder up to its root and traps when a folder turns up twice. With A
        // inside B and B inside A, the walk inserts A, then B, and the second insert of A fails.
        // The trap also keeps such a loop from running forever.
        for (auto* f = dynamic_cast<corvane::Folder*>(o); f; f = f->parentFolder()) require(seen.insert(f).second);
    }
    return 0;
}

// fuzz-deps: corvane_browser_links corvane_app_model corvane_documents_model
// A link of the app's scheme as any other app could send it, parsed as the
// router parses it and handed to the documentation module's link handler
// over a small library: whatever the link, it opens a known document or
// folder or ends in the "not found" alert, and never fails.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/modules/CRAppLinkParser.h"
#include "browser/links/CRDocumentModuleURLHandler.h"
#include "core/services/DatastoreModel.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Folder.h"
#include "app/model/DatastoreEntities.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "ScratchFolder.h"

namespace {

struct Library {
    std::shared_ptr<store::ManagedObjectContext> context;
    std::shared_ptr<corvane::CRDocumentModuleURLHandler> handler;
};

Library& library() {
    static Library lib = [] {
        Library made;
        corvane::registerDatastoreEntities();
        auto model = corvane::DatastoreModel::makeModel(corvane::DatastoreModel::kCurrentVersion);
        if (!model.ok()) return made;
        const auto path = fuzz::scratchFolder() / "links.sqlite";
        std::filesystem::remove(path);
        auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model);
        if (!coordinator->addPersistentStore(path.string()).ok()) return made;
        made.context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
        made.context->setPersistentStoreCoordinator(coordinator);
        made.context->performAndWait([&] {
            auto* manuals = made.context->insertNewObject<corvane::Folder>(corvane::Folder::kEntityName);
            manuals->setFolderName(std::string("Manuals"));
            manuals->setFolderID(std::string("F1"));
            auto* document = made.context->insertNewObject<corvane::Document>(corvane::Document::kEntityName);
            document->setFileName(std::string("fcom.pdf"));
            document->setFileID(std::string("42"));
            document->setParentFolder(manuals);
            auto* version = made.context->insertNewObject<corvane::DocumentVersion>(corvane::DocumentVersion::kEntityName);
            version->setDocument(document);
            version->setIsDownloaded(true);
            document->setLastVersion(version);
            (void)made.context->save();
        });
        corvane::CRDocumentModuleURLHandler::Services services;
        auto context = made.context;
        services.mainContext = [context] { return context; };
        services.showAlert = [](const std::string&, const std::string&) {};
        services.dispatchToMain = [](std::function<void()> block) { block(); };
        // Every service is given: a refusal leaves no handler, and the target does nothing.
        if (auto handler = corvane::CRDocumentModuleURLHandler::create("documentation", services))
            made.handler = *handler;
        return made;
    }();
    return lib;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& lib = library();
    if (!lib.handler || size > 4096) return 0;
    const auto link = corvane::CRAppLinkParser::parse(std::string(reinterpret_cast<const char*>(data), size));
    lib.context->performAndWait([&] {
        std::optional<base::Error> error;
        if (lib.handler->canOpenResource(link.resource)) {
            lib.handler->openResourceWithQueryDictionary(link.resource, link.query, error);
        }
    });
    return 0;
}

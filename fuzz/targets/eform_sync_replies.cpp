// fuzz-deps: platform_store corvane_eforms_model corvane_eforms_sync corvane_app_model
// The eForms synchronisation's replies merged into a store: the first byte
// picks the classic GetDefinitionsAndReportsXML list or the second-generation
// eForms list. Whatever the reply, the import ends (an error or a summary),
// every template it leaves has a hash that can name a file, and no path it
// answers leaves the eReports folder.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/model/DatastoreEntities.h"
#include "base/FileUtils.h"
#include "core/services/CRStoreFolders.h"
#include "core/services/DatastoreModel.h"
#include "eforms/model/EReport.h"
#include "eforms/model/EReportQueries.h"
#include "eforms/sync/CREFormsSynchronizer.h"
#include "eforms/sync/CRSynchronizeEReportsDownload.h"
#include "eforms/sync/EReportUploadObject.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "ScratchFolder.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

struct Store {
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    const corvane::CRContainerPaths paths{fuzz::scratchFolder().string() + "/eform-container"};

    Store() {
        corvane::registerDatastoreEntities();
        auto model = corvane::DatastoreModel::makeModel();
        require(model.ok());
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model, corvane::CRStoreFolders::make(paths));
        require(coordinator->addPersistentStore(fuzz::scratchFolder().string() + "/eform-sync.sqlite").ok());
    }
};

bool inside(const std::optional<std::string>& path, const std::string& folder) {
    return !path || (path->rfind(folder + "/", 0) == 0 && path->find("/../") == std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using corvane::EReport;
    static Store store;
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const base::Data bytes(text.begin(), text.end());
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(store.coordinator);
    if (data[0] % 2)
        (void)corvane::CREFormsSynchronizer::importMetadata(store.paths, bytes, *context);
    else
        (void)corvane::CRSynchronizeEReportsDownload::importDefinitions(store.paths, bytes, *context);
    const std::string folder = store.paths.corvaneEReportsFolderPath();
    auto all = corvane::coredata::EReportQueries::allEReportsInManagedObjectContext(*context).value_or(std::vector<EReport*>{});
    for (auto* r : all) {
        auto hash = r->fileHash();
        require(!hash || base::FileUtils::isHexHash(*hash));
        require(inside(r->localURL_(store.paths), folder) && inside(r->zipFilePath(store.paths), folder) &&
                inside(r->workingFolderPath(store.paths), folder));
        auto name = corvane::EReportUploadObject::uploadFileName(*r, "pilot", "V");
        require(!name || name->find('/') == std::string::npos);
    }
    // Nothing piles up between inputs.
    context->rollback();
    for (auto* r : all) (void)context->deleteObject(r);
    (void)context->save();
    return 0;
}

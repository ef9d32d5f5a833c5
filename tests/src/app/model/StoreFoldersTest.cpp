/*
 * Checks that deleting a record also deletes its files, and that this depends on the folders its
 * store was opened with. Each case opens a context in a different way, and deleteRecordsIn then
 * inserts a document version and a form there, writes four files for them, deletes both records
 * and reports which files are left. The files are placed under the same container in every case,
 * so only the store's own folders decide the outcome.
 */
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRStoreFolders.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "eforms/model/EReport.h"

using corvane::CRContainerPaths;
using corvane::CRPersistency;
using corvane::CRStoreFolders;
using corvane::Document;
using corvane::DocumentVersion;
using corvane::EReport;
using store::ManagedObjectContext;
namespace fs = std::filesystem;

namespace {

// Records deleted from a store remove their files from the folders that
// store was opened with, whichever context deletes them; a store opened
// without folders removes nothing (and the deletion still goes through).
class StoreFolders : public ::testing::Test {
protected:
    void SetUp() override {
        model = modeltest::fullModel();
        ASSERT_TRUE(model);
    }

    // Each name gives a separate store file, so the cases share no records. The coordinator is
    // also handed null folders in one case, which stands for a store without any.
    std::shared_ptr<ManagedObjectContext> contextOn(const std::string& name,
                                                    std::shared_ptr<const CRStoreFolders> folders) {
        auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(model, std::move(folders));
        EXPECT_TRUE(coordinator->addPersistentStore((dir / (name + ".sqlite")).string()).ok());
        auto context = ManagedObjectContext::make(ManagedObjectContext::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator);
        return context;
    }

    static void write(const fs::path& file) {
        fs::create_directories(file.parent_path());
        // Only the existence of the file matters, not its content. The temporary stream closes at
        // the end of the statement, so the file is complete before anything is deleted.
        std::ofstream(file) << "x";
    }

    // An ePub version unpacked on the device and a filled eForm with its
    // working folder and archive, deleted in `context`; answers the files
    // that are left of the four.
    std::vector<std::string> deleteRecordsIn(ManagedObjectContext& context) {
        auto* document = context.insertNewObject<Document>(Document::kEntityName);
        document->setAppType(std::string("epub"));
        auto* version = context.insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
        version->setDocument(document);
        // Made-up hashes of 32 equal characters, a different one for each record, so the two
        // cannot be mixed up.
        version->setFileHash(std::string(32, 'c'));
        auto* form = EReport::insertNewObjectInContext(context);
        form->setCrUIID(std::string("form-1"));
        form->setFileHash(std::string(32, 'd'));
        // The paths are worked out after the identifiers and hashes are set and before the records
        // are deleted. From here on the check needs only these stored paths and no longer asks the
        // records.
        const std::vector<std::pair<std::string, fs::path>> files = {
            {"unpacked version", fs::path(*version->workingFolder(paths)) / "index.html"},
            {"form's working folder", fs::path(*form->workingFolderPath(paths)) / "template.xml"},
            {"form's archive", *form->zipFilePath(paths)},
            {"archive under its hash", *form->localURL_(paths)},
        };
        for (const auto& [_, file] : files) write(file);
        // Nothing is saved in this method, so the files have to go with the deletion itself and
        // not with a later save.
        EXPECT_TRUE(context.deleteObject(version).ok());
        EXPECT_TRUE(context.deleteObject(form).ok());
        EXPECT_TRUE(version->isDeleted() && form->isDeleted());
        // Collected in the order of `files`, which is the order the expected lists follow.
        std::vector<std::string> left;
        for (const auto& [name, file] : files)
            if (fs::exists(file)) left.push_back(name);
        // The store files stay; the record files go before the next case.
        for (const auto& folder : {paths.corvaneTmpDocumentsFolderPath(), paths.corvaneTmpEReportsFolderPath(),
                                   paths.corvaneEReportsFolderPath()})
            fs::remove_all(folder);
        return left;
    }

    testsupport::TempDir dir;
    const CRContainerPaths paths{(dir / "container").string()};
    std::shared_ptr<const store::ManagedObjectModel> model;
};

const std::vector<std::string> kNothingLeft;
// The names and their order have to match `files` in deleteRecordsIn, because the lists are
// compared element by element.
const std::vector<std::string> kAllLeft = {"unpacked version", "form's working folder", "form's archive",
                                          "archive under its hash"};

} // namespace

TEST_F(StoreFolders, DeletedRecordsRemoveTheirFilesOnlyFromTheirStoresFolders) {
    // Works on the same `paths` the files are written under, so the first two cases expect
    // everything to be removed.
    auto persistency = std::make_shared<CRPersistency>(paths, std::nullopt, model);
    const struct {
        const char* store;
        // A function and not a ready context, so each store is opened only when its case runs.
        std::function<std::shared_ptr<ManagedObjectContext>()> context;
        std::vector<std::string> left;
    } cases[] = {
        {"the persistency's main context", [&] { return persistency->managedObjectContext(); }, kNothingLeft},
        {"a child of the persistency's main context",
         [&] { return persistency->createChildManagedObjectContext(); }, kNothingLeft},
        {"a store opened with the folders", [&] { return contextOn("with", CRStoreFolders::make(paths)); },
         kNothingLeft},
        {"a store opened without folders", [&] { return contextOn("without", nullptr); }, kAllLeft},
        {"a store opened with folders of no root",
         [&] { return contextOn("rootless", CRStoreFolders::make(CRContainerPaths())); }, kAllLeft},
    };
    // The first three cases reach a store whose folders have the container as root, and nothing is
    // left. The last two have no folders or folders without a root, and all four files stay
    // although the records are deleted.
    for (const auto& c : cases) {
        auto context = c.context();
        ASSERT_TRUE(context) << c.store;
        std::vector<std::string> left;
        // The child context may belong to a queue of its own, so the work goes through
        // performAndWait. It returns only when the block is done, which makes it possible to fill
        // `left` by reference.
        context->performAndWait([&] { left = deleteRecordsIn(*context); });
        EXPECT_EQ(left, c.left) << c.store;
    }
}

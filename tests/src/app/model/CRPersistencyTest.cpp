/*
 * Drives CRPersistency against real store files in a temporary container: which folder the store
 * lives in, copying it into the app group container, migrating an older model, saving through main
 * and child contexts, and backup with restore. Tests that need earlier data prepare it with
 * writeStore, which lets go of its own context and coordinator on return, and then build a
 * CRPersistency over the same paths. What a test expects is read back through documentNames or
 * from the files on disk. Asking for the managed object context comes before the checks on
 * migration, errors and backup, because those describe what happened when the store was opened.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "base/RunLoop.h"
#include "core/services/CRPersistency.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentQueries.h"
#include "documents/model/DocumentsModel.h"
#include "store/ManagedObjectModel.h"

using corvane::CRContainerPaths;
using corvane::CRPersistency;
using corvane::Document;
namespace fs = std::filesystem;

namespace {

// Used both to prepare stores and to check results, so it has to equal the file name CRPersistency
// itself uses. With another name the prepared stores would go unnoticed and CRPersistency would
// start with an empty one.
constexpr auto kStore = "CorvaneApp2.sqlite";

class PersistencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        model = modeltest::fullModel();
        ASSERT_TRUE(model);
    }

    fs::path databaseFolder() const { return paths.corvaneDatabaseFolderPath(); }
    fs::path groupFolder() const { return paths.appGroupContainerPath(); }

    // Writes a store with one document named `name` at `folder`.
    void writeStore(const fs::path& folder, const std::string& name,
                    std::shared_ptr<const store::ManagedObjectModel> with = nullptr) {
        // SQLite creates a database file but not the folders above it, so the folder has to exist
        // before the store is added.
        fs::create_directories(folder);
        // A null `with` means the current model. The migration test passes its own older model to
        // get a file of that shape.
        auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(with ? with : model);
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on and
        // fails at its own checks.
        ASSERT_TRUE(coordinator->addPersistentStore((folder / kStore).string()).ok());
        auto ctx = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        ctx->setPersistentStoreCoordinator(coordinator);
        auto* d = ctx->insertNewObjectForEntityForName("Document");
        ASSERT_NE(d, nullptr);
        d->set("displayName", store::Value(name));
        ASSERT_TRUE(ctx->save().ok());
    }

    std::vector<std::string> documentNames(CRPersistency& p) {
        auto ctx = p.managedObjectContext();
        // EXPECT with an early return stands in for ASSERT, which cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(ctx);
        if (!ctx) return {};
        // Sorted, so that comparisons do not depend on the order in which the fetch answers.
        return modeltest::sorted(modeltest::names(corvane::coredata::DocumentQueries::getAllDocuments(*ctx)));
    }

    // Declared before `paths`, which is built from it. Members are destroyed in reverse order, so
    // the folder object outlives the other members. Each test gets a new fixture and with it a
    // folder of its own.
    testsupport::TempDir dir;
    const CRContainerPaths paths{(dir / "container").string()};
    std::shared_ptr<const store::ManagedObjectModel> model;
};

} // namespace

TEST_F(PersistencyTest, WithoutAppGroupTheStoreIsInTheDatabaseFolder) {
    CRPersistency p(paths, std::nullopt, model);
    ASSERT_TRUE(p.managedObjectContext());
    // storeFilePath() names the file itself, whereas databaseStoreURL(), checked in the next test,
    // names the folder that holds it.
    EXPECT_EQ(fs::path(p.storeFilePath()), databaseFolder() / kStore);
    EXPECT_TRUE(fs::exists(databaseFolder() / kStore));
    EXPECT_FALSE(fs::exists(groupFolder() / kStore));
    // First start: nothing to migrate, and the store runs with a write-ahead log.
    EXPECT_FALSE(p.needsMigration());
    EXPECT_FALSE(p.hasMigrated());
    // Has to be checked while `p` is still open, since SQLite normally removes the log when the
    // last connection closes.
    EXPECT_TRUE(fs::exists(databaseFolder() / (std::string(kStore) + "-wal")));
}

TEST_F(PersistencyTest, AppGroupTakesACopyOfTheOlderStoreWithItsCompanions) {
    writeStore(databaseFolder(), "legacy");
    // Companion files as an interrupted app leaves them.
    testsupport::writeFile(databaseFolder() / (std::string(kStore) + "-shm"), "");
    // Both companions are empty and hold no records, so the name expected below can only come from
    // the main file.
    testsupport::writeFile(databaseFolder() / (std::string(kStore) + "-wal"), "");
    CRPersistency p(paths, std::string("group.corvane"), model);
    // Given a group identifier, the store folder is the group container and no longer the database
    // folder.
    EXPECT_EQ(fs::path(p.databaseStoreURL()), groupFolder());
    EXPECT_EQ(documentNames(p), std::vector<std::string>{"legacy"});
    EXPECT_TRUE(fs::exists(groupFolder() / kStore));
    EXPECT_TRUE(fs::exists(databaseFolder() / kStore)); // the old files stay
    EXPECT_TRUE(fs::exists(databaseFolder() / (std::string(kStore) + "-wal")));
}

TEST_F(PersistencyTest, AStoreAlreadyInTheContainerIsNeverReplaced) {
    writeStore(databaseFolder(), "legacy");
    // The two stores differ only in the document's name, which therefore tells which file was
    // opened. Had the older store been copied over, "legacy" would come back.
    writeStore(groupFolder(), "current");
    CRPersistency p(paths, std::string("group.corvane"), model);
    EXPECT_EQ(documentNames(p), std::vector<std::string>{"current"});
}

TEST_F(PersistencyTest, AStoreOfAnOlderModelIsMigratedAndKeepsItsData) {
    // The older model: the library only, and a sub-folder whose `changed` was text.
    auto old = std::make_shared<store::ManagedObjectModel>("21");
    // `Document` is declared by the same function for the old model, so the record written below
    // has an entity to go to after the migration.
    corvane::declareDocumentsEntities(*old);
    old->addEntity(store::EntityDescription("ArincSubFolder")
                       .attribute("title", store::AttributeType::String)
                       .attribute("changed", store::AttributeType::String));
    ASSERT_TRUE(old->finish().ok());
    writeStore(databaseFolder(), "kept", old);
    {
        // The inner scope releases this coordinator and context before CRPersistency opens the
        // same file.
        auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(old);
        ASSERT_TRUE(coordinator->addPersistentStore((databaseFolder() / kStore).string()).ok());
        auto ctx = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        ctx->setPersistentStoreCoordinator(coordinator);
        auto* folder = ctx->insertNewObjectForEntityForName("ArincSubFolder");
        folder->set("title", store::Value("OFP"));
        // The text starts with a number and goes on with words. The migration to a numeric
        // attribute keeps the leading 2, which is checked at the end.
        folder->set("changed", store::Value("2 (Revised)"));
        ASSERT_TRUE(ctx->save().ok());
    }

    CRPersistency p(paths, std::nullopt, model);
    EXPECT_EQ(documentNames(p), std::vector<std::string>{"kept"});
    // Still true after the migration has run: it tells what was found on opening, while
    // hasMigrated() tells that the work was done.
    EXPECT_TRUE(p.needsMigration());
    EXPECT_TRUE(p.hasMigrated());
    auto ctx = p.managedObjectContext();
    auto folders = ctx->fetchObjectsForEntityNameWithPredicate("ArincSubFolder", "title == %@", {"OFP"});
    ASSERT_TRUE(folders.ok());
    ASSERT_EQ(folders->size(), 1u);
    // Reading as a 32-bit integer shows that the attribute's type changed too: "2 (Revised)" has
    // become 2.
    EXPECT_EQ((*folders)[0]->get<std::int32_t>("changed"), 2);
    // The new entities are there to use.
    EXPECT_NE(ctx->insertNewObjectForEntityForName("Briefing"), nullptr);
    EXPECT_TRUE(ctx->save().ok());
}

TEST_F(PersistencyTest, SavesOfMainAndChildContexts) {
    CRPersistency p(paths, std::nullopt, model);
    auto main = p.managedObjectContext();
    ASSERT_TRUE(main);
    auto first = p.createChildManagedObjectContext();
    auto second = p.createChildManagedObjectContext();
    // Each call makes a new child, and both children have the one main context as parent.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->parentContext(), main);
    EXPECT_EQ(second->parentContext(), main);

    // Nothing to save: nothing happens, and the main context is not saved either.
    EXPECT_TRUE(p.saveChildContext(nullptr).ok());
    // An unsaved change in the main context serves as a probe: if saving the unchanged child also
    // saved its parent, this change would be gone.
    main->insertNewObjectForEntityForName("Folder");
    EXPECT_TRUE(p.saveChildContext(first).ok());
    // Runs whatever may have been queued, so that a delayed save of the main context would show up
    // in the next check.
    base::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(main->hasChanges());
    // Drops the probe folder, so that it neither reaches the file nor keeps hasChanges() true
    // further down.
    main->rollback();

    bool done = false;
    p.saveContext([&](base::Result<void> r) {
        EXPECT_TRUE(r.ok());
        done = true;
    });
    // The result may arrive through the main run loop, so the loop has to turn while the test
    // waits. Ten seconds is the limit, after which `done` is still false and the test fails.
    base::RunLoop::main().runUntil([&] { return done; }, std::chrono::seconds(10));
    EXPECT_TRUE(done);

    // A child's save reaches the main context at once and the file once the main queue ran.
    first->performAndWait([&] {
        // The block runs through the child's performAndWait, which keeps the work on the queue
        // that the context belongs to.
        auto* d = first->insertNewObjectForEntityForName("Document");
        d->set("displayName", store::Value("from child"));
        EXPECT_TRUE(p.saveChildContext(first).ok());
    });
    // The document is already visible in the main context here, before the run loop has turned.
    EXPECT_EQ(documentNames(p), std::vector<std::string>{"from child"});
    // The write to the file follows on the main queue, and hasChanges() turns false once it is
    // done.
    base::RunLoop::main().runUntil([&] { return !main->hasChanges(); }, std::chrono::seconds(10));
    EXPECT_FALSE(main->hasChanges());
    // A second instance shares no context with the first, so finding the document proves that it
    // reached the file.
    CRPersistency reopened(paths, std::nullopt, model);
    EXPECT_EQ(documentNames(reopened), std::vector<std::string>{"from child"});
}

TEST_F(PersistencyTest, BackupIsTakenOnOpenAndRestoreReplacesABrokenStore) {
    writeStore(databaseFolder(), "good");
    fs::path backup = paths.corvaneBackupDatabaseFolderPath();
    {
        // The scope ends this instance before its store file is overwritten.
        CRPersistency p(paths, std::nullopt, model);
        EXPECT_EQ(documentNames(p), std::vector<std::string>{"good"});
        // A backup is made on the first start too.
        EXPECT_TRUE(fs::exists(backup / kStore));
    }
    // The store is damaged while the app is not running.
    testsupport::writeFile(databaseFolder() / kStore, "this is not a database at all, not even close........");
    {
        // The text written over the store lacks the header every SQLite file begins with, so
        // opening fails and no context is answered.
        CRPersistency broken(paths, std::nullopt, model);
        EXPECT_EQ(broken.managedObjectContext(), nullptr);
        ASSERT_TRUE(broken.lastError().has_value());
        base::Error error = *broken.lastError();
        EXPECT_FALSE(error.localizedDescription().empty());
        bool reported = false;
        // Without an open store the callback gets its error before saveContext returns: `reported`
        // is checked without running the loop.
        broken.saveContext([&](base::Result<void> r) { reported = !r.ok(); });
        EXPECT_TRUE(reported);
    }
    // The failed open restored the backup, which the damaged file did not replace.
    CRPersistency again(paths, std::nullopt, model);
    EXPECT_EQ(documentNames(again), std::vector<std::string>{"good"});
}

TEST_F(PersistencyTest, RestoreWithoutBackupLeavesTheStoreAlone) {
    writeStore(databaseFolder(), "only");
    CRPersistency p(paths, std::nullopt, model);
    // The context is never asked for here, so the backup that goes with opening has not been
    // taken. restoreDB() answers false and must not remove the only store on the way.
    EXPECT_FALSE(p.restoreDB());
    EXPECT_TRUE(fs::exists(databaseFolder() / kStore));
}

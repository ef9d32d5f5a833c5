/*
 * Checks that a store written under an older object model is brought to the current one, and that
 * a failed attempt leaves the files as they were. Each test writes a store or a substitute for it
 * into a temporary container, runs the migration and then looks at its answer, its last error, the
 * files on disk and, in some tests, the captured log lines. The migrated copy has a file name of
 * its own until it succeeds and takes the store's place, and the menu file is removed only in that
 * case. Stores are reopened with automatic migration off, so that opening them cannot repair what
 * the migration missed.
 */
#include <filesystem>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "ModelTestSupport.h"
#include "core/services/CRCoreDataMigration.h"
#include "core/services/CRPersistency.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentQueries.h"
#include "documents/model/DocumentsModel.h"
#include "log/Log.h"
#include "log/Logger.h"
#include "store/ManagedObjectModel.h"

using corvane::CRCoreDataMigration;
namespace fs = std::filesystem;

namespace {

constexpr auto kStore = "CorvaneApp2.sqlite";
constexpr auto kMigrated = "CorvaneAppMigrated.sqlite";

class LineCapture : public logging::Logger {
public:
    std::string name() const override { return "capture"; }
    std::vector<std::string> lines() const {
        // The mutex is inherited from the logger base class. Returning a copy lets the caller
        // search the lines without holding it.
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    bool contains(const std::string& text) const {
        // lines() returns by value, and the loop keeps that copy alive until it ends, so lines
        // logged meanwhile do not disturb it.
        for (const auto& line : lines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

protected:
    void writeLine(const logging::LogMessage&, const std::string& line) override { m_lines.push_back(line); }

private:
    std::vector<std::string> m_lines;
};

class MigrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        model = modeltest::fullModel();
        // A null model ends SetUp here. GoogleTest then skips the test body but still calls
        // TearDown.
        ASSERT_TRUE(model);
        logging::Log::addLogger(log, logging::kLogLevelAll);
    }
    void TearDown() override {
        // The log outlives the fixture, so without this the capture would go on receiving the
        // lines of later tests.
        logging::Log::removeLogger(log);
    }

    fs::path databaseFolder() const { return paths.corvaneDatabaseFolderPath(); }
    fs::path menuXML() const { return paths.corvaneMenuXMLFilePath(); }

    // An older model: the library, and a sub-folder whose `changed` was text,
    // whose `title` had the given type, and which had a note since dropped.
    static std::shared_ptr<const store::ManagedObjectModel> olderModel(store::AttributeType titleType) {
        // The document entities are declared by the app's own function, so "kept" should carry
        // over as it is. The sub-folder is described by hand, because its attributes are what
        // differs from the current model.
        auto old = std::make_shared<store::ManagedObjectModel>("14");
        corvane::declareDocumentsEntities(*old);
        old->addEntity(store::EntityDescription("ArincSubFolder")
                           .attribute("title", titleType)
                           .attribute("changed", store::AttributeType::String)
                           .attribute("legacyNote", store::AttributeType::String));
        // EXPECT and not ASSERT, because an ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(old->finish().ok());
        return old;
    }

    // Writes the store in the database folder under `with`: one document
    // "kept" and one sub-folder with the given title and `changed` "2 (Revised)".
    void writeStore(const std::shared_ptr<const store::ManagedObjectModel>& with, const store::Value& title) {
        fs::create_directories(databaseFolder());
        // Coordinator and context are local, so this helper's hold on the store ends when it
        // returns, before a test migrates the file or reads its bytes.
        auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(with);
        // A failing ASSERT leaves only this helper; the calling test goes on and fails at its own
        // checks.
        ASSERT_TRUE(coordinator->addPersistentStore((databaseFolder() / kStore).string()).ok());
        auto ctx = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        ctx->setPersistentStoreCoordinator(coordinator);
        ctx->insertNewObjectForEntityForName("Document")->set("displayName", store::Value("kept"));
        auto* folder = ctx->insertNewObjectForEntityForName("ArincSubFolder");
        folder->set("title", title);
        // The attribute is a number in the current model and text in the older one, so the value
        // has to follow the model. Migrating the text "2 (Revised)" is later expected to give the
        // number 2.
        folder->set("changed",
                    store::Value(with == model ? store::Value(std::int32_t(2)) : store::Value("2 (Revised)")));
        ASSERT_TRUE(ctx->save().ok());
    }

    void writeMenu() { testsupport::writeFile(menuXML(), "<menu/>"); }

    // The migration takes its destination as a function that supplies the model. The lambda holds
    // its own shared pointer, so the model stays alive as long as the function does.
    bool check(CRCoreDataMigration& migration) {
        auto current = model;
        return migration.checkForMigration([current] { return current; });
    }

    testsupport::TempDir dir;
    // Built from dir, which must stay declared above it: members are initialised in the order of
    // their declaration.
    const corvane::CRContainerPaths paths{(dir / "container").string()};
    std::shared_ptr<const store::ManagedObjectModel> model;
    std::shared_ptr<LineCapture> log = std::make_shared<LineCapture>();
};

} // namespace

TEST_F(MigrationTest, AnOlderStoreIsMigratedKeepingItsDataAndTakesTheStoresPlace) {
    writeStore(olderModel(store::AttributeType::String), store::Value("OFP"));
    // Companion files as an interrupted app leaves them.
    testsupport::writeFile(databaseFolder() / "CorvaneApp2.sqlite-wal", "");
    testsupport::writeFile(databaseFolder() / "CorvaneApp2.sqlite-shm", "");
    writeMenu();
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    auto migration = CRCoreDataMigration::initWithManagedObejectContext(context, paths);
    EXPECT_EQ(migration->managedObjectContext(), context);
    EXPECT_EQ(migration->datastoreIDToMigrate(), "15.0");
    EXPECT_EQ(fs::path(migration->stringForDataBase()), databaseFolder() / kStore);
    EXPECT_EQ(fs::path(migration->stringForDataBaseMigrate()), databaseFolder() / kMigrated);
    ASSERT_TRUE(migration->canMigrate());

    EXPECT_TRUE(check(*migration));
    EXPECT_FALSE(migration->lastError());
    EXPECT_TRUE(log->contains("MIGRATION SUCCESSFUL? YES"));
    // The migrated file replaced the store, with nothing of the old one beside it.
    EXPECT_TRUE(fs::exists(databaseFolder() / kStore));
    // SQLite finds companion files by the name of the database. Old ones left here would be taken
    // to belong to the new file that now bears the store's name.
    for (const char* leftover : {kMigrated, "CorvaneApp2.sqlite-wal", "CorvaneApp2.sqlite-shm"}) {
        EXPECT_FALSE(fs::exists(databaseFolder() / leftover)) << leftover;
    }
    EXPECT_FALSE(fs::exists(menuXML()));

    // The current model opens the store as it is, with the data carried over
    // and the sub-folder's text turned into its number.
    auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(model);
    store::StoreOptions noMigration;
    // With automatic migration on, opening the store could convert it on the spot and hide that
    // the migration had not. With it off, the file must already fit the model.
    noMigration.automaticMigration = false;
    ASSERT_TRUE(coordinator->addPersistentStore((databaseFolder() / kStore).string(), noMigration).ok());
    auto ctx = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    ctx->setPersistentStoreCoordinator(coordinator);
    EXPECT_EQ(modeltest::names(corvane::coredata::DocumentQueries::getAllDocuments(*ctx)), modeltest::Names{"kept"});
    auto folders = ctx->fetchObjectsForEntityNameWithPredicate("ArincSubFolder", "title == %@", {"OFP"});
    ASSERT_TRUE(folders.ok());
    ASSERT_EQ(folders->size(), 1u);
    // The leading digits of "2 (Revised)" became the number; the rest of the text was dropped.
    EXPECT_EQ((*folders)[0]->get<std::int32_t>("changed"), 2);
    // Lets go of the store before the migration looks at the same file again.
    coordinator->removePersistentStore().ok();

    // Once migrated there is nothing more to do.
    EXPECT_FALSE(check(*migration));
    // False has two meanings, and lastError tells them apart: without an error there was nothing
    // to migrate, with one the migration failed.
    EXPECT_FALSE(migration->lastError());
}

TEST_F(MigrationTest, TheStacksModelIsTheDestination) {
    writeStore(olderModel(store::AttributeType::String), store::Value("OFP"));
    corvane::CRPersistency stack(paths, std::nullopt, model);
    // No context is given here. The check works from the paths and the model of the stack alone.
    CRCoreDataMigration migration(nullptr, paths);
    EXPECT_TRUE(migration.checkForMigration(stack));
    auto metadata = store::PersistentStoreCoordinator::metadataForPersistentStore((databaseFolder() / kStore).string());
    // Reading can fail, and a file that was read may still have no metadata, so both levels are
    // checked here before the double dereference below.
    ASSERT_TRUE(metadata.ok() && metadata->has_value());
    EXPECT_TRUE(store::PersistentStoreCoordinator::isModelCompatibleWithStoreMetadata(*model, **metadata));
}

TEST_F(MigrationTest, NothingToMigrateAnswersFalseAndTouchesNothing) {
    struct Case {
        const char* name;
        std::function<void()> setUp;
        // Speaks for the database folder and not for the store: an empty folder already gives
        // true, and so does a store that needs no migration.
        bool canMigrate;
    };
    const std::vector<Case> cases = {
        {"no database folder", [] {}, false},
        {"database folder without a store", [this] { fs::create_directories(databaseFolder()); }, true},
        {"store of the current model", [this] { writeStore(model, store::Value("OFP")); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one temporary directory, so the container is removed first; otherwise a
        // store or folder of one row would decide the result of the next.
        fs::remove_all(dir / "container");
        c.setUp();
        writeMenu();
        // The whole content is compared, so even a rewrite that kept the data would be noticed. A
        // missing store is read as empty text.
        std::string before =
            fs::exists(databaseFolder() / kStore) ? testsupport::readFile(databaseFolder() / kStore) : "";

        CRCoreDataMigration migration(nullptr, paths);
        EXPECT_EQ(migration.canMigrate(), c.canMigrate);
        EXPECT_FALSE(check(migration));
        EXPECT_FALSE(migration.lastError());
        EXPECT_TRUE(fs::exists(menuXML()));
        EXPECT_FALSE(fs::exists(databaseFolder() / kMigrated));
        std::string after =
            fs::exists(databaseFolder() / kStore) ? testsupport::readFile(databaseFolder() / kStore) : "";
        EXPECT_EQ(after, before);
    }
    // The capture has collected the lines of the three rows, so this one check shows that none of
    // them got as far as reporting a migration result.
    EXPECT_FALSE(log->contains("MIGRATION SUCCESSFUL?"));
}

TEST_F(MigrationTest, AFailedMigrationLeavesTheStoreAndTheCatalogue) {
    struct Case {
        const char* name;
        store::AttributeType oldTitleType;
        store::Value title;
        // Runs after the store is written and before the migration. It is handed the older model
        // because one row needs the table name which that model gives to the sub-folder.
        std::function<void(const store::ManagedObjectModel&)> obstruct;
        const char* logged;
    };
    const std::vector<Case> cases = {
        // Number to text has no conversion: the store layer cannot carry it.
        {"type change without a conversion", store::AttributeType::Int64, store::Value(std::int64_t(7)),
         [](const store::ManagedObjectModel&) {}, "checkForMigration FAIL - No Mapping Model found!"},
        // The migrated copy cannot be written where it is made.
        {"migrated file cannot be written", store::AttributeType::String, store::Value("OFP"),
         [this](const store::ManagedObjectModel&) {
             // Puts a file below the name of the partial copy, which makes that name a directory.
             // The copy cannot be created as a file there, and the directory is not empty, so a
             // plain remove does not clear it away.
             testsupport::writeFile(databaseFolder() / "CorvaneAppMigrated.sqlite.partial" / "x", "");
         },
         "MIGRATION SUCCESSFUL? NO"},
        // A view over the dropped column makes the rewrite of the copy fail
        // half-way, after the copy was made.
        {"rewrite fails in the copy", store::AttributeType::String, store::Value("OFP"),
         [this](const store::ManagedObjectModel& old) {
             sqlite3* db = nullptr;
             // An ASSERT inside the lambda returns from the lambda only, so the row would go on
             // without its view.
             ASSERT_EQ(sqlite3_open((databaseFolder() / kStore).c_str(), &db), SQLITE_OK);
             std::string sql =
                 "CREATE VIEW legacy AS SELECT legacyNote FROM " + old.entityNamed("ArincSubFolder")->tableName();
             EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
             sqlite3_close(db);
         },
         "MIGRATION SUCCESSFUL? NO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "container");
        auto old = olderModel(c.oldTitleType);
        writeStore(old, c.title);
        writeMenu();
        c.obstruct(*old);
        // Read after the obstruction, because the view is itself written into the store. The
        // comparison is with the file as the migration finds it.
        std::string before = testsupport::readFile(databaseFolder() / kStore);

        CRCoreDataMigration migration(nullptr, paths);
        EXPECT_FALSE(check(migration));
        // Ends the test at the first row without an error, since a false answer alone would look
        // like a store that needs no migration.
        ASSERT_TRUE(migration.lastError());
        EXPECT_TRUE(log->contains(c.logged));
        EXPECT_EQ(testsupport::readFile(databaseFolder() / kStore), before);
        EXPECT_TRUE(fs::exists(menuXML()));
        // No half-made store is left for the next check to take as migrated.
        EXPECT_FALSE(fs::exists(databaseFolder() / kMigrated));

        // The older model still reads its store.
        auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(old);
        store::StoreOptions noMigration;
        // Off here too, so that opening proves the store still has the older model's form and was
        // not converted on the way.
        noMigration.automaticMigration = false;
        EXPECT_TRUE(coordinator->addPersistentStore((databaseFolder() / kStore).string(), noMigration).ok());
    }
}

TEST_F(MigrationTest, AFileThatIsNotAStoreOfThisAppIsReportedNotMigrated) {
    fs::create_directories(databaseFolder());
    // SQLite knows a database by its header, which this text lacks, so the file cannot be read as
    // a store.
    testsupport::writeFile(databaseFolder() / kStore, "not a database at all, just text");
    writeMenu();
    CRCoreDataMigration migration(nullptr, paths);
    EXPECT_FALSE(check(migration));
    EXPECT_TRUE(migration.lastError());
    // The unreadable file stays where it is with its content unchanged; it is neither deleted nor
    // replaced by a new store.
    EXPECT_EQ(testsupport::readFile(databaseFolder() / kStore), "not a database at all, just text");
    EXPECT_TRUE(fs::exists(menuXML()));

    // Metadata without a model version is not this app's store either.
    EXPECT_FALSE(migration.performMigrationWithSourceMetadataToDestinationModel({{"entity:Document", "x"}}, model));
    EXPECT_TRUE(migration.lastError());
    EXPECT_TRUE(fs::exists(menuXML()));
}

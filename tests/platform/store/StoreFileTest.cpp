/*
 * Exercises the persistent store against real files in temporary folders: creation, refusal of bad
 * input, migration, read-only use, and writing by two processes at once. Most tests seed a file
 * through writeDocs, reopen it with openStack under the same or another model shape, and check
 * counts or rows, dropping to raw SQLite where the store's own view is not enough. The
 * StoreChildProcess cases are bodies for helper processes: spawnSelf starts this same binary with
 * a filter that selects one of them and passes the store path in the environment. A helper reports
 * back through its exit status or through single bytes on descriptor 3, so the bytes it writes and
 * the parent's reading loop must stay in step.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "TestModel.h"
#include "store/StoreError.h"
#include "support/TempDir.h"

extern char** environ;

using namespace storetest;
using store::FetchRequest;
using store::PersistentStoreCoordinator;
using store::StoreOptions;
using store::Value;

namespace {

// A null format counts every Doc. A failed count is recorded as a test failure and gives 0, so the
// caller keeps running.
std::size_t countDocs(store::ManagedObjectContext& ctx, const char* format = nullptr) {
    FetchRequest r("Doc");
    if (format) {
        EXPECT_TRUE(r.setPredicateWithFormat(format).ok());
    }
    auto n = ctx.countForFetchRequest(r);
    EXPECT_TRUE(n.ok());
    return n.ok() ? *n : 0;
}

// Fills a store under model version "1" and lets its stack go on return, so callers reopen the
// file afresh. Document i gets the name "doc" plus i, rating i * 0.5 and one tag of its own. An
// ASSERT here ends only this function, not the calling test.
void writeDocs(const std::string& path, int count, ModelShape shape = {}) {
    auto s = openStack(path, makeModel("1", shape));
    ASSERT_TRUE(s.main);
    for (int i = 0; i < count; ++i) {
        auto* d = s.main->insertNewObject<Doc>("Doc");
        d->setName("doc" + std::to_string(i));
        // Every third document gets "7", the others their index: four documents have the states
        // "7", "1", "2", "7". Later tests count on this repeated value and on the states being
        // text.
        d->setState(std::to_string(i % 3 == 0 ? 7 : i));
        d->setRating(i * 0.5);
        auto* tag = s.main->insertNewObjectForEntityForName("Tag");
        tag->set("label", "t");
        d->addToMany("tags", tag);
    }
    ASSERT_TRUE(s.main->save().ok());
}

// Runs this test binary again as a helper process for one child test.
pid_t spawnSelf(const std::string& test, const std::string& path, int progressFd = -1, bool migrate = false) {
    std::string filter = "--gtest_filter=StoreChildProcess.DISABLED_" + test;
    // The helper cases carry the DISABLED_ prefix so that a normal run skips them; without this
    // flag the filter alone would not run them.
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::string env = "STORE_CHILD_PATH=" + path;
    // The entries for the helper go in before the inherited ones, so a lookup that scans from the
    // front finds these first even if the same name was already set.
    std::vector<std::string> envs{env};
    if (migrate) envs.push_back("STORE_CHILD_MIGRATE=1");
    for (char** e = environ; *e; ++e) envs.push_back(*e);
    // Pointers are taken only once envs is complete: a later push_back could reallocate the vector
    // and leave them dangling. The list must end with a null pointer.
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string quiet = "--gtest_brief=1";
    char* argv[] = {self.data(), filter.data(), disabled.data(), quiet.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The helper finds its progress pipe at the fixed number 3, whatever number it has here.
    if (progressFd >= 0) posix_spawn_file_actions_adddup2(&actions, progressFd, 3);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number instead of setting errno. Callers test for a value above
    // 0 and must wait for the process themselves.
    return rc == 0 ? pid : -1;
}

const char* childPath() { return std::getenv("STORE_CHILD_PATH"); }

// The model a killed helper migrates to: a new attribute and a new entity.
const ModelShape kMigrated{.extraAttribute = true, .withNote = true};

} // namespace

// ---- helpers run in a second process ----

TEST(StoreChildProcess, DISABLED_WriteBatches) {
    ASSERT_NE(childPath(), nullptr) << "runs only as a helper process";
    auto s = openStack(childPath());
    ASSERT_TRUE(s.main);
    // 20 saves of 50 objects make the 1,000 "child" rows the parent counts. A failed save ends the
    // test, which the parent sees as a non-zero exit status.
    for (int batch = 0; batch < 20; ++batch) {
        for (int i = 0; i < 50; ++i) {
            auto* d = s.main->insertNewObject<Doc>("Doc");
            d->setName("child");
        }
        ASSERT_TRUE(s.main->save().ok());
    }
}

// Opens the store (creating or migrating it when STORE_CHILD_MIGRATE is set),
// then saves batches of 2,000 objects until killed. Writes 's' on fd 3 when it
// starts opening, 'o' once open and '1' after every save.
TEST(StoreChildProcess, DISABLED_SaveForever) {
    ASSERT_NE(childPath(), nullptr) << "runs only as a helper process";
    // False once the byte cannot be written, which ends the helper when there is no pipe at
    // descriptor 3.
    auto tell = [](char c) { return write(3, &c, 1) == 1; };
    if (!tell('s')) return;
    auto s = std::getenv("STORE_CHILD_MIGRATE") ? openStack(childPath(), makeModel("2", kMigrated)) : openStack(childPath());
    ASSERT_TRUE(s.main);
    if (!tell('o')) return;
    for (int batch = 0;; ++batch) {
        for (int i = 0; i < 2000; ++i) {
            auto* d = s.main->insertNewObject<Doc>("Doc");
            d->setName("b" + std::to_string(batch));
            d->setSize(i);
        }
        ASSERT_TRUE(s.main->save().ok());
        s.main->reset();
        // Sent only after the save has returned, so a kill between the two leaves a batch in the
        // file that was never reported. The parent therefore takes the number of reports as a
        // lower bound.
        if (!tell('1')) return;
    }
}

// ---- tests ----

TEST(StoreFile, CreatesWalStoreWithMetadata) {
    testsupport::TempDir dir;
    auto path = (dir / "a.sqlite").string();
    auto none = PersistentStoreCoordinator::metadataForPersistentStore(path);
    ASSERT_TRUE(none.ok());
    // A missing file is a successful answer with no metadata, unlike the garbage file in the next
    // test, which is an error.
    EXPECT_FALSE(none->has_value());
    writeDocs(path, 2);
    {
        auto s = openStack(path);
        // Checked while the stack is open, because SQLite normally removes the -wal file when the
        // last connection closes cleanly.
        EXPECT_TRUE(std::filesystem::exists(path + "-wal"));
        EXPECT_EQ(s.coordinator->metadata().at("modelVersion"), "1");
        EXPECT_EQ(countDocs(*s.main), 2u);
    }
    auto md = PersistentStoreCoordinator::metadataForPersistentStore(path);
    ASSERT_TRUE(md.ok() && md->has_value());
    EXPECT_TRUE(PersistentStoreCoordinator::isModelCompatibleWithStoreMetadata(*makeModel(), **md));
    EXPECT_FALSE(PersistentStoreCoordinator::isModelCompatibleWithStoreMetadata(*makeModel("2", {.extraAttribute = true}), **md));
}

TEST(StoreFile, NotAStoreIsAnErrorNotACrash) {
    testsupport::TempDir dir;
    auto garbage = dir / "garbage.sqlite";
    testsupport::writeFile(garbage, std::string(4096, 'x'));
    auto c = std::make_shared<PersistentStoreCoordinator>(makeModel());
    auto r = c->addPersistentStore(garbage.string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().domain(), store::kStoreErrorDomain);
    EXPECT_FALSE(c->hasPersistentStore());
    auto md = PersistentStoreCoordinator::metadataForPersistentStore(garbage.string());
    EXPECT_FALSE(md.ok());
    // A folder that cannot hold the file.
    EXPECT_FALSE(c->addPersistentStore((dir / "missing" / "x.sqlite").string()).ok());
    // A context without a store answers errors.
    auto ctx = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    EXPECT_FALSE(ctx->executeFetchRequest(FetchRequest("Doc")).ok());
    EXPECT_EQ(ctx->insertNewObjectForEntityForName("Doc"), nullptr);
}

TEST(StoreFile, LightweightMigrationAddsAndRemovesEntitiesAndAttributes) {
    testsupport::TempDir dir;
    auto path = (dir / "m.sqlite").string();
    writeDocs(path, 3);
    // Incompatible without automatic migration.
    {
        auto c = std::make_shared<PersistentStoreCoordinator>(makeModel("2", {.extraAttribute = true}));
        StoreOptions o;
        o.automaticMigration = false;
        auto r = c->addPersistentStore(path, o);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), store::kErrorIncompatibleStore);
    }
    // Migrated in DELETE journal mode, then reopened in WAL, as the stack does.
    ModelShape v2{.extraAttribute = true, .withoutRating = true, .withoutTags = true, .withNote = true};
    {
        StoreOptions o;
        o.journalMode = StoreOptions::JournalMode::Delete;
        auto s = openStack(path, makeModel("2", v2), o);
        ASSERT_TRUE(s.main);
    }
    auto s = openStack(path, makeModel("2", v2));
    ASSERT_TRUE(s.main);
    EXPECT_EQ(s.coordinator->metadata().at("modelVersion"), "2");
    FetchRequest r("Doc");
    // Sorted by name, index 1 is "doc1", which was written with state "1" and rating 0.5.
    r.setSortDescriptors({{"name"}});
    auto docs = s.main->executeFetchRequest(r);
    ASSERT_TRUE(docs.ok());
    ASSERT_EQ(docs->size(), 3u);
    EXPECT_EQ((*docs)[1]->get<std::string>("name"), "doc1");
    EXPECT_EQ((*docs)[1]->get<std::string>("state"), "1");
    EXPECT_EQ((*docs)[1]->get<std::string>("extra"), "x"); // the new attribute's default
    // The old file held 0.5 here, but the new model has no such attribute, so the value reads as
    // null.
    EXPECT_TRUE((*docs)[1]->valueForKey("rating").isNull());
    // With the entity gone from the model, a fetch for it is an error and not an empty result.
    EXPECT_FALSE(s.main->executeFetchRequest(FetchRequest("Tag")).ok());
    auto* note = s.main->insertNewObjectForEntityForName("Note");
    ASSERT_NE(note, nullptr);
    note->set("text", "hello");
    EXPECT_TRUE(s.main->save().ok());
}

TEST(StoreFile, DamagedMetadataFailsMigrationCleanly) {
    // Each pair is a metadata key and the bad value put in its place: SQL text where an ID
    // belongs, a word that is no number, and a number beyond the 64-bit range (the largest signed
    // value is 9223372036854775807).
    const std::pair<const char*, const char*> damage[] = {
        {"entityID:Doc", "3 THEN 1 END; DROP TABLE Z_Node; --"},
        {"entityID:Tag", "many"},
        {"attrtype:Doc.state", "99999999999999999999"},
    };
    for (auto& [key, value] : damage) {
        SCOPED_TRACE(key);
        testsupport::TempDir dir;
        auto path = (dir / "d.sqlite").string();
        writeDocs(path, 2);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        // Bound as parameters, the values land in the table exactly as written, quotes and
        // semicolons included.
        ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE Z_METADATA SET Z_VALUE = ? WHERE Z_KEY = ?", -1, &st, nullptr), SQLITE_OK);
        sqlite3_bind_text(st, 1, value, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, key, -1, SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
        // Closed before the coordinator opens the file, so this connection holds no lock that
        // could make the migration fail for another reason.
        sqlite3_close(db);
        auto c = std::make_shared<PersistentStoreCoordinator>(makeModel("2", {.extraAttribute = true, .stateAsInteger = true}));
        auto r = c->addPersistentStore(path);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), store::kErrorMigration);
        // The failed migration was rolled back: the rows are all still there.
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // Counted with plain SQLite because the coordinator has just refused this file. writeDocs
        // also saved two tags, so a count of 2 shows that this table holds the documents without
        // them.
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM Z_Node", -1, &st, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(st, 0), 2);
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
}

TEST(StoreFile, CustomStepConvertsTextToInteger) {
    testsupport::TempDir dir;
    auto path = (dir / "t.sqlite").string();
    writeDocs(path, 4); // states "7", "1", "2", "7"
    ModelShape asInt{.stateAsInteger = true};
    {
        // Without a conversion the store is left as it was.
        auto c = std::make_shared<PersistentStoreCoordinator>(makeModel("3", asInt));
        auto r = c->addPersistentStore(path);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), store::kErrorMigration);
        // Opening with the first model again shows that the refused attempt changed neither the
        // metadata nor the text values: documents 0 and 3 still hold '7'.
        auto old = openStack(path);
        ASSERT_TRUE(old.main);
        EXPECT_EQ(countDocs(*old.main, "state == '7'"), 2u);
    }
    StoreOptions o;
    // The key is the entity and attribute name joined by a dot. Text that is no number, or is too
    // large, makes stoll throw; the catch turns that into an empty Value so no exception reaches
    // the migration. Trailing characters are accepted: "7a" would become 7.
    o.attributeConverters["Doc.state"] = [](const Value& v) -> Value {
        if (v.kind() != Value::Kind::String) return Value();
        try { return Value(std::stoll(v.asString())); } catch (...) { return Value(); }
    };
    auto s = openStack(path, makeModel("3", asInt), o);
    ASSERT_TRUE(s.main);
    EXPECT_EQ(countDocs(*s.main, "state == 7"), 2u);
    EXPECT_EQ(countDocs(*s.main, "state < 3"), 2u);
    FetchRequest r("Doc");
    // States descending, then names, gives 7, 7, 2, 1, so index 0 and index 3 are the two ends.
    r.setSortDescriptors({{"state", false}, {"name"}});
    auto docs = s.main->executeFetchRequest(r);
    ASSERT_TRUE(docs.ok());
    EXPECT_EQ((*docs)[0]->get<std::int32_t>("state"), 7);
    EXPECT_EQ((*docs)[3]->get<std::int32_t>("state"), 1);
}

TEST(StoreFile, ReadOnlySecondOpenerAndMissingFile) {
    testsupport::TempDir dir;
    auto path = (dir / "w.sqlite").string();
    StoreOptions ro;
    ro.readOnly = true;
    {
        // A missing store is an empty one and is not created.
        auto s = openStack(path, makeModel(), ro);
        ASSERT_TRUE(s.main);
        EXPECT_EQ(countDocs(*s.main), 0u);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    writeDocs(path, 2);
    auto app = openStack(path);
    auto widget = openStack(path, makeModel(), ro);
    ASSERT_TRUE(widget.main);
    EXPECT_EQ(countDocs(*widget.main), 2u);
    auto* d = app.main->insertNewObject<Doc>("Doc");
    d->setName(std::string("late"));
    ASSERT_TRUE(app.main->save().ok());
    EXPECT_EQ(countDocs(*widget.main), 3u); // sees the app's save
    // Inserting into a read-only context works, since it touches only memory; the refusal comes at
    // save.
    auto* w = widget.main->insertNewObject<Doc>("Doc");
    ASSERT_NE(w, nullptr);
    auto r = widget.main->save();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), store::kErrorReadOnly);
    // A widget of an older model does not migrate the app's file.
    auto newer = openStack(path, makeModel("2", {.extraAttribute = true}), ro);
    EXPECT_FALSE(newer.main);
}

TEST(StoreFile, TwoProcessesWriteOneFile) {
    testsupport::TempDir dir;
    auto path = (dir / "two.sqlite").string();
    writeDocs(path, 1);
    auto s = openStack(path);
    ASSERT_TRUE(s.main);
    pid_t child = spawnSelf("WriteBatches", path);
    ASSERT_GT(child, 0);
    for (int batch = 0; batch < 20; ++batch) {
        for (int i = 0; i < 50; ++i) s.main->insertNewObject<Doc>("Doc")->setName(std::string("parent"));
        // The helper is writing to the same file meanwhile, so this save has to get through
        // despite the other process's transactions.
        auto r = s.main->save();
        ASSERT_TRUE(r.ok()) << r.error().debugDescription();
    }
    int status = 0;
    // The counts below are final only after the helper has ended.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // A new context holds none of the objects inserted above, so its counts come from the store
    // and include the helper's rows.
    auto fresh = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    fresh->setPersistentStoreCoordinator(s.coordinator);
    EXPECT_EQ(countDocs(*fresh, "name == 'parent'"), 1000u);
    EXPECT_EQ(countDocs(*fresh, "name == 'child'"), 1000u);
    // Keys taken inside each write transaction never collide.
    FetchRequest all("Doc");
    auto docs = fresh->executeFetchRequest(all);
    ASSERT_TRUE(docs.ok());
    // One document from writeDocs plus 20 * 50 from each process: 1 + 1000 + 1000.
    EXPECT_EQ(docs->size(), 2001u);
}

// SIGKILL at random points of a helper that creates or migrates a store and
// then saves 2,000 objects at a time: every time, the file must pass SQLite's
// integrity check, open with the current model (finishing a cut migration)
// and hold whole saves only, with the rows from before the migration intact.
TEST(StoreFile, KilledAtRandomPointsLeavesAWholeStore) {
    // The seed appears in any failure message, so the same delays can be drawn again; where in the
    // helper's work a kill lands still depends on timing.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    constexpr int kRounds = 20;
    int duringOpen = 0, duringSave = 0, savesSeen = 0;
    auto started = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        testsupport::TempDir dir;
        auto path = (dir / "kill.sqlite").string();
        const bool migrate = round % 2 == 1;
        const std::size_t before = migrate ? 3 : 0;
        if (migrate) writeDocs(path, int(before)); // an older model's store to migrate
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t child = spawnSelf("SaveForever", path, fds[1], migrate);
        // The parent must drop its own copy of the write end, or the reading loop after the kill
        // would never reach the end of the pipe.
        close(fds[1]);
        ASSERT_GT(child, 0);
        // Wait for the helper to start opening, then kill it after a random
        // time: short ones land in creation or migration, longer ones in a save.
        char c = 0;
        // Blocks until the helper is up, so process start-up does not use up the random delay. A
        // read of 0 bytes means it ended without reporting.
        ASSERT_EQ(read(fds[0], &c, 1), 1) << "the helper did not start";
        ASSERT_EQ(c, 's');
        // Odd rounds migrate, and the first two of every four are short, so creation and migration
        // each get both delays. Rounds 0 and 1 wait up to 10 ms, rounds 2 and 3 up to 400 ms.
        const int maxMicroseconds = round % 4 < 2 ? 10'000 : 400'000;
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, maxMicroseconds)(random)));
        kill(child, SIGKILL);
        int status = 0;
        // Waits until the process is really gone, so that nothing writes to the file while it is
        // inspected.
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the helper ended on its own";
        bool opened = false;
        int saves = 0;
        // Bytes written before the kill stay in the pipe. The loop drains them and stops at end of
        // file, as no writer is left.
        while (read(fds[0], &c, 1) == 1) {
            opened = opened || c == 'o';
            saves += c == '1';
        }
        close(fds[0]);
        (opened ? duringSave : duringOpen)++;
        savesSeen += saves;

        // A very early kill may come before the file exists; the reopening below then starts from
        // nothing.
        if (std::filesystem::exists(path)) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
            sqlite3_stmt* st = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
            // SQLite answers with the single row "ok" when it finds no damage, and with
            // descriptions of the problems otherwise.
            ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
            EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
            sqlite3_finalize(st);
            sqlite3_close(db);
        }
        auto s = migrate ? openStack(path, makeModel("2", kMigrated)) : openStack(path);
        ASSERT_TRUE(s.main) << "the store does not open after the kill";
        std::size_t n = countDocs(*s.main);
        // Has to come before the subtractions: both numbers are unsigned, so a lost old row would
        // wrap around to a huge value.
        ASSERT_GE(n, before);
        // With 3 older rows and two whole saves, n is 4003 and (4003 - 3) % 2000 is 0; a partial
        // batch would leave a remainder.
        EXPECT_EQ((n - before) % 2000, 0u) << "a save was cut in half";
        EXPECT_GE(n - before, std::size_t(saves) * 2000) << "a reported save is missing";
        if (migrate) {
            // The helper names its rows "b" plus the batch number, so this prefix matches only the
            // rows from before the migration. The next check adds that each of them received the
            // new attribute's default.
            EXPECT_EQ(countDocs(*s.main, "name BEGINSWITH 'doc'"), before);
            EXPECT_EQ(countDocs(*s.main, "name BEGINSWITH 'doc' AND extra == 'x'"), before);
            EXPECT_EQ(s.coordinator->metadata().at("modelVersion"), "2");
        }
    }
    // The split between kills is printed and not asserted, since it varies with the delays and the
    // speed of the machine.
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("[ figures  ] %d kills: %d while creating or migrating, %d during 2,000-object saves "
                "(%d saves finished before them); %.1f s\n",
                kRounds, duringOpen, duringSave, savesSeen, seconds);
}

#include <gtest/gtest.h>

#include <csignal>
#include <limits>
#include <sqlite3.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "base/Clock.h"
#include "docstore/Engine.h"
#include "docstore/Wire.h"
#include "FirstFormatStore.h"
#include "LogOrderedFormatStore.h"
#include "PackedFormatStore.h"

// The store file's form: a file of the first form (a row per register), of
// the packed form keyed by id or of the log-ordered form naming writers by
// text opens with every register it held, a store killed while it moves the
// file opens next time, and stores of either form replicate with each other
// through the same wire messages.

namespace docstore {
namespace {

struct Db {
    explicit Db(const std::filesystem::path& file) { EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK); }
    ~Db() { sqlite3_close(db); }
    void exec(const std::string& sql) {
        char* msg = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
        sqlite3_free(msg);
    }
    bool hasTable(const std::string& name) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        bool found = sqlite3_step(st) == SQLITE_ROW;
        sqlite3_finalize(st);
        return found;
    }
    // The first form's registers, as its `registers()` read them.
    std::vector<Change> firstFormRegisters() {
        std::vector<Change> out;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT coll, id, name, value, hlc, site, cl, seq FROM fields ORDER BY coll, id, name", -1,
                           &st, nullptr);
        auto text = [&](int col) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, col))); };
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::optional<std::string> value;
            if (sqlite3_column_type(st, 3) != SQLITE_NULL) value = text(3);
            out.push_back({text(0), text(1), text(2), value, std::uint64_t(sqlite3_column_int64(st, 4)), text(5),
                           sqlite3_column_int64(st, 6), sqlite3_column_int64(st, 7)});
        }
        sqlite3_finalize(st);
        return out;
    }
    int userVersion() {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr);
        int v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
        sqlite3_finalize(st);
        return v;
    }
    std::vector<Document> bodies(const std::string& coll) {
        std::vector<Document> out;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT body FROM docs WHERE coll = ?1 AND body IS NOT NULL ORDER BY id", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, coll.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW)
            out.push_back(*Value::fromJson(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)))->asMap());
        sqlite3_finalize(st);
        return out;
    }
    // The bodies of a file whose rows name their collection by number.
    std::vector<Document> numberedBodies(const std::string& coll) {
        std::vector<Document> out;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT body FROM docs JOIN colls ON colls.n = docs.coll WHERE colls.name = ?1 "
                               "AND body IS NOT NULL ORDER BY id", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, coll.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW)
            out.push_back(*Value::fromJson(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)))->asMap());
        sqlite3_finalize(st);
        return out;
    }
    std::int64_t count(const std::string& sql, const std::string& arg = {}) {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
        if (!arg.empty()) sqlite3_bind_text(st, 1, arg.c_str(), -1, SQLITE_TRANSIENT);
        std::int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_finalize(st);
        return n;
    }
    sqlite3* db = nullptr;
};

class DocstoreFormat : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("docstore-format-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        file = dir / "store.sqlite";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The fixture's file, written as the first form wrote it.
    std::vector<Change> writeFirstForm() {
        Db db(file);
        db.exec(kFirstFormatDump);
        return db.firstFormRegisters();
    }
    std::unique_ptr<Engine> open(const std::filesystem::path& at, std::string site = {}) {
        auto e = Engine::open({at, site, clock});
        EXPECT_TRUE(e.ok()) << (e.ok() ? "" : e.error().failureReason());
        return e.ok() ? std::move(*e) : nullptr;
    }
    static std::vector<Change> all(Engine& e) {
        auto c = e.registers("C"), d = e.registers("D");
        c.insert(c.end(), d.begin(), d.end());
        return c;
    }
    static void expectSame(const std::vector<Change>& got, const std::vector<Change>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(want[i].collection + "." + want[i].id + "." + want[i].field);
            EXPECT_EQ(got[i].collection, want[i].collection);
            EXPECT_EQ(got[i].id, want[i].id);
            EXPECT_EQ(got[i].field, want[i].field);
            EXPECT_TRUE(got[i].sameRegister(want[i]));
        }
    }
    static std::vector<Document> select(Engine& e, const std::string& coll) {
        auto r = e.execute("SELECT * FROM " + coll, {});
        EXPECT_TRUE(r.ok());
        return r.ok() ? *r : std::vector<Document>{};
    }
    // Passes one store's whole log to another in batches of `limit`, as a pull loop does.
    static void pull(Engine& from, Engine& to, std::size_t limit) {
        std::map<std::string, std::int64_t> marks{{"C", 0}, {"D", 0}};
        for (int rounds = 0; rounds < 1000; ++rounds) {
            auto batch = from.changesSince(marks, limit);
            ASSERT_TRUE(batch.ok());
            ASSERT_LE(batch->changes.size(), limit);
            // Through the wire as it is: what a store of either form decodes.
            auto message = wire::decode(wire::encode(wire::Batch{1, batch->upTo, batch->changes}));
            ASSERT_TRUE(message.ok());
            ASSERT_TRUE(to.applyChanges(std::get<wire::Batch>(*message).changes).ok());
            for (auto& [c, w] : marks) w = std::max(w, batch->upTo);
            if (batch->changes.size() < limit) return;
        }
        FAIL() << "the pulls did not end";
    }

    std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
    std::filesystem::path dir, file;
};

TEST_F(DocstoreFormat, FirstFormFileOpensWithEveryRegisterAndItsLogGoesOn) {
    const std::vector<Change> before = writeFirstForm();
    std::vector<Document> bodies;
    {
        // What a reader saw in the first form's rows.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT body FROM docs WHERE coll = 'C' AND body IS NOT NULL ORDER BY id", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            bodies.push_back(*Value::fromJson(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)))->asMap());
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    auto e = open(file);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->siteId(), kFirstFormatSite);
    expectSame(all(*e), before);
    EXPECT_EQ(select(*e, "C"), bodies);
    EXPECT_EQ(e->watermark(kFirstFormatPeer, "C"), 4);
    EXPECT_FALSE(Db(file).hasTable("fields"));

    // The moved log lies above the old one: a peer's watermark of the old
    // log misses nothing.
    auto log = e->changesSince({{"C", 38}, {"D", 38}}, 1000);
    ASSERT_TRUE(log.ok());
    EXPECT_EQ(log->changes.size(), before.size());
    std::set<std::int64_t> seqs;
    for (const Change& c : log->changes) EXPECT_TRUE(seqs.insert(c.seq).second);

    // The evicted document's old copy is still refused.
    ASSERT_TRUE(e->applyChanges({{"C", "evicted", "", std::nullopt, 111411200004000000, kFirstFormatPeer, 1, 1},
                                 {"C", "evicted", "f", std::string("1"), 111411200004000000, kFirstFormatPeer, 1, 2}})
                    .ok());
    EXPECT_TRUE(e->execute("SELECT * FROM C WHERE _id = :id", {{"id", Value("evicted")}})->empty());

    // Written, reopened: no second move, and the log goes on.
    ASSERT_TRUE(e->execute("UPDATE D SET text = :t WHERE _id = :id", {{"t", Value("again")}, {"id", Value("m2")}}).ok());
    const std::int64_t end = e->changesSince({{"D", 0}}, 1000)->upTo;
    auto expected = all(*e);
    e.reset();
    e = open(file);
    ASSERT_TRUE(e);
    expectSame(all(*e), expected);
    auto after = e->changesSince({{"D", end - 4}}, 1000);
    ASSERT_TRUE(after.ok());
    ASSERT_EQ(after->changes.size(), 4u); // m2 whole: its length and three fields
    EXPECT_EQ(after->changes[3].field, "userId");
    EXPECT_EQ(after->upTo, end);
}

// The batches a first-form store answered (one whole, then five registers
// at a time, interleaving documents as its log did) merge into a new store
// as into the moved file; and a new store's batches, split inside a
// document, give a peer every register.
TEST_F(DocstoreFormat, ReplicatesWithAStoreOfTheFirstForm) {
    writeFirstForm();
    auto moved = open(file);
    ASSERT_TRUE(moved);
    const std::vector<Change> want = all(*moved);

    std::vector<wire::Batch> batches;
    std::istringstream lines(kFirstFormatBatches);
    for (std::string line; std::getline(lines, line);) {
        auto m = wire::decode(line);
        ASSERT_TRUE(m.ok());
        batches.push_back(std::get<wire::Batch>(*m));
    }
    ASSERT_GT(batches.size(), 5u);
    auto whole = open({}, "c1"), inFives = open({}, "c2");
    ASSERT_TRUE(whole->applyChanges(batches[0].changes).ok());
    for (std::size_t i = 1; i < batches.size(); ++i) {
        EXPECT_LE(batches[i].changes.size(), 5u);
        ASSERT_TRUE(inFives->applyChanges(batches[i].changes).ok());
    }
    expectSame(all(*whole), want);
    expectSame(all(*inFives), want);
    EXPECT_EQ(select(*whole, "C"), select(*moved, "C"));
    EXPECT_EQ(select(*inFives, "D"), select(*moved, "D"));

    for (std::size_t limit : {std::size_t(1), std::size_t(3), std::size_t(1000)}) {
        SCOPED_TRACE(limit);
        auto peer = open({}, "p" + std::to_string(limit));
        pull(*moved, *peer, limit);
        expectSame(all(*peer), want);
    }
}

TEST_F(DocstoreFormat, StoreKilledWhileMovingItsFileOpensNextTime) {
    writeFirstForm();
    constexpr int kMore = 3000;
    {
        // A larger store of the first form: messages of three fields each.
        Db db(file);
        db.exec("BEGIN");
        sqlite3_stmt* field = nullptr;
        sqlite3_stmt* doc = nullptr;
        sqlite3_prepare_v2(db.db, "INSERT INTO fields VALUES('D', ?1, ?2, ?3, ?4, ?5, 1, ?6)", -1, &field, nullptr);
        sqlite3_prepare_v2(db.db, "INSERT INTO docs VALUES('D', ?1, ?2, 1)", -1, &doc, nullptr);
        std::int64_t seq = 100;
        for (int i = 0; i < kMore; ++i) {
            const std::string id = "k" + std::to_string(i), text = "\"message " + std::to_string(i) + "\"";
            const std::string names[] = {"", "createdOn", "text"};
            const std::string values[] = {"", std::to_string(i), text};
            for (int f = 0; f < 3; ++f) {
                sqlite3_bind_text(field, 1, id.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(field, 2, names[f].c_str(), -1, SQLITE_TRANSIENT);
                if (f) sqlite3_bind_text(field, 3, values[f].c_str(), -1, SQLITE_TRANSIENT);
                else sqlite3_bind_null(field, 3);
                sqlite3_bind_int64(field, 4, std::int64_t(111411200009000000) + i);
                sqlite3_bind_text(field, 5, kFirstFormatPeer, -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(field, 6, ++seq);
                EXPECT_EQ(sqlite3_step(field), SQLITE_DONE);
                sqlite3_reset(field);
                sqlite3_clear_bindings(field);
            }
            const std::string body = "{\"_id\":\"" + id + "\",\"createdOn\":" + std::to_string(i) + ",\"text\":" + text + "}";
            sqlite3_bind_text(doc, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(doc, 2, body.c_str(), -1, SQLITE_TRANSIENT);
            EXPECT_EQ(sqlite3_step(doc), SQLITE_DONE);
            sqlite3_reset(doc);
        }
        sqlite3_finalize(field);
        sqlite3_finalize(doc);
        db.exec("UPDATE meta SET value = '" + std::to_string(seq) + "' WHERE key = 'seq'");
        db.exec("COMMIT");
    }
    const std::vector<Change> before = Db(file).firstFormRegisters();
    ASSERT_EQ(before.size(), 28u + 3 * kMore);

    // Killed half-way through the move, with its rows written but not committed.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto e = Engine::open({file, {}, clock}, [](std::size_t moved) {
            if (moved == kMore / 2) ::raise(SIGKILL);
        });
        ::_exit(e.ok() ? 3 : 4); // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_TRUE(Db(file).hasTable("fields")); // still the first form

    auto e = open(file);
    ASSERT_TRUE(e);
    auto after = e->registers("D");
    auto c = e->registers("C");
    after.insert(after.begin(), c.begin(), c.end());
    std::sort(after.begin(), after.end(), [](const Change& a, const Change& b) {
        return std::tie(a.collection, a.id, a.field) < std::tie(b.collection, b.id, b.field);
    });
    expectSame(after, before);
    EXPECT_EQ(select(*e, "D").size(), std::size_t(kMore) + 3);
    EXPECT_FALSE(Db(file).hasTable("fields"));
}

// The packed form's file (rows keyed by collection and id) opens with every
// document, attachment, eviction and watermark it held, and its log as it
// answered it: the same registers at the same positions, so a peer's
// watermark of it stands.
TEST_F(DocstoreFormat, PackedFormFileOpensWithItsDocumentsAttachmentsAndLog) {
    {
        Db db(file);
        db.exec(kPackedFormatDump);
    }
    const std::vector<Document> bodiesC = Db(file).bodies("C"), bodiesD = Db(file).bodies("D");
    ASSERT_EQ(bodiesC.size(), 6u);
    ASSERT_EQ(bodiesD.size(), 3u);
    auto logged = wire::decode(kPackedFormatLog);
    ASSERT_TRUE(logged.ok());
    const wire::Batch want = std::get<wire::Batch>(*logged);

    auto e = open(file);
    ASSERT_TRUE(e);
    EXPECT_EQ(Db(file).userVersion(), 4);
    EXPECT_FALSE(Db(file).hasTable("docs_packed"));
    EXPECT_EQ(e->siteId(), kPackedFormatSite);
    EXPECT_EQ(select(*e, "C"), bodiesC);
    EXPECT_EQ(select(*e, "D"), bodiesD);
    auto log = e->changesSince({{"C", 0}, {"D", 0}}, 1000);
    ASSERT_TRUE(log.ok());
    EXPECT_EQ(log->upTo, want.upTo);
    ASSERT_EQ(log->changes.size(), want.changes.size());
    for (std::size_t i = 0; i < want.changes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log->changes[i].collection, want.changes[i].collection);
        EXPECT_EQ(log->changes[i].id, want.changes[i].id);
        EXPECT_EQ(log->changes[i].field, want.changes[i].field);
        EXPECT_EQ(log->changes[i].seq, want.changes[i].seq);
        EXPECT_TRUE(log->changes[i].sameRegister(want.changes[i]));
    }
    EXPECT_EQ(e->watermark(kPackedFormatPeer, "C"), 4);
    EXPECT_EQ(e->watermark(kPackedFormatPeer, "D"), 5);
    // The attachment's token is still found in its message, and its file's record kept.
    EXPECT_TRUE(e->referencesAttachment(std::string(64, 'a')));
    {
        Db db(file);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db.db, "SELECT size FROM blobs", -1, &st, nullptr);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int64(st, 0), 12);
        sqlite3_finalize(st);
    }
    // The evicted document's old copy is still refused; the deleted one stays deleted.
    ASSERT_TRUE(e->applyChanges({{"C", "evicted", "", std::nullopt, 111411200004000000, kPackedFormatPeer, 1, 1},
                                 {"C", "evicted", "f", std::string("1"), 111411200004000000, kPackedFormatPeer, 1, 2}})
                    .ok());
    EXPECT_TRUE(e->execute("SELECT * FROM C WHERE _id = :id", {{"id", Value("evicted")}})->empty());
    EXPECT_TRUE(e->execute("SELECT * FROM C WHERE _id = :id", {{"id", Value("deleted")}})->empty());

    // Written, reopened: no second move, and the log goes on above the old one.
    ASSERT_TRUE(e->execute("UPDATE D SET text = :t WHERE _id = :id", {{"t", Value("again")}, {"id", Value("m2")}}).ok());
    ASSERT_TRUE(e->execute("INSERT INTO D DOCUMENTS (:doc) ON ID CONFLICT DO MERGE",
                           {{"doc", Value(Document{{"_id", "m3"}, {"text", "third"}})}}).ok());
    auto expected = all(*e);
    e.reset();
    e = open(file);
    ASSERT_TRUE(e);
    expectSame(all(*e), expected);
    auto after = e->changesSince({{"C", want.upTo}, {"D", want.upTo}}, 1000);
    ASSERT_TRUE(after.ok());
    ASSERT_EQ(after->changes.size(), 6u); // m2 whole (its length and three fields), then m3's two
    EXPECT_EQ(after->changes.front().id, "m2");
    EXPECT_EQ(after->changes.back().id, "m3");
    EXPECT_EQ(e->execute("SELECT * FROM D WHERE _id = :id", {{"id", Value("m2")}})->front().at("text"), Value("again"));
}

TEST_F(DocstoreFormat, StoreKilledWhileMovingThePackedFormOpensNextTime) {
    constexpr int kMore = 3000;
    {
        Db db(file);
        db.exec(kPackedFormatDump);
        // More messages, each a copy of m2's row under its own id and position.
        db.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " + std::to_string(kMore) +
                ") INSERT INTO docs SELECT 'D', 'k' || i, replace(body, '\"m2\"', '\"k' || i || '\"'), cl, 1000 + 5 * i, "
                "regs FROM n, docs WHERE coll = 'D' AND id = 'm2'");
        db.exec("UPDATE meta SET value = '" + std::to_string(1000 + 5 * kMore) + "' WHERE key = 'seq'");
    }
    // What the move makes of the file when nothing stops it.
    const auto copy = dir / "copy.sqlite";
    std::filesystem::copy_file(file, copy);
    std::vector<Change> want;
    {
        auto e = open(copy);
        ASSERT_TRUE(e);
        want = all(*e);
    }
    ASSERT_EQ(want.size(), 29u + 4 * kMore);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto e = Engine::open({file, {}, clock}, [](std::size_t moved) {
            if (moved == kMore / 2) ::raise(SIGKILL);
        });
        ::_exit(e.ok() ? 3 : 4); // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(Db(file).userVersion(), 0); // still the packed form
    EXPECT_FALSE(Db(file).hasTable("docs_packed"));

    auto e = open(file);
    ASSERT_TRUE(e);
    expectSame(all(*e), want);
    auto log = e->changesSince({{"D", 0}}, 100000);
    ASSERT_TRUE(log.ok());
    EXPECT_EQ(log->upTo, 1000 + 5 * kMore);
    EXPECT_EQ(log->changes.back().id, "k" + std::to_string(kMore - 1));
    EXPECT_EQ(select(*e, "D").size(), std::size_t(kMore) + 3);
    EXPECT_EQ(Db(file).userVersion(), 4);
}

// The log-ordered form's file (rows whose registers name their writers by
// text, both as they were moved from the packed form and as written since)
// opens with every document, attachment, eviction and watermark it held and
// its log as it answered it; its rows then name their writers by number,
// and what is written after reads back the same through a reopening.
TEST_F(DocstoreFormat, LogOrderedFormFileOpensWithItsLogAndWritersByNumber) {
    Db(file).exec(kLogFormatDump);
    const std::vector<Document> bodiesC = Db(file).numberedBodies("C"), bodiesD = Db(file).numberedBodies("D");
    ASSERT_EQ(bodiesC.size(), 6u);
    ASSERT_EQ(bodiesD.size(), 5u);
    auto logged = wire::decode(kLogFormatLog);
    ASSERT_TRUE(logged.ok());
    const wire::Batch want = std::get<wire::Batch>(*logged);
    ASSERT_EQ(Db(file).userVersion(), 3);

    auto e = open(file);
    ASSERT_TRUE(e);
    EXPECT_EQ(Db(file).userVersion(), 4);
    EXPECT_FALSE(Db(file).hasTable("docs_named"));
    EXPECT_EQ(e->siteId(), kLogFormatSite);
    EXPECT_EQ(select(*e, "C"), bodiesC);
    EXPECT_EQ(select(*e, "D"), bodiesD);
    auto log = e->changesSince({{"C", 0}, {"D", 0}}, 1000);
    ASSERT_TRUE(log.ok());
    EXPECT_EQ(log->upTo, want.upTo);
    ASSERT_EQ(log->changes.size(), want.changes.size());
    for (std::size_t i = 0; i < want.changes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log->changes[i].collection, want.changes[i].collection);
        EXPECT_EQ(log->changes[i].id, want.changes[i].id);
        EXPECT_EQ(log->changes[i].field, want.changes[i].field);
        EXPECT_EQ(log->changes[i].seq, want.changes[i].seq);
        EXPECT_TRUE(log->changes[i].sameRegister(want.changes[i]));
    }
    EXPECT_EQ(e->watermark(kLogFormatPeer, "C"), 4);
    EXPECT_EQ(e->watermark(kLogFormatPeer, "D"), 5);
    EXPECT_TRUE(e->referencesAttachment(std::string(64, 'a')));
    // No row carries a writer's id any more: each is named once, in `sites`.
    {
        Db db(file);
        for (const char* site : {kLogFormatSite, kLogFormatPeer}) {
            SCOPED_TRACE(site);
            EXPECT_EQ(db.count("SELECT count(*) FROM docs WHERE instr(regs, CAST(?1 AS BLOB)) > 0", site), 0);
            EXPECT_EQ(db.count("SELECT count(*) FROM sites WHERE site = ?1", site), 1);
        }
        EXPECT_EQ(db.count("SELECT count(*) FROM sites"), 2);
        // Nor is there an index of the log: the table is in log order.
        EXPECT_EQ(db.count("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'docs'"), 1);
    }
    ASSERT_TRUE(e->applyChanges({{"C", "evicted", "", std::nullopt, 111411200004000000, kLogFormatPeer, 1, 1},
                                 {"C", "evicted", "f", std::string("1"), 111411200004000000, kLogFormatPeer, 1, 2}})
                    .ok());
    EXPECT_TRUE(e->execute("SELECT * FROM C WHERE _id = :id", {{"id", Value("evicted")}})->empty());
    EXPECT_TRUE(e->execute("SELECT * FROM C WHERE _id = :id", {{"id", Value("deleted")}})->empty());

    // Written here and by a writer not seen before, reopened: no second
    // move, and the log goes on above the old one.
    ASSERT_TRUE(e->execute("UPDATE D SET text = :t WHERE _id = :id", {{"t", Value("again")}, {"id", Value("m2")}}).ok());
    const std::string newcomer(64, 'c');
    ASSERT_TRUE(e->applyChanges({{"D", "m4", "", std::nullopt, 111411300000000000, newcomer, 1, 1},
                                 {"D", "m4", "text", std::string("\"fourth\""), 111411300000000000, newcomer, 1, 2}})
                    .ok());
    auto expected = all(*e);
    e.reset();
    e = open(file);
    ASSERT_TRUE(e);
    expectSame(all(*e), expected);
    auto after = e->changesSince({{"C", want.upTo}, {"D", want.upTo}}, 1000);
    ASSERT_TRUE(after.ok());
    ASSERT_EQ(after->changes.size(), 6u); // m2 whole (its length and three fields), then m4's two
    EXPECT_EQ(after->changes.front().id, "m2");
    EXPECT_EQ(after->changes.back().site, newcomer);
    EXPECT_EQ(e->execute("SELECT * FROM D WHERE _id = :id", {{"id", Value("m4")}})->front().at("text"), Value("fourth"));
    EXPECT_EQ(Db(file).count("SELECT count(*) FROM docs WHERE instr(regs, CAST(?1 AS BLOB)) > 0", newcomer), 0);
}

TEST_F(DocstoreFormat, StoreKilledWhileNumberingItsWritersOpensNextTime) {
    constexpr int kMore = 3000;
    {
        Db db(file);
        db.exec(kLogFormatDump);
        // More messages, each a copy of base0's row (five registers, its
        // values told by their place in the body) under an id of the same
        // length and a position of its own.
        db.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " + std::to_string(kMore) +
                ") INSERT INTO docs SELECT 1000 + 5 * i, coll, printf('k%04d', i), "
                "replace(body, '\"base0\"', printf('\"k%04d\"', i)), cl, regs FROM n, docs WHERE id = 'base0'");
        db.exec("UPDATE meta SET value = '" + std::to_string(1000 + 5 * kMore) + "' WHERE key = 'seq'");
    }
    const auto copy = dir / "copy.sqlite";
    std::filesystem::copy_file(file, copy);
    std::vector<Change> want;
    {
        auto e = open(copy);
        ASSERT_TRUE(e);
        want = all(*e);
    }
    ASSERT_EQ(want.size(), 36u + 5 * kMore);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto e = Engine::open({file, {}, clock}, [](std::size_t moved) {
            if (moved == kMore / 2) ::raise(SIGKILL);
        });
        ::_exit(e.ok() ? 3 : 4); // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(Db(file).userVersion(), 3); // still the log-ordered form
    EXPECT_FALSE(Db(file).hasTable("docs_named"));

    auto e = open(file);
    ASSERT_TRUE(e);
    expectSame(all(*e), want);
    auto log = e->changesSince({{"D", 0}}, 100000);
    ASSERT_TRUE(log.ok());
    EXPECT_EQ(log->upTo, 1000 + 5 * kMore);
    EXPECT_EQ(log->changes.back().id, "k" + std::to_string(kMore - 1));
    EXPECT_EQ(select(*e, "D").size(), std::size_t(kMore) + 5);
    EXPECT_EQ(Db(file).userVersion(), 4);
}

// A row tells each stamp by its step from the one before it: stamps far
// apart either way, at the ends of their range, come back as they were.
TEST_F(DocstoreFormat, StampsOfEveryRangeReadBackAsWritten) {
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    const std::vector<Change> changes{
        {"C", "x", "", std::nullopt, 5, "a", 1, 0},
        {"C", "x", "a", std::string("1"), top, "b", 1, 0},
        {"C", "x", "b", std::string("2"), 0, "a", 1, 0},
        {"C", "x", "c", std::string("3"), std::uint64_t(1) << 63, "c", 1, 0},
        {"C", "x", "d", std::string("4"), (std::uint64_t(1) << 63) - 1, "a", 1, 0},
        {"C", "x", "e", std::string("5"), top - 1, "b", 1, 0},
    };
    {
        auto e = open(file);
        ASSERT_TRUE(e->applyChanges(changes).ok());
    }
    auto e = open(file);
    const auto held = e->registers("C");
    ASSERT_EQ(held.size(), changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(changes[i].field);
        EXPECT_EQ(held[i].field, changes[i].field);
        EXPECT_TRUE(held[i].sameRegister(changes[i]));
    }
}

// A damaged row is an error for whoever reads or writes that document, not
// a crash and not a loss of the rest.
TEST_F(DocstoreFormat, DamagedRegistersAreAnErrorNotACrash) {
    {
        auto e = open(file);
        ASSERT_TRUE(e->execute("INSERT INTO C DOCUMENTS (:doc) ON ID CONFLICT DO MERGE",
                               {{"doc", Value(Document{{"_id", "x"}, {"f", "1"}})}}).ok());
        ASSERT_TRUE(e->execute("INSERT INTO C DOCUMENTS (:doc) ON ID CONFLICT DO MERGE",
                               {{"doc", Value(Document{{"_id", "y"}, {"f", "2"}})}}).ok());
    }
    for (const char* damage : {"substr(regs, 1, length(regs) - 3)", "x'01ff'", "x'02'", "x''",
                               "x'0101ffffffffffffffffff7f'",
                               "x'03010900'" /* a writer the file does not name */}) {
        SCOPED_TRACE(damage);
        Db(file).exec(std::string("UPDATE docs SET regs = ") + damage + " WHERE id = 'x'");
        auto e = open(file);
        ASSERT_TRUE(e);
        auto update = e->execute("UPDATE C SET f = :v WHERE _id = :id", {{"v", Value("3")}, {"id", Value("x")}});
        EXPECT_FALSE(update.ok());
        EXPECT_FALSE(e->changesSince({{"C", 0}}, 100).ok());
        auto other = e->execute("UPDATE C SET f = :v WHERE _id = :id", {{"v", Value("4")}, {"id", Value("y")}});
        EXPECT_TRUE(other.ok());
        EXPECT_EQ(e->execute("SELECT * FROM C WHERE _id = :id", {{"id", Value("y")}})->front().at("f"), Value("4"));
    }
}

// A row's registers find their values in its body: a body that no longer
// holds them is damage to that document alone, as damaged registers are.
TEST_F(DocstoreFormat, ABodyThatLostItsValuesIsAnErrorNotACrash) {
    for (const char* damage : {"'{}'", "NULL", "substr(body, 1, length(body) - 4)"}) {
        SCOPED_TRACE(damage);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        {
            auto e = open(file);
            for (const char* id : {"x", "y"})
                ASSERT_TRUE(e->execute("INSERT INTO C DOCUMENTS (:doc) ON ID CONFLICT DO MERGE",
                                       {{"doc", Value(Document{{"_id", id}, {"f", "a longer value"}})}}).ok());
        }
        Db(file).exec(std::string("UPDATE docs SET body = ") + damage + " WHERE id = 'x'");
        auto e = open(file);
        ASSERT_TRUE(e);
        // Written over, the document would lose the registers it still has.
        EXPECT_FALSE(e->execute("INSERT INTO C DOCUMENTS (:doc) ON ID CONFLICT DO MERGE",
                                {{"doc", Value(Document{{"_id", "x"}, {"g", "3"}})}}).ok());
        EXPECT_FALSE(e->changesSince({{"C", 0}}, 100).ok());
        EXPECT_TRUE(e->execute("UPDATE C SET f = :v WHERE _id = :id", {{"v", Value("4")}, {"id", Value("y")}}).ok());
        EXPECT_EQ(e->execute("SELECT * FROM C WHERE _id = :id", {{"id", Value("y")}})->front().at("f"), Value("4"));
    }
}

} // namespace
} // namespace docstore

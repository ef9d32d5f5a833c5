#include <gtest/gtest.h>
#include <cmath>
#include <unistd.h>

#include "base/Clock.h"
#include "docstore/Engine.h"
#include "docstore/Errors.h"
#include "docstore/Statement.h"
#include "FileReader.h"

namespace docstore {
namespace {

// Two stores in memory with clocks of their own, and a way to pass one's
// whole change log to the other.
class DocstoreEngine : public ::testing::Test {
protected:
    std::unique_ptr<Engine> open(const std::string& site) {
        auto e = Engine::open({{}, site, clock});
        EXPECT_TRUE(e.ok());
        return std::move(*e);
    }
    static void pass(Engine& from, Engine& to) {
        auto batch = from.changesSince({{"C", 0}}, 100000);
        ASSERT_TRUE(batch.ok());
        ASSERT_TRUE(to.applyChanges(batch->changes).ok());
    }
    static std::vector<Document> run(Engine& e, const std::string& text, const Document& args = {}) {
        auto r = e.execute(text, args);
        EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().failureReason());
        return r.ok() ? *r : std::vector<Document>{};
    }
    static void insert(Engine& e, Document doc) {
        run(e, "INSERT INTO C DOCUMENTS (:doc) ON ID CONFLICT DO MERGE", {{"doc", Value(std::move(doc))}});
    }
    static std::optional<Document> get(Engine& e, const std::string& id) {
        auto docs = run(e, "SELECT * FROM C WHERE _id = :id", {{"id", Value(id)}});
        if (docs.empty()) return std::nullopt;
        return docs.front();
    }

    std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
};

TEST_F(DocstoreEngine, MergeKeepsOmittedFieldsAndNullRemoves) {
    auto a = open("a");
    insert(*a, {{"_id", "x"}, {"name", "one"}, {"state", "2"}, {"note", "n"}});
    insert(*a, {{"_id", "x"}, {"state", "3"}, {"note", nullptr}});
    auto doc = get(*a, "x");
    ASSERT_TRUE(doc);
    EXPECT_EQ(*doc, (Document{{"_id", "x"}, {"name", "one"}, {"state", "3"}}));

    // No _id: the store assigns one and answers it.
    auto made = run(*a, "INSERT INTO C DOCUMENTS (:doc) ON ID CONFLICT DO MERGE", {{"doc", Value(Document{{"k", 1}})}});
    ASSERT_EQ(made.size(), 1u);
    ASSERT_TRUE(made[0]["_id"].asString());
    EXPECT_EQ(get(*a, *made[0]["_id"].asString())->at("k"), Value(1));
}

TEST_F(DocstoreEngine, StatementsWithBoundArguments) {
    auto a = open("a");
    insert(*a, {{"_id", "b1"}, {"state", "7"}, {"stateChangedDate", "2026-01-01"}, {"createdOn", "3"},
                {"briefingServerPath", "/p/1"}});
    insert(*a, {{"_id", "b2"}, {"state", "7"}, {"stateChangedDate", "2026-06-01"}, {"createdOn", "1"},
                {"briefingServerPath", "/p/1"}});
    insert(*a, {{"_id", "b3"}, {"state", "2"}, {"stateChangedDate", "2025-01-01"}, {"createdOn", "2"}});

    auto old = run(*a, "SELECT _id FROM C WHERE state = :archived AND stateChangedDate < :cutoff",
                   {{"archived", "7"}, {"cutoff", "2026-03-01"}});
    EXPECT_EQ(old, (std::vector<Document>{{{"_id", "b1"}}}));

    auto ordered = run(*a, "SELECT * FROM C ORDER BY createdOn ASC");
    ASSERT_EQ(ordered.size(), 3u);
    EXPECT_EQ(ordered[0]["_id"], Value("b2"));
    EXPECT_EQ(ordered[2]["_id"], Value("b1"));

    // Argument names differ from field names; a quote in a value is only a value.
    run(*a, "UPDATE C SET state = :s, comment = :c WHERE _id = :id",
        {{"s", "5"}, {"c", "x' OR '1'='1"}, {"id", "b3"}});
    EXPECT_EQ(get(*a, "b3")->at("comment"), Value("x' OR '1'='1"));
    EXPECT_EQ(get(*a, "b1")->count("comment"), 0u);

    auto moved = run(*a, "UPDATE C SET briefingServerPath = :newPath WHERE briefingServerPath = :oldPath",
                     {{"newPath", "/p/2"}, {"oldPath", "/p/1"}});
    EXPECT_EQ(moved.size(), 2u);
    EXPECT_EQ(get(*a, "b2")->at("briefingServerPath"), Value("/p/2"));

    run(*a, "DELETE FROM C WHERE briefingServerPath = :serverPath", {{"serverPath", "/p/2"}});
    EXPECT_EQ(run(*a, "SELECT * FROM C").size(), 1u);

    auto missing = a->execute("SELECT * FROM C WHERE _id = :id", {});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), long(ErrorCode::BadArgument));
    EXPECT_TRUE(a->execute("ALTER SYSTEM SET STRICT_MODE = false", {}).ok());
}

TEST_F(DocstoreEngine, EvictInListDropsOnlyTheNamed) {
    auto a = open("a");
    Document args;
    std::string text = "EVICT FROM C WHERE _id IN (";
    for (int i = 0; i < 200; ++i) {
        insert(*a, {{"_id", "d" + std::to_string(i)}});
        text += (i ? ", :id" : ":id") + std::to_string(i);
        args["id" + std::to_string(i)] = Value("d" + std::to_string(i * 2));
    }
    text += ")";
    run(*a, text, args);
    EXPECT_EQ(run(*a, "SELECT * FROM C").size(), 100u);
    EXPECT_FALSE(get(*a, "d0"));
    EXPECT_TRUE(get(*a, "d1"));
    run(*a, "EVICT FROM C");
    EXPECT_TRUE(run(*a, "SELECT * FROM C").empty());
    EXPECT_TRUE(a->registers("C").empty());
}

TEST_F(DocstoreEngine, ConcurrentInsertsOfOneIdMergePerField) {
    auto a = open("a"), b = open("b");
    insert(*a, {{"_id", "t"}, {"sender", "A"}, {"status", "sent"}});
    clock->advance(std::chrono::seconds(1));
    insert(*b, {{"_id", "t"}, {"receiver", "B"}, {"status", "received"}});
    pass(*a, *b);
    pass(*b, *a);
    Document expected{{"_id", "t"}, {"sender", "A"}, {"receiver", "B"}, {"status", "received"}};
    EXPECT_EQ(get(*a, "t"), expected);
    EXPECT_EQ(get(*b, "t"), expected);
    EXPECT_EQ(a->registers("C").size(), b->registers("C").size());
}

TEST_F(DocstoreEngine, EqualStampsBreakBySiteEverywhere) {
    auto a = open("a"), b = open("b");
    insert(*a, {{"_id", "t"}, {"f", "from a"}});
    insert(*b, {{"_id", "t"}, {"f", "from b"}}); // same manual time, same counter
    pass(*a, *b);
    pass(*b, *a);
    EXPECT_EQ(get(*a, "t")->at("f"), Value("from b"));
    EXPECT_EQ(get(*b, "t")->at("f"), Value("from b"));
}

TEST_F(DocstoreEngine, DeleteSpreadsAsTombstoneAndWinsOverConcurrentUpdate) {
    auto a = open("a"), b = open("b");
    insert(*a, {{"_id", "x"}, {"f", 1}});
    pass(*a, *b);
    run(*a, "DELETE FROM C WHERE _id = :id", {{"id", "x"}});
    clock->advance(std::chrono::seconds(5));
    run(*b, "UPDATE C SET f = :v WHERE _id = :id", {{"v", 2}, {"id", "x"}}); // later, but of the old life
    pass(*a, *b);
    pass(*b, *a);
    EXPECT_FALSE(get(*a, "x"));
    EXPECT_FALSE(get(*b, "x"));
    auto regs = b->registers("C");
    ASSERT_EQ(regs.size(), 1u); // the tombstone
    EXPECT_EQ(regs[0].cl, 2);

    // A new send re-inserts the deleted id, and that spreads too.
    insert(*b, {{"_id", "x"}, {"g", "again"}});
    pass(*b, *a);
    EXPECT_EQ(get(*a, "x"), (Document{{"_id", "x"}, {"g", "again"}}));
}

TEST_F(DocstoreEngine, EvictIsLocalAndRefusesOlderCopies) {
    auto a = open("a"), b = open("b");
    insert(*a, {{"_id", "x"}, {"f", 1}, {"g", 1}});
    pass(*a, *b);
    run(*b, "EVICT FROM C WHERE _id = :id", {{"id", "x"}});
    EXPECT_FALSE(get(*b, "x"));
    // Nothing of the eviction travels.
    pass(*b, *a);
    EXPECT_TRUE(get(*a, "x"));
    // A's old copy coming again is refused; a newer write is taken.
    pass(*a, *b);
    EXPECT_FALSE(get(*b, "x"));
    clock->advance(std::chrono::seconds(1));
    run(*a, "UPDATE C SET f = :v WHERE _id = :id", {{"v", 2}, {"id", "x"}});
    pass(*a, *b);
    EXPECT_EQ(get(*b, "x"), (Document{{"_id", "x"}, {"f", 2}}));
}

TEST_F(DocstoreEngine, PeerChangesWithBadNamesOrValuesAreSkipped) {
    auto a = open("a");
    std::vector<Change> changes = {
        {"C", "ok", "", std::nullopt, 1 << 16, "p", 1, 1},
        {"C", "ok", "f", std::string("\"v\""), 1 << 16, "p", 1, 2},
        {"bad name", "x", "", std::nullopt, 1, "p", 1, 3},
        {"C", "ok", "g", std::string("{not json"), 1 << 16, "p", 1, 4},
        {"C", "ok", "_id", std::string("\"other\""), 1 << 16, "p", 1, 5},
        {"C", "ok", "h", std::string("1"), 1 << 16, "p", 2, 6}, // a field of a deleted life
        {"C", "", "", std::nullopt, 1, "p", 1, 7},
    };
    auto taken = a->applyChanges(changes);
    ASSERT_TRUE(taken.ok());
    EXPECT_EQ(*taken, 2u);
    EXPECT_EQ(get(*a, "ok"), (Document{{"_id", "ok"}, {"f", "v"}}));
}

TEST_F(DocstoreEngine, DeepestAllowedFieldsReadBackAndDeeperOnesAreRefused) {
    auto a = open("a"), b = open("b");
    auto nested = [](int depth) {
        Value v("leaf");
        for (int i = 0; i < depth; ++i) v = Value(Value::Array{v});
        return v;
    };
    int deepest = 0;
    for (int depth = 1; depth <= 40; ++depth) {
        auto r = a->execute("INSERT INTO C DOCUMENTS (:doc) ON ID CONFLICT DO MERGE",
                            {{"doc", Value(Document{{"_id", "x"}, {"f", nested(depth)}})}});
        if (!r) break;
        deepest = depth;
        // Whatever is taken reads back, here and at a peer.
        auto here = get(*a, "x");
        ASSERT_TRUE(here) << depth;
        ASSERT_EQ(here->at("f"), nested(depth)) << depth;
        pass(*a, *b);
        auto there = get(*b, "x");
        ASSERT_TRUE(there) << depth;
        ASSERT_EQ(there->at("f"), nested(depth)) << depth;
    }
    EXPECT_GE(deepest, 30);
    EXPECT_LT(deepest, 40);
}

TEST_F(DocstoreEngine, FarAheadClockIsNotFollowedPastADay) {
    auto a = open("a");
    std::uint64_t yearAhead = std::uint64_t(clock->now().timeIntervalSince1970() * 1000 + 365.0 * 86400000) << 16;
    ASSERT_TRUE(a->applyChanges({{"C", "x", "", std::nullopt, yearAhead, "p", 1, 1}}).ok());
    EXPECT_EQ(a->clampedStamps(), 1u);
    double aheadDays = (double(a->clockStamp() >> 16) - clock->now().timeIntervalSince1970() * 1000) / 86400000;
    EXPECT_LE(aheadDays, 1.001);
}

TEST_F(DocstoreEngine, BatchesResumeFromTheirWatermark) {
    auto a = open("a"), b = open("b");
    for (int i = 0; i < 25; ++i) insert(*a, {{"_id", "d" + std::to_string(i)}, {"f", i}});
    std::int64_t w = 0;
    int batches = 0;
    for (;;) {
        auto batch = a->changesSince({{"C", w}}, 10);
        ASSERT_TRUE(batch.ok());
        if (batch->changes.empty()) break;
        ASSERT_LE(batch->changes.size(), 10u);
        ASSERT_TRUE(b->applyChanges(batch->changes).ok());
        w = batch->upTo;
        ++batches;
    }
    EXPECT_EQ(batches, 5); // 50 registers, 10 at a time
    EXPECT_EQ(run(*b, "SELECT * FROM C").size(), 25u);
}

// Pulls beside a larger collection that they do not ask for, or ask for from
// near its end: in batches of any size, every register above the asked
// watermarks comes once and in log order, and nothing else, whether the
// larger collection's rows lie before, between or after the asked ones'.
TEST_F(DocstoreEngine, PullsBesideALargerCollectionGetTheirRegistersInLogOrder) {
    auto a = open("a");
    auto put = [&](const std::string& coll, const std::string& id, int v) {
        run(*a, "INSERT INTO " + coll + " DOCUMENTS (:doc) ON ID CONFLICT DO MERGE",
            {{"doc", Value(Document{{"_id", id}, {"f", v}})}});
    };
    int large = 0;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 5000; ++i) put("L", "l" + std::to_string(large++), i);
        for (int i = 0; i < 7; ++i) put("S", "s" + std::to_string(round) + "-" + std::to_string(i), i);
        put("T", "t" + std::to_string(round), round);
    }
    put("S", "s0-0", 99); // written again: its row moves to the log's end
    for (int i = 0; i < 100; ++i) put("L", "l" + std::to_string(large++), i);
    const std::int64_t top = a->changesSince({{"S", 0}}, 100000)->upTo;

    const std::vector<std::map<std::string, std::int64_t>> asks{
        {{"S", 0}}, {{"S", 0}, {"T", 0}}, {{"S", 0}, {"L", top - 21}}, {{"S", 20}, {"T", 0}, {"Never", 0}}};
    for (const auto& ask : asks) {
        std::vector<Change> want;
        for (const auto& [coll, mark] : ask)
            for (Change& c : a->registers(coll))
                if (c.seq > mark) want.push_back(std::move(c));
        std::sort(want.begin(), want.end(), [](const Change& x, const Change& y) { return x.seq < y.seq; });
        ASSERT_FALSE(want.empty());
        for (std::size_t limit : {std::size_t(1), std::size_t(7), std::size_t(1000), std::size_t(100000)}) {
            SCOPED_TRACE(std::to_string(ask.size()) + " collections, batches of " + std::to_string(limit));
            auto marks = ask;
            std::vector<Change> got;
            for (int calls = 0;; ++calls) {
                ASSERT_LT(calls, 1000);
                auto batch = a->changesSince(marks, limit);
                ASSERT_TRUE(batch.ok());
                ASSERT_LE(batch->changes.size(), limit);
                got.insert(got.end(), batch->changes.begin(), batch->changes.end());
                for (auto& [coll, w] : marks) w = std::max(w, batch->upTo);
                if (batch->changes.size() < limit) {
                    EXPECT_EQ(batch->upTo, top);
                    break;
                }
            }
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(got[i].collection, want[i].collection);
                EXPECT_EQ(got[i].id, want[i].id);
                EXPECT_EQ(got[i].seq, want[i].seq);
                EXPECT_TRUE(got[i].sameRegister(want[i]));
            }
        }
    }
}

TEST_F(DocstoreEngine, ReopensWithItsSiteAndDocuments) {
    auto dir = std::filesystem::temp_directory_path() / ("docstore-engine-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::string site;
    {
        auto e = Engine::open({dir / "store.sqlite", {}, clock});
        ASSERT_TRUE(e.ok());
        site = (*e)->siteId();
        insert(**e, {{"_id", "x"}, {"f", 1}});
    }
    auto e = Engine::open({dir / "store.sqlite", {}, clock});
    ASSERT_TRUE(e.ok());
    EXPECT_EQ((*e)->siteId(), site);
    EXPECT_TRUE(get(**e, "x"));
    std::filesystem::remove_all(dir);
}

// An upsert of a new id writes its row without reading it first, which only
// holds while nothing was evicted from the collection: the evictions are
// known again after a reopen, and an evicted id written again comes back
// above its eviction, while the old copy a peer still holds stays refused.
TEST_F(DocstoreEngine, EvictionsAreKnownAfterAReopenAndOldCopiesStayRefused) {
    auto dir = std::filesystem::temp_directory_path() / ("docstore-engine-evicted-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    auto peer = open("b");
    insert(*peer, {{"_id", "x"}, {"f", 1}});
    {
        auto e = Engine::open({dir / "store.sqlite", "a", clock});
        ASSERT_TRUE(e.ok());
        pass(*peer, **e);
        run(**e, "EVICT FROM C WHERE _id = :id", {{"id", "x"}});
    }
    auto e = Engine::open({dir / "store.sqlite", "a", clock});
    ASSERT_TRUE(e.ok());
    pass(*peer, **e);
    EXPECT_FALSE(get(**e, "x"));
    clock->advance(std::chrono::seconds(1));
    insert(**e, {{"_id", "x"}, {"g", 2}});
    insert(**e, {{"_id", "y"}, {"g", 3}});
    EXPECT_EQ(get(**e, "x"), (Document{{"_id", "x"}, {"g", 2}}));
    EXPECT_EQ(get(**e, "y"), (Document{{"_id", "y"}, {"g", 3}}));
    pass(*peer, **e);
    EXPECT_EQ(get(**e, "x"), (Document{{"_id", "x"}, {"g", 2}}));
    // The write after the eviction reaches the peer.
    pass(**e, *peer);
    auto there = get(*peer, "x");
    ASSERT_TRUE(there);
    EXPECT_EQ(there->at("g"), Value(2));
    (*e).reset();
    std::filesystem::remove_all(dir);
}

// What an observer is handed after a commit: the rows written, with the
// bodies they were written with, which read as the rows read back do; a
// step rolled back leaves the ids only, read again from the file.
TEST_F(DocstoreEngine, ChangedDocumentsReadAsTheirRowsReadBack) {
    auto e = open("a");
    insert(*e, {{"_id", "before"}, {"n", 1}}); // nobody tracking yet
    e->trackChangedDocuments(true);
    insert(*e, {{"_id", "x"}, {"n", 1}, {"t", "é \"quoted\""}, {"gone", nullptr}});
    insert(*e, {{"_id", "y"}, {"n", 2}});
    insert(*e, {{"_id", "x"}, {"m", 3.5}}); // merged into the row
    run(*e, "DELETE FROM C WHERE _id = :id", {{"id", "y"}});
    insert(*e, {{"_id", "z"}, {"n", 5}, {"list", Value(Value::Array{1, "a"})}});
    auto changes = e->takeChangedDocuments();
    ASSERT_EQ(changes.size(), 1u);
    Engine::ChangedRows rows = changes.at("C");
    EXPECT_EQ(rows.ids, (std::set<std::string>{"x", "y", "z"}));
    ASSERT_TRUE(rows.bodiesKnown);
    auto select = parseStatement("SELECT * FROM C WHERE n < :max");
    ASSERT_TRUE(select.ok());
    const Document args{{"max", 9}};
    auto fromBodies = e->selectChanged(*select, args, rows);
    rows.bodiesKnown = false;
    rows.bodies.clear();
    auto fromFile = e->selectChanged(*select, args, rows);
    ASSERT_TRUE(fromBodies.ok() && fromFile.ok());
    EXPECT_EQ(*fromBodies, *fromFile);
    EXPECT_EQ(*fromFile, (std::vector<Document>{*get(*e, "x"), *get(*e, "z")}));
    EXPECT_TRUE(e->takeChangedDocuments().empty());

    // A batch whose statement fails after a row of it was written.
    ASSERT_TRUE(e->executeInBatch("UPDATE C SET n = :v WHERE _id = :id", {{"v", 7}, {"id", "x"}}, nullptr).ok());
    EXPECT_FALSE(e->executeInBatch("UPDATE C SET n = :v WHERE _id = :id", {{"id", "x"}}, nullptr).ok());
    ASSERT_TRUE(e->commitBatch().ok());
    changes = e->takeChangedDocuments();
    ASSERT_EQ(changes.at("C").ids, (std::set<std::string>{"x"}));
    auto after = e->selectChanged(*select, args, changes.at("C"));
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(*after, (std::vector<Document>{*get(*e, "x")}));
}

// A document written whole by one insert is stored as its values; the same
// document read back from its registers (here, rebuilt by a peer from the
// change log, and here again after an update merges into it) is the same.
TEST_F(DocstoreEngine, WholeWritesReadBackAsTheirRegisters) {
    const std::vector<Document> docs = {
        {{"_id", "plain"}, {"text", "a \"quoted\" line\n"}, {"n", 3}, {"ok", true}},
        {{"_id", "odd"}, {"gone", nullptr}, {"nan", std::nan("")}, {"d", 0.5}, {"u", "\xc3\xa9t\xc3\xa9"},
         {"nested", Value(Document{{"k", Value::Array{1, "two"}}})}},
        {{"_id", "empty"}},
        {{"_id", "deleted"}, {"first", "1"}},
        {{"_id", "evicted"}, {"first", "1"}},
    };
    auto a = open("a");
    auto b = open("b");
    for (const Document& d : docs) insert(*a, d);
    // Deleted, then written again; evicted, then written again.
    run(*a, "DELETE FROM C WHERE _id = :id", {{"id", "deleted"}});
    insert(*a, {{"_id", "deleted"}, {"again", "yes"}});
    run(*a, "EVICT FROM C WHERE _id = :id", {{"id", "evicted"}});
    insert(*a, {{"_id", "evicted"}, {"back", 1}});
    pass(*a, *b);
    for (const char* id : {"plain", "odd", "empty", "deleted", "evicted"}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(get(*a, id));
        EXPECT_EQ(get(*a, id), get(*b, id));
    }
    EXPECT_EQ(*get(*a, "odd"), (Document{{"_id", "odd"}, {"d", 0.5}, {"u", "\xc3\xa9t\xc3\xa9"},
                                          {"nested", Value(Document{{"k", Value::Array{1, "two"}}})}}));
    EXPECT_EQ(*get(*a, "deleted"), (Document{{"_id", "deleted"}, {"again", "yes"}}));
    EXPECT_EQ(*get(*a, "evicted"), (Document{{"_id", "evicted"}, {"back", 1}}));
    insert(*a, {{"_id", "empty"}, {"later", "x"}});
    EXPECT_EQ(*get(*a, "empty"), (Document{{"_id", "empty"}, {"later", "x"}}));
}

// New documents of different widths one after another, with a refused one
// (its second field too deep) between them: each reads back as written,
// here and at a peer, with nothing of the one before it.
TEST_F(DocstoreEngine, NewDocumentsOfEveryWidthReadBackAfterARefusedOne) {
    Value deep("leaf");
    for (int i = 0; i < 64; ++i) deep = Value(Value::Array{deep});
    auto a = open("a"), b = open("b");
    const std::string text = "INSERT INTO C DOCUMENTS (:doc) ON ID CONFLICT DO MERGE";
    const std::vector<Document> docs = {
        {{"_id", "wide"}, {"a", "1"}, {"b", 2}, {"c", true}, {"d", "four"}, {"e", 5.5}},
        {{"_id", "narrow"}, {"z", "only"}},
        {{"_id", "none"}},
        {{"_id", "nulls"}, {"a", nullptr}, {"b", "kept"}},
    };
    for (const Document& d : docs) {
        SCOPED_TRACE(d.at("_id").toJson());
        auto refused = a->executeInBatch(text, {{"doc", Value(Document{{"_id", "bad"}, {"a", "x"}, {"b", deep}, {"c", 3}})}},
                                         nullptr);
        EXPECT_FALSE(refused.ok());
        std::set<std::string> touched;
        ASSERT_TRUE(a->executeInBatch(text, {{"doc", Value(d)}}, &touched).ok());
        EXPECT_EQ(touched, std::set<std::string>{"C"});
    }
    ASSERT_TRUE(a->commitBatch().ok());
    pass(*a, *b);
    EXPECT_FALSE(get(*a, "bad"));
    for (const Document& d : docs) {
        Document expected = d;
        std::erase_if(expected, [](const auto& field) { return field.second.isNull(); });
        const std::string id = *d.at("_id").asString();
        SCOPED_TRACE(id);
        EXPECT_EQ(get(*a, id), expected);
        EXPECT_EQ(get(*b, id), expected);
    }
}

// A group commit: later statements read the earlier ones, a failing one
// leaves nothing while the others stay, nothing reaches the file (or a peer)
// before the commit, a failed commit keeps nothing, and a close commits.
TEST_F(DocstoreEngine, BatchedWritesCommitTogetherAndAFailingOneLeavesNothing) {
    auto dir = std::filesystem::temp_directory_path() / ("docstore-batch-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    const std::string upsert = "INSERT INTO C DOCUMENTS (:doc) ON ID CONFLICT DO MERGE";
    {
        auto e = Engine::open({dir / "store.sqlite", {}, clock});
        ASSERT_TRUE(e.ok());
        Engine& engine = **e;
        std::set<std::string> touched;
        ASSERT_TRUE(engine.executeInBatch(upsert, {{"doc", Value(Document{{"_id", "a"}, {"n", 1}})}}, &touched).ok());
        EXPECT_TRUE(engine.batchOpen());
        // Refused half-way through its fields: none of them stays.
        Value deep = Value(Document{});
        for (int i = 0; i < 40; ++i) deep = Value(Document{{"x", deep}});
        auto bad = engine.executeInBatch(upsert, {{"doc", Value(Document{{"_id", "b"}, {"a", 1}, {"z", deep}})}}, &touched);
        EXPECT_FALSE(bad.ok());
        ASSERT_TRUE(engine.executeInBatch("UPDATE C SET n = :n WHERE _id = :id", {{"n", 2}, {"id", "a"}}, &touched).ok());
        EXPECT_EQ(engine.batchSize(), 3u);
        EXPECT_EQ(touched, std::set<std::string>{"C"});
        // Read back inside the batch...
        ASSERT_TRUE(get(engine, "a"));
        EXPECT_EQ(get(engine, "a")->at("n"), Value(2));
        EXPECT_FALSE(get(engine, "b"));
        EXPECT_FALSE(fileHolds(dir / "store.sqlite", "C", "a")); // ...but not from the file yet
        ASSERT_TRUE(engine.commitBatch().ok());
        EXPECT_FALSE(engine.batchOpen());
        EXPECT_TRUE(fileHolds(dir / "store.sqlite", "C", "a"));
        // The change log holds the batch's registers and nothing of the refused write.
        for (const Change& c : engine.registers("C")) EXPECT_EQ(c.id, "a");

        // Left open at the close: kept.
        ASSERT_TRUE(engine.executeInBatch(upsert, {{"doc", Value(Document{{"_id", "c"}, {"n", 3}})}}, &touched).ok());
    }
    auto e = Engine::open({dir / "store.sqlite", {}, clock});
    ASSERT_TRUE(e.ok());
    EXPECT_TRUE(get(**e, "c"));
    // The log position went on from where it was: a peer's watermark stays right.
    auto changes = (*e)->changesSince({{"C", 0}}, 1000);
    ASSERT_TRUE(changes.ok());
    std::set<std::int64_t> seqs;
    for (const Change& c : changes->changes) EXPECT_TRUE(seqs.insert(c.seq).second) << "seq " << c.seq << " twice";
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace docstore

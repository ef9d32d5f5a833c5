// The object store against the same work done with plain SQLite prepared
// statements, in one run: a 100,000-object insert in one save, fetches of
// 1,000 objects by an indexed attribute, by a range of it and by a list of
// 1,000 of its values (IN) (200 on an open store, warm; and the first fetch
// after opening the file, cold, many times over), and a count through a
// to-one key path. The items share their table with notes, as the library's
// documents share theirs with the other items, so that the store filters
// the rows by entity as it does there; the plain side filters them by their
// kind column as well, after the index of its key found them. The plain side is given what the store has: the
// same page cache (SQLite's own, raised to the store's size for a large save
// as the store raises it), statements prepared once and kept, and a
// connection opened as the store opens its own, without SQLite's lock on
// every call (the store serialises the use of its connection itself). The sides
// take turns, pair by pair, and the medians of at least five pairs are
// printed with the store/plain ratio of each and its aim. The store's
// fetches are read-only ones (rows of values, no objects), as the lists
// that only show what they fetched make them; the same fetch by a range
// into managed objects is timed too ("as objects").
//
//   bench_store [objects, default 100000] [pairs, default 5]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "store/ManagedObjectContext.h"
#include "store/ManagedObjectModel.h"
#include "store/PersistentStoreCoordinator.h"
#include "store/ReadOnlyRows.h"

#include "SideBySide.h"

namespace {

// Objects and pairs may be given on the command line (smaller runs for profiling).
int kObjects = 100000;
constexpr int kGroups = 10;
int kRounds = bench::kMinimumPairs;
constexpr int kWarmFetches = 200;
constexpr int kColdFetches = 20;
constexpr int kCounts = 20;
// Rows of the other entity in the items' table.
constexpr int kNotes = 1000;
// The keys of a fetch by list: every third key from the start.
constexpr int kListKeys = 1000, kListStride = 3;
// What the store gives a save of this many rows (StoreSave.cpp): the plain
// side's insert gets the same page cache.
constexpr int kLargeSaveCacheKiB = 8 * 1024;

constexpr double kInsertAim = 1.20, kFetchAim = 1.30, kCountAim = 1.30;

std::shared_ptr<store::ManagedObjectModel> benchModel() {
    using store::AttributeType;
    auto m = std::make_shared<store::ManagedObjectModel>("1");
    m->addEntity(store::EntityDescription("Group").attribute("title", AttributeType::String)
                     .toMany("items", "Item", "group"));
    m->addEntity(store::EntityDescription("Entry").abstract().attribute("key", AttributeType::Int64).indexed("key"));
    m->addEntity(store::EntityDescription("Note", "Entry").attribute("text", AttributeType::String));
    m->addEntity(store::EntityDescription("Item", "Entry")
                     .attribute("name", AttributeType::String)
                     .attribute("size", AttributeType::Int64)
                     .toOne("group", "Group", "items"));
    (void)m->finish();
    return m;
}

void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

struct Plain {
    sqlite3* db = nullptr;
    sqlite3_stmt* fetchStatement = nullptr;
    sqlite3_stmt* listStatement = nullptr;
    sqlite3_stmt* countStatement = nullptr;
    Plain(const std::string& path, bool create) {
        check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                              nullptr),
              db);
        check(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), db);
        check(sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr), db);
        if (!create) return;
        for (const char* sql :
             {"CREATE TABLE grp (id INTEGER PRIMARY KEY, title TEXT)",
              "CREATE TABLE item (id INTEGER PRIMARY KEY, kind INTEGER NOT NULL, key INTEGER, name TEXT, size INTEGER, "
              "grp INTEGER, text TEXT)",
              "CREATE INDEX item_kind ON item (kind)", "CREATE INDEX item_key ON item (key)",
              "CREATE INDEX item_grp ON item (grp)"})
            check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db);
    }
    ~Plain() {
        sqlite3_finalize(fetchStatement);
        sqlite3_finalize(listStatement);
        sqlite3_finalize(countStatement);
        sqlite3_close(db);
    }

    void insert() {
        check(sqlite3_exec(db, ("PRAGMA cache_size=-" + std::to_string(kLargeSaveCacheKiB)).c_str(), nullptr, nullptr,
                           nullptr),
              db);
        check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
        sqlite3_stmt* g = nullptr;
        check(sqlite3_prepare_v2(db, "INSERT INTO grp (id, title) VALUES (?, ?)", -1, &g, nullptr), db);
        for (int i = 1; i <= kGroups; ++i) {
            std::string t = "group" + std::to_string(i);
            sqlite3_bind_int(g, 1, i);
            sqlite3_bind_text(g, 2, t.c_str(), -1, SQLITE_TRANSIENT);
            check(sqlite3_step(g), db);
            sqlite3_reset(g);
        }
        sqlite3_finalize(g);
        sqlite3_stmt* st = nullptr;
        check(sqlite3_prepare_v2(db, "INSERT INTO item (kind, key, name, size, grp) VALUES (2, ?, ?, ?, ?)", -1, &st,
                                 nullptr),
              db);
        for (int i = 0; i < kObjects; ++i) {
            std::string name = "item" + std::to_string(i);
            sqlite3_bind_int64(st, 1, i);
            sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(st, 3, i * 7);
            sqlite3_bind_int64(st, 4, 1 + i % kGroups);
            check(sqlite3_step(st), db);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        check(sqlite3_prepare_v2(db, "INSERT INTO item (kind, key, text) VALUES (1, ?, ?)", -1, &st, nullptr), db);
        for (int i = 0; i < kNotes; ++i) {
            std::string text = "note" + std::to_string(i);
            sqlite3_bind_int64(st, 1, i);
            sqlite3_bind_text(st, 2, text.c_str(), -1, SQLITE_TRANSIENT);
            check(sqlite3_step(st), db);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        // SQLite's default again, as the store leaves it after its save.
        check(sqlite3_exec(db, "PRAGMA cache_size=-2000", nullptr, nullptr, nullptr), db);
    }

    // The rows of items only, as the store's are: the notes share the keys.
    std::size_t fetch(int from) {
        if (!fetchStatement)
            check(sqlite3_prepare_v2(db,
                                     "SELECT id, key, name, size, grp FROM item WHERE key >= ? AND key < ? AND "
                                     "+kind = 2",
                                     -1, &fetchStatement, nullptr),
                  db);
        sqlite3_bind_int64(fetchStatement, 1, from);
        sqlite3_bind_int64(fetchStatement, 2, from + 1000);
        return rowsOf(fetchStatement);
    }

    std::size_t fetchList(int from) {
        if (!listStatement) {
            std::string sql = "SELECT id, key, name, size, grp FROM item WHERE key IN (?";
            for (int i = 1; i < kListKeys; ++i) sql += ", ?";
            check(sqlite3_prepare_v2(db, (sql + ") AND +kind = 2").c_str(), -1, &listStatement, nullptr), db);
        }
        for (int i = 0; i < kListKeys; ++i) sqlite3_bind_int64(listStatement, i + 1, from + i * kListStride);
        return rowsOf(listStatement);
    }

    std::size_t rowsOf(sqlite3_stmt* st) {
        struct Row {
            std::int64_t id, key, size, grp;
            std::string name;
        };
        std::vector<Row> rows;
        while (sqlite3_step(st) == SQLITE_ROW)
            rows.push_back({sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 3),
                            sqlite3_column_int64(st, 4), reinterpret_cast<const char*>(sqlite3_column_text(st, 2))});
        sqlite3_reset(st);
        return rows.size();
    }

    std::int64_t count() {
        if (!countStatement)
            check(sqlite3_prepare_v2(
                      db,
                      "SELECT COUNT(*) FROM item i LEFT JOIN grp g ON g.id = i.grp WHERE g.title = ? AND +i.kind = 2",
                      -1, &countStatement, nullptr),
                  db);
        sqlite3_stmt* st = countStatement;
        sqlite3_bind_text(st, 1, "group3", -1, SQLITE_STATIC);
        sqlite3_step(st);
        std::int64_t n = sqlite3_column_int64(st, 0);
        sqlite3_reset(st);
        return n;
    }
};

struct Store {
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    explicit Store(const std::string& path) {
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(benchModel());
        auto r = coordinator->addPersistentStore(path);
        if (!r) {
            std::fprintf(stderr, "%s\n", r.error().debugDescription().c_str());
            std::exit(1);
        }
    }
    std::shared_ptr<store::ManagedObjectContext> context() {
        auto c = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        c->setPersistentStoreCoordinator(coordinator);
        return c;
    }

    void insert() {
        auto ctx = context();
        std::vector<store::ManagedObject*> groups;
        for (int i = 1; i <= kGroups; ++i) {
            auto* g = ctx->insertNewObjectForEntityForName("Group");
            g->set("title", "group" + std::to_string(i));
            groups.push_back(g);
        }
        for (int i = 0; i < kObjects; ++i) {
            auto* o = ctx->insertNewObjectForEntityForName("Item");
            o->set("key", i);
            o->set("name", "item" + std::to_string(i));
            o->set("size", std::int64_t(i) * 7);
            o->setToOne("group", groups[std::size_t(i % kGroups)]);
        }
        for (int i = 0; i < kNotes; ++i) {
            auto* n = ctx->insertNewObjectForEntityForName("Note");
            n->set("key", i);
            n->set("text", "note" + std::to_string(i));
        }
        auto r = ctx->save();
        if (!r) {
            std::fprintf(stderr, "%s\n", r.error().debugDescription().c_str());
            std::exit(1);
        }
    }

    // Every value of every object read, as the plain side reads every column
    // of its rows: a fetch whose objects read their values only when asked
    // would otherwise be timed doing less.
    static std::size_t readAll(const base::Result<std::vector<store::ManagedObject*>>& objects) {
        if (!objects) return 0;
        struct Row {
            std::int64_t id, key, size, grp;
            std::string name;
        };
        std::vector<Row> rows;
        for (auto* o : *objects)
            rows.push_back({o->objectID().primaryKey(), o->get<std::int64_t>("key").value_or(0),
                            o->get<std::int64_t>("size").value_or(0), o->valueForKey("group").asObjectID().primaryKey(),
                            o->get<std::string>("name").value_or(std::string())});
        return rows.size();
    }

    // The same values from a read-only fetch's rows, as a list that only
    // shows what it fetched reads them.
    static std::size_t readAll(const base::Result<store::ReadOnlyRows>& fetched) {
        if (!fetched) return 0;
        struct Row {
            std::int64_t id, key, size, grp;
            std::string name;
        };
        std::vector<Row> rows;
        for (const auto row : *fetched)
            rows.push_back({row.primaryKey(), row.get<std::int64_t>("key").value_or(0),
                            row.get<std::int64_t>("size").value_or(0), row.toOneKey("group").value_or(0),
                            row.get<std::string>("name").value_or(std::string())});
        return rows.size();
    }

    static store::FetchRequest rangeRequest(int from) {
        store::FetchRequest r("Item");
        (void)r.setPredicateWithFormat("key >= %@ AND key < %@", {from, from + 1000});
        return r;
    }
    static store::FetchRequest listRequest(int from) {
        store::Value::Array keys;
        keys.reserve(kListKeys);
        for (int i = 0; i < kListKeys; ++i) keys.emplace_back(from + i * kListStride);
        store::FetchRequest r("Item");
        (void)r.setPredicateWithFormat("key IN %@", {store::Value(std::move(keys))});
        return r;
    }

    // The lists the app only shows read their rows read-only; the managed
    // objects' fetch of the same rows is timed beside them (`objects`).
    std::size_t fetch(int from) { return readAll(context()->executeReadOnlyFetch(rangeRequest(from))); }
    std::size_t fetchList(int from) { return readAll(context()->executeReadOnlyFetch(listRequest(from))); }
    std::size_t fetchObjects(int from) { return readAll(context()->executeFetchRequest(rangeRequest(from))); }

    std::size_t count() {
        auto ctx = context();
        store::FetchRequest r("Item");
        (void)r.setPredicateWithFormat("group.title == %@", {"group3"});
        auto n = ctx->countForFetchRequest(r);
        return n ? *n : 0;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) kObjects = std::max(10000, std::atoi(argv[1]));
    if (argc > 2) kRounds = bench::pairsFrom(std::atoi(argv[2]));
    auto dir = std::filesystem::temp_directory_path() / ("bench_store_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    bench::Pairs insert, warm, cold, listWarm, listCold, count, warmObjects, coldObjects;
    // Ten spread starts, each run of them a little further on: every range
    // stays inside the table (a smaller table, for profiling, too).
    const int step = std::min(9000, (kObjects - 1000) / 10);
    // The first key of a list fetch, whose keys then span 3,000.
    const int listStep = (kObjects - kListKeys * kListStride) / 10;
    auto listKey = [&](int i) { return (i % 10) * listStep + (i / 10) % 97; };
    // The fetches of one timed run start at these keys, spread over the table.
    auto fromKey = [&](int i) { return (i % 10) * step + (i / 10) % std::max(1, step - 1000); };
    bool mismatch = false;
    for (int round = 0; round < kRounds; ++round) {
        auto p = (dir / ("plain" + std::to_string(round) + ".sqlite")).string();
        auto s = (dir / ("store" + std::to_string(round) + ".sqlite")).string();
        auto plain = std::make_unique<Plain>(p, true);
        auto st = std::make_unique<Store>(s);
        const bool plainFirst = round % 2 == 0;
        auto pair = [&](bench::Pairs& into, const std::function<double()>& plainSide,
                        const std::function<double()>& storeSide) {
            if (plainFirst) {
                into.reference.push_back(plainSide());
                into.ours.push_back(storeSide());
            } else {
                into.ours.push_back(storeSide());
                into.reference.push_back(plainSide());
            }
        };
        pair(
            insert, [&] { return bench::secondsOf([&] { plain->insert(); }); },
            [&] { return bench::secondsOf([&] { st->insert(); }); });

        // Warm: an open store whose pages the first fetches read in.
        std::size_t a = 0, b = 0;
        for (int i = 0; i < 10; ++i) a += plain->fetch(fromKey(i)), b += st->fetch(fromKey(i));
        pair(
            warm,
            [&] {
                return bench::secondsOf([&] {
                           for (int i = 0; i < kWarmFetches; ++i) a += plain->fetch(fromKey(i));
                       }) /
                       kWarmFetches;
            },
            [&] {
                return bench::secondsOf([&] {
                           for (int i = 0; i < kWarmFetches; ++i) b += st->fetch(fromKey(i));
                       }) /
                       kWarmFetches;
            });
        if (a != b || a != std::size_t(1000 * (10 + kWarmFetches))) mismatch = true;
        std::size_t ao = 0, bo = 0;
        pair(
            warmObjects,
            [&] {
                return bench::secondsOf([&] {
                           for (int i = 0; i < kWarmFetches; ++i) ao += plain->fetch(fromKey(i));
                       }) /
                       kWarmFetches;
            },
            [&] {
                return bench::secondsOf([&] {
                           for (int i = 0; i < kWarmFetches; ++i) bo += st->fetchObjects(fromKey(i));
                       }) /
                       kWarmFetches;
            });
        if (ao != bo) mismatch = true;

        std::size_t la = 0, lb = 0;
        for (int i = 0; i < 10; ++i) la += plain->fetchList(listKey(i)), lb += st->fetchList(listKey(i));
        pair(
            listWarm,
            [&] {
                return bench::secondsOf([&] {
                           for (int i = 0; i < kWarmFetches; ++i) la += plain->fetchList(listKey(i));
                       }) /
                       kWarmFetches;
            },
            [&] {
                return bench::secondsOf([&] {
                           for (int i = 0; i < kWarmFetches; ++i) lb += st->fetchList(listKey(i));
                       }) /
                       kWarmFetches;
            });
        if (la != lb || la != std::size_t(kListKeys * (10 + kWarmFetches))) mismatch = true;

        std::int64_t c1 = 0;
        std::size_t c2 = 0;
        pair(
            count,
            [&] {
                return bench::secondsOf([&] {
                           for (int i = 0; i < kCounts; ++i) c1 = plain->count();
                       }) /
                       kCounts;
            },
            [&] {
                return bench::secondsOf([&] {
                           for (int i = 0; i < kCounts; ++i) c2 = st->count();
                       }) /
                       kCounts;
            });
        if (std::size_t(c1) != c2) mismatch = true;

        // Cold: the first fetch after the file is opened, with an empty page
        // cache and no statement prepared yet (the file itself stays in the
        // system's cache); opening is not timed.
        enum class Cold { Range, List, RangeAsObjects };
        auto coldPairs = [&](bench::Pairs& into, Cold kind) {
            const bool list = kind == Cold::List;
            double plainCold = 0, storeCold = 0;
            for (int i = 0; i < kColdFetches; ++i) {
                plain.reset();
                st.reset();
                plain = std::make_unique<Plain>(p, false);
                st = std::make_unique<Store>(s);
                std::size_t x = 0, y = 0;
                const int from = list ? listKey(i * 7 + round) : fromKey(i * 7 + round);
                auto plainFetch = [&] { x = list ? plain->fetchList(from) : plain->fetch(from); };
                auto storeFetch = [&] {
                    y = list ? st->fetchList(from) : kind == Cold::Range ? st->fetch(from) : st->fetchObjects(from);
                };
                if ((i + round) % 2 == 0) {
                    plainCold += bench::secondsOf(plainFetch);
                    storeCold += bench::secondsOf(storeFetch);
                } else {
                    storeCold += bench::secondsOf(storeFetch);
                    plainCold += bench::secondsOf(plainFetch);
                }
                if (x != y || x != 1000) mismatch = true;
            }
            into.reference.push_back(plainCold / kColdFetches);
            into.ours.push_back(storeCold / kColdFetches);
        };
        coldPairs(cold, Cold::Range);
        coldPairs(listCold, Cold::List);
        coldPairs(coldObjects, Cold::RangeAsObjects);
    }
    if (mismatch) std::fprintf(stderr, "the two sides fetched or counted different rows\n");
    std::printf("medians of %d pairs\n", kRounds);
    auto line = [](const std::string& what, const bench::Pairs& pairs, double aim) {
        std::printf("%-44s plain %9.3f ms   store %9.3f ms   ratio %.2f (aim <= %.2f)\n", what.c_str(),
                    pairs.referenceMedian() * 1000, pairs.oursMedian() * 1000, pairs.timeRatio(), aim);
    };
    line("insert " + std::to_string(kObjects) + " in one save", insert, kInsertAim);
    line("fetch 1000 by indexed attribute, warm", warm, kFetchAim);
    line("fetch 1000 by indexed attribute, cold", cold, kFetchAim);
    line("fetch 1000 by a list of 1000 keys, warm", listWarm, kFetchAim);
    line("fetch 1000 by a list of 1000 keys, cold", listCold, kFetchAim);
    line("fetch 1000 by indexed attribute as objects, warm", warmObjects, kFetchAim);
    line("fetch 1000 by indexed attribute as objects, cold", coldObjects, kFetchAim);
    line("count through a to-one key path", count, kCountAim);
    std::filesystem::remove_all(dir);
    return mismatch ? 1 : 0;
}

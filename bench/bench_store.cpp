// The object store against the same work done with plain SQLite prepared
// statements, in one run: a 100,000-object insert in one save, a fetch of
// 1,000 objects by an indexed attribute, and a count through a to-one key path.
// Prints the median of several rounds and the store/plain ratio of each.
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

namespace {

// Objects and rounds may be given on the command line (smaller runs for profiling).
int kObjects = 100000;
constexpr int kGroups = 10;
int kRounds = 5;

double seconds(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::shared_ptr<store::ManagedObjectModel> benchModel() {
    using store::AttributeType;
    auto m = std::make_shared<store::ManagedObjectModel>("1");
    m->addEntity(store::EntityDescription("Group").attribute("title", AttributeType::String)
                     .toMany("items", "Item", "group"));
    m->addEntity(store::EntityDescription("Item")
                     .attribute("key", AttributeType::Int64).indexed("key")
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
    explicit Plain(const std::string& path) {
        check(sqlite3_open(path.c_str(), &db), db);
        for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
                                "CREATE TABLE grp (id INTEGER PRIMARY KEY, title TEXT)",
                                "CREATE TABLE item (id INTEGER PRIMARY KEY, key INTEGER, name TEXT, size INTEGER, grp INTEGER)",
                                "CREATE INDEX item_key ON item (key)", "CREATE INDEX item_grp ON item (grp)"})
            check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db);
    }
    ~Plain() { sqlite3_close(db); }

    void insert() {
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
        check(sqlite3_prepare_v2(db, "INSERT INTO item (key, name, size, grp) VALUES (?, ?, ?, ?)", -1, &st, nullptr), db);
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
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }

    std::size_t fetch(int from) {
        struct Row { std::int64_t id, key, size, grp; std::string name; };
        std::vector<Row> rows;
        sqlite3_stmt* st = nullptr;
        check(sqlite3_prepare_v2(db, "SELECT id, key, name, size, grp FROM item WHERE key >= ? AND key < ?", -1, &st, nullptr), db);
        sqlite3_bind_int64(st, 1, from);
        sqlite3_bind_int64(st, 2, from + 1000);
        while (sqlite3_step(st) == SQLITE_ROW)
            rows.push_back({sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 3),
                            sqlite3_column_int64(st, 4), reinterpret_cast<const char*>(sqlite3_column_text(st, 2))});
        sqlite3_finalize(st);
        return rows.size();
    }

    std::int64_t count() {
        sqlite3_stmt* st = nullptr;
        check(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM item i LEFT JOIN grp g ON g.id = i.grp WHERE g.title = ?", -1, &st, nullptr), db);
        sqlite3_bind_text(st, 1, "group3", -1, SQLITE_STATIC);
        sqlite3_step(st);
        std::int64_t n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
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
        auto r = ctx->save();
        if (!r) {
            std::fprintf(stderr, "%s\n", r.error().debugDescription().c_str());
            std::exit(1);
        }
    }

    std::size_t fetch(int from) {
        auto ctx = context();
        auto rows = ctx->fetchObjectsForEntityNameWithPredicate("Item", "key >= %@ AND key < %@", {from, from + 1000});
        return rows ? rows->size() : 0;
    }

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
    if (argc > 2) kRounds = std::max(1, std::atoi(argv[2]));
    auto dir = std::filesystem::temp_directory_path() / ("bench_store_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<double> plainInsert, storeInsert, plainFetch, storeFetch, plainCount, storeCount;
    for (int round = 0; round < kRounds; ++round) {
        auto p = (dir / ("plain" + std::to_string(round) + ".sqlite")).string();
        auto s = (dir / ("store" + std::to_string(round) + ".sqlite")).string();
        Plain plain(p);
        Store st(s);
        plainInsert.push_back(seconds([&] { plain.insert(); }));
        storeInsert.push_back(seconds([&] { st.insert(); }));
        std::size_t a = 0, b = 0;
        const int step = std::min(9000, (kObjects - 1000) / 9);
        plainFetch.push_back(seconds([&] { for (int i = 0; i < 10; ++i) a += plain.fetch(i * step); }) / 10);
        storeFetch.push_back(seconds([&] { for (int i = 0; i < 10; ++i) b += st.fetch(i * step); }) / 10);
        if (a != b || a != 10000) std::fprintf(stderr, "fetch mismatch %zu %zu\n", a, b);
        std::int64_t c1 = 0;
        std::size_t c2 = 0;
        plainCount.push_back(seconds([&] { for (int i = 0; i < 10; ++i) c1 = plain.count(); }) / 10);
        storeCount.push_back(seconds([&] { for (int i = 0; i < 10; ++i) c2 = st.count(); }) / 10);
        if (std::size_t(c1) != c2) std::fprintf(stderr, "count mismatch %lld %zu\n", (long long)c1, c2);
    }
    auto line = [](const char* what, const std::vector<double>& plain, const std::vector<double>& store) {
        double p = median(plain), s = median(store);
        std::printf("%-34s plain %9.3f ms   store %9.3f ms   ratio %.2f\n", what, p * 1000, s * 1000, s / p);
    };
    line(("insert " + std::to_string(kObjects) + " in one save").c_str(), plainInsert, storeInsert);
    line("fetch 1000 by indexed attribute", plainFetch, storeFetch);
    line("count through a to-one key path", plainCount, storeCount);
    std::filesystem::remove_all(dir);
    return 0;
}

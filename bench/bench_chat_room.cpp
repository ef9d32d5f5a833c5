// A chat room of 10,000 messages: writing them through the peer-sync store
// (each message one upsert, as the chat writes them), against plain SQLite
// inserting the same JSON rows in one transaction in the same run; once
// more with the room observed, as an open chat screen observes it (every
// commit hands the observer the whole room, brought up to date from what the
// commit wrote); then opening the
// chat screen on that room until its first full list is built.
// Usage: bench_chat_room [messages] [pairs]
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "SideBySide.h"
#include "base/RunLoop.h"
#include "peersync/chat/model/CRDittoChatCollections.h"
#include "peersync/chat/model/CRDittoChatDate.h"
#include "peersync/chat/screens/CRDittoChatView.h"

namespace fs = std::filesystem;
using docstore::Value;

namespace {

Value::Map messageDoc(int i) {
    return {{"_id", "m" + std::to_string(i)},
            {"createdOn", CRDittoChatDate::format(base::Date::fromTimeIntervalSince1970(1772373909 + i))},
            {"roomId", "public"},
            {"text", "Message number " + std::to_string(i) + " of the crew room, about the flight."},
            {"userId", "U" + std::to_string(i % 4)}};
}

std::shared_ptr<docstore::Store> openStore(const fs::path& dir) {
    docstore::Store::Options o;
    o.identity = {"bench", "key"};
    o.directory = dir;
    auto s = docstore::Store::open(std::move(o));
    return s.ok() ? std::shared_ptr<docstore::Store>(std::move(*s)) : nullptr;
}

double writeThroughStore(const fs::path& dir, int count, bool observed = false) {
    fs::remove_all(dir);
    auto store = openStore(dir);
    if (!store) return 0;
    const std::string room = CRDittoChatCollections::kPublicMessagesId;
    const std::string statement = "INSERT INTO " + room + " DOCUMENTS (:doc) ON ID CONFLICT DO MERGE";
    std::unique_ptr<docstore::QueryObserver> observer;
    std::size_t shown = 0;
    if (observed) {
        auto registered = store->queries().registerObserver("SELECT * FROM " + room + " ORDER BY createdOn ASC", {},
                                                            base::DispatchQueue::main(),
                                                            [&](const docstore::QueryResult& r) { shown = r.size(); });
        if (!registered) return 0;
        observer = std::move(*registered);
        base::RunLoop::main().runUntil([&] { return false; }, std::chrono::milliseconds(20));
    }
    int done = 0;
    const double seconds = bench::secondsOf([&] {
        for (int i = 0; i < count; ++i)
            store->queries().execute(statement, {{"doc", messageDoc(i)}}, base::DispatchQueue::main(),
                                     [&](auto) { ++done; });
        base::RunLoop::main().runUntil([&] { return done == count && (!observed || shown == std::size_t(count)); },
                                       std::chrono::seconds(600));
    });
    return seconds;
}

double writeThroughSqlite(const fs::path& file, int count) {
    fs::remove(file);
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE docs(coll TEXT, id TEXT, body TEXT, PRIMARY KEY(coll, id))",
                 nullptr, nullptr, nullptr);
    std::vector<std::string> rows;
    for (int i = 0; i < count; ++i) rows.push_back(Value(messageDoc(i)).toJson());
    const double seconds = bench::secondsOf([&] {
        sqlite3_stmt* st = nullptr;
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO docs VALUES ('m', ?1, ?2)", -1, &st, nullptr);
        for (int i = 0; i < count; ++i) {
            const std::string id = "m" + std::to_string(i);
            sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, rows[std::size_t(i)].c_str(), -1, SQLITE_STATIC);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    });
    sqlite3_close(db);
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int pairs = bench::pairsFrom(argc > 2 ? std::atoi(argv[2]) : 5);
    const fs::path root = fs::temp_directory_path() / ("bench-chat-" + std::to_string(::getpid()));
    fs::create_directories(root);
    auto result = bench::interleave(
        pairs, [&] { return writeThroughSqlite(root / "plain.sqlite", count); },
        [&] { return writeThroughStore(root / "store", count); });
    std::printf("write %d messages: store %.3f s, sqlite one transaction %.3f s, ratio %.2fx (aim <= 3x)\n", count,
                result.oursMedian(), result.referenceMedian(), result.timeRatio());
    auto observed = bench::interleave(
        pairs, [&] { return writeThroughSqlite(root / "plain.sqlite", count); },
        [&] { return writeThroughStore(root / "store", count, true); });
    std::printf("write %d messages into the observed room, to its last full result: store %.3f s, sqlite %.3f s, "
                "ratio %.2fx\n",
                count, observed.oursMedian(), observed.referenceMedian(), observed.timeRatio());

    // Opening the chat on the room just written, until its list is built.
    auto store = openStore(root / "store");
    base::UserDefaults defaults{fs::path()};
    std::vector<double> opens;
    auto manager = CRDittoChatDataManager::make({&defaults, store, root / "tmp"});
    for (int i = 0; i < pairs; ++i) {
        opens.push_back(bench::secondsOf([&] {
            auto view = CRDittoChatView::make(
                {manager.get(), CRDittoChatRoom::publicRoom(std::nullopt, base::Date::now()), "Bench", nullptr, root / "b"});
            view->loadViewIfNeeded();
            base::RunLoop::main().runUntil(
                [&] { return view->viewModel()->messagesWithUsers().size() == std::size_t(count) && view->scrolledToMessageId(); },
                std::chrono::seconds(60));
        }));
    }
    std::printf("open chat of %d messages to its first full list: %.0f ms median (aim < 500 ms)\n", count,
                bench::median(opens) * 1000);
    manager.reset();
    store.reset();
    fs::remove_all(root);
    return 0;
}

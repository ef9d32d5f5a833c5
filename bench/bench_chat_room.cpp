// A chat room of 10,000 messages: writing them through the peer-sync store
// (each message one upsert, as the chat writes them), against plain SQLite
// inserting the same JSON rows in one transaction in the same run; once
// more with the room observed, as an open chat screen observes it (every
// commit hands the observer the whole room, brought up to date from what the
// commit wrote); then opening the
// chat screen on that room until its first full list is built; and last a
// message's way from one device to another: sent from device A's chat until
// device B's open chat lists it, the two stores linked over TCP with TLS on
// loopback as two devices link, one message at a time, against the least
// any such delivery does (the row committed to a SQLite file on A, sent as
// one frame over a TLS 1.3 link keyed the same way, committed to a SQLite
// file on B and read back there).
// Usage: bench_chat_room [messages] [pairs] [deliveries]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "SideBySide.h"
#include "base/RunLoop.h"
#include "docstore/TcpTransport.h"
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

// ---- a message from one device to another

constexpr const char* kLinkApp = "bench-chat-room";
constexpr const char* kLinkKey = "bench-key";
// What a crew member waits at most for a message to show on the other device.
constexpr double kDeliveryAimSeconds = 2.0;

// One crew device of the delivery: its peer store on loopback, its chat data
// and the chat screen's model of the public room, as an open chat holds it.
struct ChatDevice {
    std::shared_ptr<docstore::Store> store;
    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<CRDittoChatDataManager> chat;
    std::shared_ptr<CRDittoChatViewModel> model;
    std::shared_ptr<docstore::TcpTransport> transport;
};

std::optional<ChatDevice> openChatDevice(const fs::path& dir, const std::string& name,
                                         std::optional<std::uint16_t> dial) {
    docstore::TcpTransport::Config link;
    link.applicationId = kLinkApp;
    link.sharedKey = kLinkKey;
    link.listenAddress = "127.0.0.1";
    link.listen = !dial;
    if (dial) link.staticPeers = {{"127.0.0.1", *dial}};
    auto transport = docstore::TcpTransport::make(std::move(link));
    if (!transport.ok()) return std::nullopt;
    docstore::Store::Options o;
    o.identity = {kLinkApp, kLinkKey};
    o.directory = dir / "store";
    o.transport = *transport;
    o.deviceName = "Tablet " + name;
    auto opened = docstore::Store::open(std::move(o));
    if (!opened.ok() || !(*opened)->startSync().ok()) return std::nullopt;
    ChatDevice d;
    d.transport = *transport;
    d.store = std::shared_ptr<docstore::Store>(std::move(*opened));
    d.defaults = std::make_unique<base::UserDefaults>((dir / "defaults.plist").string());
    d.chat = CRDittoChatDataManager::make({d.defaults.get(), d.store, dir / "tmp"});
    if (!d.chat) return std::nullopt;
    d.model = CRDittoChatViewModel::make({d.chat.get(), CRDittoChatRoom::publicRoom(std::nullopt, base::Date::now()),
                                          "Tablet " + name, nullptr, [](const base::Error& e) {
                                              std::fprintf(stderr, "chat: %s\n", e.localizedDescription().c_str());
                                          }});
    return d;
}

using Clock = std::chrono::steady_clock;

// Sends `text` from A's chat and answers the seconds until B's chat lists
// it (negative when it did not within a minute).
double deliverThroughStores(ChatDevice& a, ChatDevice& b, const std::string& text) {
    std::optional<Clock::time_point> seen;
    auto token = b.model->addObserver([&] {
        if (seen) return;
        const auto& items = b.model->messagesWithUsers();
        // The newest are last; a message is found from the end.
        for (auto it = items.rbegin(); it != items.rend(); ++it)
            if (it->message.text == text) {
                seen = Clock::now();
                return;
            }
    });
    const auto start = Clock::now();
    a.model->setInputText(text);
    a.model->sendTextMessage();
    base::RunLoop::main().runUntil([&] { return seen.has_value(); }, std::chrono::seconds(60));
    return seen ? std::chrono::duration<double>(*seen - start).count() : -1;
}

// The reference's link: TLS 1.3 over one loopback TCP connection, keyed by
// an external pre-shared key as the store's links are (the same derived key,
// suite and options), each message a frame of a 4-byte length and the bytes.
const std::string& linkKey() {
    static const std::string key = docstore::derivePresharedKey(kLinkApp, kLinkKey);
    return key;
}
constexpr const char* kReferenceIdentity = "bench-psk";

unsigned int referenceClientPsk(SSL*, const char*, char* identity, unsigned int maxIdentity, unsigned char* psk,
                                unsigned int maxPsk) {
    const auto& key = linkKey();
    if (key.size() > maxPsk || std::strlen(kReferenceIdentity) + 1 > maxIdentity) return 0;
    std::memcpy(identity, kReferenceIdentity, std::strlen(kReferenceIdentity) + 1);
    std::memcpy(psk, key.data(), key.size());
    return unsigned(key.size());
}

unsigned int referenceServerPsk(SSL*, const char*, unsigned char* psk, unsigned int maxPsk) {
    const auto& key = linkKey();
    if (key.size() > maxPsk) return 0;
    std::memcpy(psk, key.data(), key.size());
    return unsigned(key.size());
}

SSL_CTX* referenceContext(bool server) {
    SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256");
    if (server) SSL_CTX_set_psk_server_callback(ctx, referenceServerPsk);
    else SSL_CTX_set_psk_client_callback(ctx, referenceClientPsk);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    return ctx;
}

sqlite3* openRoomFile(const fs::path& file) {
    fs::remove(file);
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                     "CREATE TABLE docs(coll TEXT, id TEXT, body TEXT, PRIMARY KEY(coll, id))",
                 nullptr, nullptr, nullptr);
    return db;
}

bool insertRow(sqlite3* db, const std::string& id, const std::string& body) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO docs VALUES ('m', ?1, ?2)", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, body.c_str(), -1, SQLITE_TRANSIENT);
    const bool ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    return ok;
}

bool readAll(SSL* ssl, char* out, std::size_t n) {
    for (std::size_t got = 0; got < n;) {
        const int r = SSL_read(ssl, out + got, int(n - got));
        if (r <= 0) return false;
        got += std::size_t(r);
    }
    return true;
}

// Device A's end on the calling thread, device B's on a thread of its own
// (as its store has its own queue): B takes each frame, commits the row to
// its file, reads it back and tells the waiting caller.
class ReferenceLink {
public:
    explicit ReferenceLink(const fs::path& dir)
        : m_clientCtx(referenceContext(false)), m_serverCtx(referenceContext(true)) {
        m_a = openRoomFile(dir / "a.sqlite");
        m_b = openRoomFile(dir / "b.sqlite");
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_receiver = std::thread([this, listener] { receive(listener); });
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        m_ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        m_client = SSL_new(m_clientCtx);
        SSL_set_fd(m_client, fd);
        m_ok = m_ok && SSL_connect(m_client) == 1;
    }
    ~ReferenceLink() {
        if (m_client) {
            const std::uint32_t none = 0;
            SSL_write(m_client, &none, sizeof none); // a frame of no bytes ends B's end
            ::close(SSL_get_fd(m_client));
            SSL_free(m_client);
        }
        if (m_receiver.joinable()) m_receiver.join();
        sqlite3_close(m_a);
        sqlite3_close(m_b);
        SSL_CTX_free(m_clientCtx);
        SSL_CTX_free(m_serverCtx);
    }
    bool ok() const { return m_ok; }

    double deliver(const std::string& id, const std::string& body) {
        const auto start = Clock::now();
        insertRow(m_a, id, body);
        std::string frame(4, '\0');
        const auto size = htonl(std::uint32_t(id.size() + 1 + body.size()));
        std::memcpy(frame.data(), &size, 4);
        frame += id + '\t' + body;
        if (SSL_write(m_client, frame.data(), int(frame.size())) != int(frame.size())) return -1;
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_shown == id || m_failed; });
        return m_failed ? -1 : std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    void receive(int listener) {
        const int fd = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        SSL* ssl = SSL_new(m_serverCtx);
        SSL_set_fd(ssl, fd);
        sqlite3_stmt* read = nullptr;
        sqlite3_prepare_v2(m_b, "SELECT id, body FROM docs WHERE coll = 'm' AND id = ?1", -1, &read, nullptr);
        bool ok = SSL_accept(ssl) == 1;
        while (ok) {
            std::uint32_t size = 0;
            if (!readAll(ssl, reinterpret_cast<char*>(&size), sizeof size) || (size = ntohl(size)) == 0) break;
            std::string frame(size, '\0');
            ok = readAll(ssl, frame.data(), size);
            // The frame is the row's key, a tab, and the message's document.
            const auto tab = frame.find('\t');
            const std::string id = frame.substr(0, tab);
            ok = ok && tab != std::string::npos && insertRow(m_b, id, frame.substr(tab + 1));
            sqlite3_bind_text(read, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            std::string shown;
            if (ok && sqlite3_step(read) == SQLITE_ROW) shown = reinterpret_cast<const char*>(sqlite3_column_text(read, 0));
            sqlite3_reset(read);
            std::lock_guard lock(m_mutex);
            m_shown = shown;
            m_failed = !ok || shown != id;
            m_changed.notify_all();
        }
        sqlite3_finalize(read);
        SSL_free(ssl);
        ::close(fd);
        std::lock_guard lock(m_mutex);
        if (m_shown.empty()) m_failed = true;
        m_changed.notify_all();
    }

    SSL_CTX* m_clientCtx;
    SSL_CTX* m_serverCtx;
    sqlite3* m_a = nullptr;
    sqlite3* m_b = nullptr;
    SSL* m_client = nullptr;
    bool m_ok = false;
    std::thread m_receiver;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_shown;
    bool m_failed = false;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

// The delivery of `deliveries` messages a pair, one at a time, on both sides;
// answers whether every message arrived.
bool benchDelivery(const fs::path& root, int pairs, int deliveries) {
    auto a = openChatDevice(root / "deliver-a", "A", std::nullopt);
    auto b = a ? openChatDevice(root / "deliver-b", "B", a->transport->port()) : std::nullopt;
    ReferenceLink reference(root);
    if (!a || !b || !reference.ok()) {
        std::fprintf(stderr, "delivery: the devices or the reference's link did not open\n");
        return false;
    }
    // The first message waits for the two stores to link up: not timed.
    if (deliverThroughStores(*a, *b, "Linked up") < 0) {
        std::fprintf(stderr, "delivery: the devices never linked\n");
        return false;
    }
    std::vector<double> ours, theirs;
    int sent = 0;
    bool all = true;
    const auto run = [&](bool store) {
        std::vector<double> times;
        for (int i = 0; i < deliveries; ++i) {
            const std::string text = "Doors armed, cross-check " + std::to_string(++sent);
            const double t = store ? deliverThroughStores(*a, *b, text)
                                   : reference.deliver("d" + std::to_string(sent),
                                                       Value(Value::Map{{"_id", "d" + std::to_string(sent)},
                                                                        {"createdOn", CRDittoChatDate::format(base::Date::now())},
                                                                        {"roomId", "public"},
                                                                        {"text", text},
                                                                        {"userId", "U0"}})
                                                           .toJson());
            all = all && t >= 0;
            times.push_back(t);
        }
        (store ? ours : theirs).insert((store ? ours : theirs).end(), times.begin(), times.end());
        return bench::median(times);
    };
    auto result = bench::interleave(pairs, [&] { return run(false); }, [&] { return run(true); });
    std::printf("a message from device A until device B's chat lists it (%d pairs of %d, one at a time): store median "
                "%.2f ms (p95 %.2f, slowest %.2f ms), reference median %.3f ms (p95 %.3f, slowest %.3f ms), ratio %.1fx; "
                "aim: every one within %.0f s: %s\n",
                pairs, deliveries, bench::median(ours) * 1000, percentile(ours, 0.95) * 1000,
                *std::max_element(ours.begin(), ours.end()) * 1000, bench::median(theirs) * 1000,
                percentile(theirs, 0.95) * 1000, *std::max_element(theirs.begin(), theirs.end()) * 1000,
                result.timeRatio(), kDeliveryAimSeconds,
                all && *std::max_element(ours.begin(), ours.end()) < kDeliveryAimSeconds ? "met" : "not met");
    b->model.reset();
    a->model.reset();
    b->store->stopSync();
    a->store->stopSync();
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(50));
    return all;
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int pairs = bench::pairsFrom(argc > 2 ? std::atoi(argv[2]) : 5);
    const int deliveries = std::max(1, argc > 3 ? std::atoi(argv[3]) : 20);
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
    const bool delivered = benchDelivery(root, pairs, deliveries);
    fs::remove_all(root);
    return delivered ? 0 : 1;
}

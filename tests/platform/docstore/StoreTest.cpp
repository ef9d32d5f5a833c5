/*
 * Runs whole Stores, each in a folder of its own, and checks what their callers see: query
 * results, observers, subscriptions, presence, attachments and closing. Stores work on their own
 * queues, and the handlers given the main queue run only while the test turns the main run loop in
 * `waitFor`. A test therefore starts some work, waits for a condition, and then looks at what its
 * handlers recorded. To show that something does not happen, tests wait for `whenIdle` first.
 * State touched off the main queue is held in atomics or behind a mutex.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <set>
#include <atomic>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "base/DispatchQueue.h"
#include "base/RunLoop.h"
#include "docstore/DeviceKey.h"
#include "docstore/MemoryNetwork.h"
#include "docstore/Store.h"
#include "docstore/Wire.h"
#include "sec/Digest.h"
#include "FileReader.h"

namespace docstore {
namespace {

// The longest a wait may take: a condition that never comes true gives false after ten seconds and
// does not hang the run.
constexpr base::Duration kWait = std::chrono::seconds(10);

// Turns the main run loop while it waits. Blocking this thread instead would keep the handlers
// posted to the main queue from running at all.
bool waitFor(const std::function<bool()>& condition) { return base::RunLoop::main().runUntil(condition, kWait); }

// A result as text, one document a line, so that a difference reads.
std::string textOf(const QueryResult& result) {
    std::string out;
    // Keys of a map are written in sorted order, so equal documents give equal lines; the order of
    // the lines is the order of the result.
    for (const QueryItem& item : result) out += Value(item.value()).toJson() + "\n";
    return out;
}

// Stores in temporary folders on one MemoryNetwork that hands messages on at
// once; handlers run on the main queue, which the test turns.
class DocstoreStore : public ::testing::Test {
protected:
    // The process id and the test's name keep runs side by side out of each other's folders, and
    // the removal clears what an earlier run under the same name left.
    void SetUp() override {
        root = std::filesystem::temp_directory_path() /
               ("docstore-store-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        net->setAutomatic(true);
    }
    void TearDown() override {
        // The stores go first, because they hold files open in the folder that is removed next.
        stores.clear();
        std::filesystem::remove_all(root);
    }

    // The stores share one identity and differ in folder, endpoint and device name. The reference
    // stays valid when more are opened, since the vector holds pointers to them.
    Store& open(const std::string& name) {
        Store::Options o;
        o.identity = {"app", "key"};
        o.directory = root / name;
        o.transport = net->endpoint(name);
        o.deviceName = "Device " + name;
        auto s = Store::open(std::move(o));
        EXPECT_TRUE(s.ok());
        stores.push_back(std::move(*s));
        return *stores.back();
    }
    // Makes an asynchronous query read like a call: the handler fills `out` on the main queue
    // while `waitFor` turns it. A query that is not answered in time comes back as an error, so
    // callers can look at `ok()` in either case.
    base::Result<QueryResult> run(Store& s, const std::string& text, const Value::Map& args = {}) {
        std::optional<base::Result<QueryResult>> out;
        s.queries().execute(text, args, base::DispatchQueue::main(), [&](base::Result<QueryResult> r) { out = r; });
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }));
        return out ? *out : base::Result<QueryResult>(base::Error("test", 1));
    }
    // The document goes in as the argument `:doc`, as literals are not part of the grammar. An id
    // that exists already is merged with, not replaced.
    void insert(Store& s, const std::string& coll, Value::Map doc) {
        auto r = run(s, "INSERT INTO " + coll + " DOCUMENTS (:doc) ON ID CONFLICT DO MERGE", {{"doc", Value(doc)}});
        EXPECT_TRUE(r.ok());
    }
    // A failed query counts as 0 as well.
    std::size_t count(Store& s, const std::string& coll) {
        auto r = run(s, "SELECT * FROM " + coll);
        return r.ok() ? r->size() : 0;
    }
    std::filesystem::path writeFile(const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories(root);
        auto p = root / name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before anyone reads the path.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // Waits as `run` does, and gives an empty token if the file could not be taken in.
    AttachmentToken attach(Store& s, const std::filesystem::path& p, std::map<std::string, std::string> meta) {
        std::optional<base::Result<AttachmentToken>> out;
        s.queries().newAttachment(p, meta, base::DispatchQueue::main(), [&](auto r) { out = r; });
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }));
        EXPECT_TRUE(out && out->ok());
        return out && out->ok() ? **out : AttachmentToken{};
    }

    std::filesystem::path root;
    std::shared_ptr<MemoryNetwork> net = MemoryNetwork::make();
    std::vector<std::unique_ptr<Store>> stores;
};

// A refused statement does not throw: its error arrives through the same completion as a result
// would.
TEST_F(DocstoreStore, ExecuteCompletesOnTheGivenQueueAndReportsErrors) {
    Store& a = open("a");
    insert(a, "rooms", {{"_id", "public"}, {"name", "Public Room"}});
    auto r = run(a, "SELECT * FROM rooms WHERE _id = :id", {{"id", "public"}});
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(r->front().value().at("name"), Value("Public Room"));
    EXPECT_FALSE(run(a, "SELECT * FROM rooms WHERE _id = '1'").ok());
    EXPECT_TRUE(run(a, "ALTER SYSTEM SET STRICT_MODE = false").ok());
}

// Each entry of `seen` is one delivery, so its size tells how many came and its last entry what
// the observer knows now.
TEST_F(DocstoreStore, ObserversGetTheWholeResultAfterEachCommitUntilCancelled) {
    Store& a = open("a");
    insert(a, "rooms", {{"_id", "r1"}, {"createdOn", "2"}});
    std::vector<QueryResult> seen;
    auto observer = a.queries().registerObserver("SELECT * FROM rooms ORDER BY createdOn ASC", {},
                                                 base::DispatchQueue::main(),
                                                 [&](const QueryResult& r) { seen.push_back(r); });
    ASSERT_TRUE(observer.ok());
    // Waits for the first result before writing again. Otherwise the next insert could already be
    // part of it, and the counts below would be off.
    ASSERT_TRUE(waitFor([&] { return seen.size() == 1; }));
    EXPECT_EQ(seen[0].size(), 1u);

    insert(a, "rooms", {{"_id", "r0"}, {"createdOn", "1"}});
    ASSERT_TRUE(waitFor([&] { return seen.size() == 2; }));
    ASSERT_EQ(seen[1].size(), 2u);
    // r0 was written later but comes first, because its createdOn of "1" sorts before "2".
    EXPECT_EQ(seen[1][0].value().at("_id"), Value("r0"));

    insert(a, "users", {{"_id", "u"}}); // another collection: no delivery
    EXPECT_TRUE(run(a, "DELETE FROM rooms WHERE _id = :id", {{"id", "r1"}}).ok());
    // The third delivery holds one room, so it belongs to the delete; the insert into users
    // brought none of its own.
    ASSERT_TRUE(waitFor([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen[2].size(), 1u);

    (*observer)->cancel();
    insert(a, "rooms", {{"_id", "r2"}});
    // That nothing arrives cannot be waited for. Once the store reports itself idle on the same
    // queue, a delivery for the last insert would have come already.
    std::atomic<bool> idle = false;
    a.whenIdle(base::DispatchQueue::main(), [&] { idle = true; });
    ASSERT_TRUE(waitFor([&] { return idle.load(); }));
    EXPECT_EQ(seen.size(), 3u);

    // Dropping the handle ends an observer as well; a non-SELECT is refused.
    std::size_t dropped = 0;
    {
        auto o = a.queries().registerObserver("SELECT * FROM rooms", {}, base::DispatchQueue::main(),
                                              [&](const QueryResult&) { ++dropped; });
        // One delivery is let through before the scope ends, so that the count of 1 further down
        // shows an observer that worked and then stopped.
        ASSERT_TRUE(waitFor([&] { return dropped == 1; }));
    }
    insert(a, "rooms", {{"_id", "r3"}});
    idle = false;
    a.whenIdle(base::DispatchQueue::main(), [&] { idle = true; });
    ASSERT_TRUE(waitFor([&] { return idle.load(); }));
    EXPECT_EQ(dropped, 1u);
    EXPECT_FALSE(a.queries().registerObserver("DELETE FROM rooms WHERE _id = :id", {{"id", "x"}},
                                              base::DispatchQueue::main(), [](const QueryResult&) {}).ok());
    // A SELECT is refused too when an argument it names is not given.
    EXPECT_FALSE(a.queries().registerObserver("SELECT * FROM rooms WHERE _id = :id", {},
                                              base::DispatchQueue::main(), [](const QueryResult&) {}).ok());
}

// a takes part as writer and as reader, so both directions of the link are covered, along with the
// difference between DELETE and EVICT.
TEST_F(DocstoreStore, SubscribedCollectionsTravelAndDeletesSpreadButEvictionsDoNot) {
    Store& a = open("a");
    Store& b = open("b");
    auto subA = a.sync().registerSubscription("SELECT * FROM rooms");
    auto subB = b.sync().registerSubscription("SELECT * FROM rooms");
    auto again = b.sync().registerSubscription("SELECT * FROM rooms"); // a duplicate does no harm
    ASSERT_TRUE(subA.ok() && subB.ok() && again.ok());
    // A subscription covers a whole collection, so a statement with a WHERE is refused.
    EXPECT_FALSE(b.sync().registerSubscription("SELECT * FROM rooms WHERE _id = :id", {{"id", "x"}}).ok());
    ASSERT_TRUE(a.startSync().ok());
    ASSERT_TRUE(b.startSync().ok());
    EXPECT_TRUE(a.isSyncActive());
    // Written before the two are connected, so it reaches b as part of catching up and not as news
    // on a standing link.
    insert(a, "rooms", {{"_id", "public"}, {"name", "Public Room"}});
    insert(a, "users", {{"_id", "u1"}}); // nobody subscribes
    net->connect("a", "b");
    ASSERT_TRUE(waitFor([&] { return count(b, "rooms") == 1; }));
    EXPECT_EQ(count(b, "users"), 0u);

    (*again)->cancel(); // one handle still holds the collection
    insert(b, "rooms", {{"_id", "crew"}});
    ASSERT_TRUE(waitFor([&] { return count(a, "rooms") == 2; }));

    EXPECT_TRUE(run(a, "EVICT FROM rooms WHERE _id = :id", {{"id", "crew"}}).ok());
    // a held "public" and "crew"; the eviction takes away "crew" here and leaves "public".
    EXPECT_EQ(count(a, "rooms"), 1u);
    EXPECT_TRUE(run(b, "DELETE FROM rooms WHERE _id = :id", {{"id", "public"}}).ok());
    // Reaching 0 shows two things: the delete made at b arrived, and the evicted room did not come
    // back with it.
    ASSERT_TRUE(waitFor([&] { return count(a, "rooms") == 0; }));
    EXPECT_EQ(count(b, "rooms"), 1u); // the evicted one stays at b
    a.stopSync();
    EXPECT_FALSE(a.isSyncActive());
}

// Follows one observer through the states alone, joined and left, and then shows that `stop` ends
// it.
TEST_F(DocstoreStore, PresenceShowsPeersJoiningAndLeaving) {
    Store& a = open("a");
    Store& b = open("b");
    ASSERT_TRUE(a.startSync().ok());
    ASSERT_TRUE(b.startSync().ok());
    // `observe` is given no queue, so its handler does not run on the main queue, and `graphs`
    // needs a lock.
    std::mutex m;
    std::vector<PresenceGraph> graphs;
    auto observer = a.presence().observe([&](const PresenceGraph& g) {
        std::lock_guard lock(m);
        graphs.push_back(g);
    });
    auto remotes = [&] {
        std::lock_guard lock(m);
        // Gives 99 as long as no graph has come, so that the wait for 0 is met by a delivered
        // graph without peers and not by the absence of one.
        return graphs.empty() ? std::size_t(99) : graphs.back().remotePeers.size();
    };
    ASSERT_TRUE(waitFor([&] { return remotes() == 0; }));
    b.setDeviceName("Crew iPad"); // after sync started: the next hello carries it
    net->connect("a", "b");
    ASSERT_TRUE(waitFor([&] { return remotes() == 1; }));
    {
        std::lock_guard lock(m);
        const PresenceGraph& g = graphs.back();
        EXPECT_EQ(g.localPeer.deviceName, "Device a");
        EXPECT_EQ(g.localPeer.peerKeyString, a.siteId());
        EXPECT_EQ(g.remotePeers[0].deviceName, "Crew iPad");
        EXPECT_EQ(g.remotePeers[0].peerKeyString, b.siteId());
        EXPECT_EQ(g.remotePeers[0].address, "memory:b");
        // The size is checked before the first connection is read below.
        ASSERT_EQ(g.remotePeers[0].connections.size(), 1u);
        EXPECT_EQ(g.remotePeers[0].connections[0].type, "MemoryLink");
        EXPECT_EQ(g.remotePeers[0].connections[0].end2, b.siteId());
    }
    net->cut("a", "b");
    ASSERT_TRUE(waitFor([&] { return remotes() == 0; }));
    observer->stop();
    std::size_t before;
    {
        std::lock_guard lock(m);
        // Taken after `stop`, so a graph delivered before it is already counted.
        before = graphs.size();
    }
    net->connect("a", "b");
    // Asks the presence itself and not the observer. It shows that a did see b return, so an
    // unchanged count is due to `stop`.
    ASSERT_TRUE(waitFor([&] { return a.presence().graph().remotePeers.size() == 1; }));
    std::lock_guard lock(m);
    EXPECT_EQ(graphs.size(), before);
}

// B holds a room that A deleted, and lacks one A added, while the two were
// apart. When they meet, B lists A before it has A's changes, but caught up
// only once it has them; a collection B subscribes to later makes A not
// caught up again until that collection is here too. Messages go one at a
// time, so that every state in between is looked at.
TEST_F(DocstoreStore, APeerIsCaughtUpOnlyOnceWhatItChangedWhileApartIsHere) {
    Store& a = open("a");
    Store& b = open("b");
    // a offers two collections and b asks for rooms alone at first; users is kept back for the
    // second half of the test.
    auto roomsA = a.sync().registerSubscription("SELECT * FROM rooms");
    auto usersA = a.sync().registerSubscription("SELECT * FROM users");
    auto roomsB = b.sync().registerSubscription("SELECT * FROM rooms");
    ASSERT_TRUE(roomsA.ok() && usersA.ok() && roomsB.ok());
    ASSERT_TRUE(a.startSync().ok());
    ASSERT_TRUE(b.startSync().ok());
    // A as B's presence lists it: absent, present, or present and caught up.
    enum class Seen { absent, present, caughtUp };
    // a is the one peer b ever meets here, so the first entry is a.
    auto seenOnB = [&] {
        const PresenceGraph g = b.presence().graph();
        if (g.remotePeers.empty()) return Seen::absent;
        return g.remotePeers[0].caughtUp ? Seen::caughtUp : Seen::present;
    };
    // Called from inside a `waitFor` condition further down, where `run` turns the main loop a
    // second time within the first.
    auto ids = [&](const std::string& coll) {
        std::set<std::string> out;
        if (auto r = run(b, "SELECT * FROM " + coll); r.ok())
            for (const QueryItem& item : *r) out.insert(*item.value().at("_id").asString());
        return out;
    };
    // The first meeting gives b the room that a will delete once the two are apart.
    insert(a, "rooms", {{"_id", "old"}});
    net->connect("a", "b");
    ASSERT_TRUE(waitFor([&] { return seenOnB() == Seen::caughtUp && count(b, "rooms") == 1; }));
    net->cut("a", "b");
    // Waits until b has noticed the cut, so that a's next changes really are made while the two
    // are apart.
    ASSERT_TRUE(waitFor([&] { return seenOnB() == Seen::absent; }));
    ASSERT_TRUE(run(a, "DELETE FROM rooms WHERE _id = :id", {{"id", "old"}}).ok());
    insert(a, "rooms", {{"_id", "new"}});
    insert(a, "users", {{"_id", "u1"}});

    // Turned off before connecting, so that even the first message of the new link waits for a
    // step.
    net->setAutomatic(false);
    std::mt19937 random(7);
    // Steps until B shows A caught up; whenever it does, `holds` must hold.
    auto stepUntilCaughtUp = [&](const std::function<void()>& holds) {
        // Remembers whether b ever listed a without calling it caught up. If b went straight from
        // absent to caught up, the check at the end would fail.
        bool present = false;
        const bool caughtUp = waitFor([&] {
            net->step(random);
            const Seen seen = seenOnB();
            if (seen == Seen::present) present = true;
            if (seen != Seen::caughtUp) return false;
            // Checked at the first sight of the caught-up state and before another message is
            // delivered, so a flag set one message too early is noticed.
            holds();
            return true;
        });
        EXPECT_TRUE(caughtUp);
        EXPECT_TRUE(present) << "listed before it was caught up";
    };
    net->connect("a", "b");
    // The set has to lack "old" as well as hold "new": a delete counts among the changes b must
    // have.
    stepUntilCaughtUp([&] { EXPECT_EQ(ids("rooms"), (std::set<std::string>{"new"})); });

    auto usersB = b.sync().registerSubscription("SELECT * FROM users");
    ASSERT_TRUE(usersB.ok());
    // No message is stepped here, so b's own new subscription has to take the caught-up state
    // away.
    ASSERT_TRUE(waitFor([&] { return seenOnB() == Seen::present; })) << "a collection not pulled yet";
    stepUntilCaughtUp([&] { EXPECT_EQ(ids("users"), (std::set<std::string>{"u1"})); });
}

// Takes an attachment the whole way: a file into a, its token in a document to b, and the bytes to
// b on request.
TEST_F(DocstoreStore, AttachmentsFetchWithProgressAndCompleteChecked) {
    Store& a = open("a");
    Store& b = open("b");
    // Two and a half pieces: progress comes piece by piece.
    const std::int64_t length = std::int64_t(wire::kPieceBytes) * 5 / 2;
    std::string bytes;
    for (std::int64_t i = 0; i < length; ++i) bytes += char('a' + i % 26);
    auto token = attach(a, writeFile("package.zip", bytes), {{"filename", "package.zip"}});
    // The id is the SHA-256 of the content, which is what lets a receiver check the bytes it got.
    EXPECT_EQ(token.id, sec::sha256Hex(bytes));
    EXPECT_EQ(token.len, length);
    insert(a, "docs", {{"_id", "d"}, {"package", Value(token)}});
    // Holds the subscription handles until the test ends.
    std::vector<std::unique_ptr<Subscription>> subs;
    for (Store* s : {&a, &b}) {
        subs.push_back(s->sync().registerSubscription("SELECT * FROM docs").value());
        ASSERT_TRUE(s->startSync().ok());
    }
    net->connect("a", "b");
    ASSERT_TRUE(waitFor([&] { return count(b, "docs") == 1; }));
    auto read = run(b, "SELECT * FROM docs WHERE _id = :id", {{"id", "d"}});
    ASSERT_TRUE(read.ok());
    // The token is read from the document at b, so it has been through the wire and b's file, and
    // its metadata with it.
    auto got = read->front().value().at("package").asAttachment();
    ASSERT_TRUE(got);

    std::vector<FetchProgress> progress;
    std::optional<FetchEvent> end;
    // The handler is called many times: progress goes into the list, and the one event that is not
    // progress is the end.
    auto fetcher = b.queries().fetchAttachment(*got, base::DispatchQueue::main(), [&](const FetchEvent& e) {
        if (auto p = std::get_if<FetchProgress>(&e)) progress.push_back(*p);
        else end = e;
    });
    fetcher.reset(); // no handle held: the fetch still runs to its end
    ASSERT_TRUE(waitFor([&] { return end.has_value(); }));
    auto done = std::get_if<FetchCompleted>(&*end);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->metadata.at("filename"), "package.zip");
    EXPECT_EQ(done->data().valueOr(""), bytes);
    // Two full pieces and a half one give three reports. `received` is the sum so far and not the
    // size of the piece, so the last one equals the length.
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[0].received, std::int64_t(wire::kPieceBytes));
    EXPECT_EQ(progress.back().received, length);
    EXPECT_EQ(progress.back().total, length);

    // A token nobody refers to any more reports deleted.
    AttachmentToken orphan{sec::sha256Hex(std::string("nobody")), 6, {}};
    std::optional<FetchEvent> orphanEnd;
    auto f2 = b.queries().fetchAttachment(orphan, base::DispatchQueue::main(), [&](const FetchEvent& e) { orphanEnd = e; });
    ASSERT_TRUE(waitFor([&] { return orphanEnd.has_value(); }));
    EXPECT_TRUE(std::holds_alternative<FetchDeleted>(*orphanEnd));
}

// With a length of 0 there are no bytes to receive, but the hash still decides: the hash of
// nothing completes, and another one fails.
TEST_F(DocstoreStore, AnEmptyAttachmentCompletesAndAnEmptyTokenWithAnotherHashFails) {
    Store& a = open("a");
    Store& b = open("b");
    auto token = attach(a, writeFile("empty.txt", ""), {{"filename", "empty.txt"}});
    ASSERT_EQ(token.len, 0);
    insert(a, "docs", {{"_id", "d"}, {"package", Value(token)}});
    // Claims a length of 0 under the hash of a text that is not empty.
    AttachmentToken forged{sec::sha256Hex(std::string("not empty")), 0, {}};
    insert(a, "docs", {{"_id", "e"}, {"package", Value(forged)}});
    std::vector<std::unique_ptr<Subscription>> subs;
    for (Store* s : {&a, &b}) {
        subs.push_back(s->sync().registerSubscription("SELECT * FROM docs").value());
        ASSERT_TRUE(s->startSync().ok());
    }
    net->connect("a", "b");
    ASSERT_TRUE(waitFor([&] { return count(b, "docs") == 2; }));
    std::optional<FetchEvent> end, forgedEnd;
    auto f1 = b.queries().fetchAttachment(token, base::DispatchQueue::main(), [&](const FetchEvent& e) { end = e; });
    auto f2 = b.queries().fetchAttachment(forged, base::DispatchQueue::main(), [&](const FetchEvent& e) { forgedEnd = e; });
    ASSERT_TRUE(waitFor([&] { return end.has_value() && forgedEnd.has_value(); }));
    auto done = std::get_if<FetchCompleted>(&*end);
    ASSERT_TRUE(done);
    // The fallback "x" differs from what is expected, so a failed read is not mistaken for an
    // empty file.
    EXPECT_EQ(done->data().valueOr("x"), "");
    EXPECT_TRUE(std::holds_alternative<FetchFailed>(*forgedEnd));
}

// A device of the one-piece protocol (its hello names none, it asks for
// one 64 KiB JSON piece at a time and answers only such requests), spoken
// with the wire's own encoder, whose protocol-1 messages are those bytes.
class OnePieceDevice : public TransportListener, public std::enable_shared_from_this<OnePieceDevice> {
public:
    OnePieceDevice(std::shared_ptr<Transport> transport, std::string bytes)
        : transport(std::move(transport)), bytes(std::move(bytes)) {}
    // Greets as soon as the link is up. The hello leaves `blobs` at its default, which is how the
    // other side learns that it speaks the old protocol.
    void linkUp(LinkId l, const std::string&, const std::string&, const std::string& binding) override {
        link = l;
        // It proves its key as every store of this build does; its
        // attachment protocol is the old one.
        wire::Hello hello{key->siteId(), "Old device"};
        hello.proof = wire::kProofProtocol;
        hello.key = key->publicKey();
        // The signature covers the binding of this link together with the site id, so it is made
        // anew for each link.
        hello.signature = key->sign(wire::helloProof(binding, hello.site));
        transport->send(l, wire::encode(hello));
    }
    void linkDown(LinkId) override {}
    // Answers pulls and requests for blobs and records what it was sent; a hello or a poke needs
    // no answer and falls through. The lock is held throughout, as the test reads these records
    // from the main thread.
    void received(LinkId l, const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex);
        auto m = wire::decode(text);
        if (!m) {
            // Counted instead of ignored, so that the test can demand that an old device never got
            // a message it could not read.
            ++undecoded;
            return;
        }
        // Echoes the number of the request with no rows: the device has no changes of its own, and
        // b's pull is answered.
        if (auto* pull = std::get_if<wire::Pull>(&*m)) transport->send(l, wire::encode(wire::Batch{pull->request, 0, {}}));
        if (auto* get = std::get_if<wire::BlobGet>(&*m)) {
            gets.push_back(*get);
            // `substr` throws when it starts past the end, so the offset is cut to the size; such
            // a request gets an empty piece.
            auto off = std::size_t(std::min<std::int64_t>(get->offset, std::int64_t(bytes.size())));
            transport->send(l, wire::encode(wire::BlobPart{sec::sha256Hex(bytes), get->offset, std::int64_t(bytes.size()),
                                                           bytes.substr(off, wire::kChunkBytes)}));
        }
        if (auto* part = std::get_if<wire::BlobPart>(&*m)) {
            parts.push_back(*part);
            // A piece in JSON starts with a brace, and this tells it from a binary one.
            partWasJson.push_back(!text.empty() && text.front() == '{');
        }
    }
    std::shared_ptr<Transport> transport;
    std::string bytes;
    std::shared_ptr<const DeviceKey> key = DeviceKey::generate().value();
    std::mutex mutex;
    // Set when the link comes up and read by the test without the mutex, hence atomic.
    std::atomic<LinkId> link{0};
    std::vector<wire::BlobGet> gets;
    std::vector<wire::BlobPart> parts;
    std::vector<bool> partWasJson;
    int undecoded = 0;
};

// First b fetches from the old device, then the old device asks b for a piece of the same file.
TEST_F(DocstoreStore, AttachmentsTravelBothWaysWithAStoreOfTheOnePieceProtocol) {
    std::string bytes;
    // At 65,536 bytes a piece, 200,000 bytes take four: they start at 0, 65,536, 131,072 and
    // 196,608, and the last holds 3,392 bytes.
    for (int i = 0; i < 200'000; ++i) bytes += char('A' + i % 23);
    const AttachmentToken token{sec::sha256Hex(bytes), std::int64_t(bytes.size()), {{"filename", "old.zip"}}};
    auto old = std::make_shared<OnePieceDevice>(net->endpoint("old"), bytes);
    old->transport->start(old);
    Store& b = open("b");
    // b gets the document but not the bytes, so the fetch has to go to the old device.
    insert(b, "docs", {{"_id", "d"}, {"package", Value(token)}});
    auto sub = b.sync().registerSubscription("SELECT * FROM docs").value();
    ASSERT_TRUE(b.startSync().ok());
    net->connect("old", "b");
    // Once b lists the device, its hello has been taken in and b knows which protocol it speaks.
    ASSERT_TRUE(waitFor([&] { return b.presence().graph().remotePeers.size() == 1; }));

    std::optional<FetchEvent> end;
    auto fetcher = b.queries().fetchAttachment(token, base::DispatchQueue::main(), [&](const FetchEvent& e) {
        if (!std::holds_alternative<FetchProgress>(e)) end = e;
    });
    ASSERT_TRUE(waitFor([&] { return end.has_value(); }));
    auto done = std::get_if<FetchCompleted>(&*end);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->data().valueOr(""), bytes);
    {
        std::lock_guard<std::mutex> lock(old->mutex);
        ASSERT_EQ(old->gets.size(), 4u); // 64 KiB pieces, one asked at a time
        for (std::size_t i = 0; i < old->gets.size(); ++i) {
            EXPECT_EQ(old->gets[i].offset, std::int64_t(i * wire::kChunkBytes));
            // Without a newer protocol in the hello, b must not ask for a range, and a request
            // without one reads as length 0.
            EXPECT_EQ(old->gets[i].length, 0);
        }
        EXPECT_EQ(old->undecoded, 0);
    }

    // The other way: the old device asks b, which now has the bytes, and
    // gets one JSON piece.
    old->transport->send(old->link, wire::encode(wire::BlobGet{token.id, 65536}));
    // The parts are added as messages arrive, so the condition takes the device's lock each time
    // it looks.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(old->mutex);
        return !old->parts.empty();
    }));
    std::lock_guard<std::mutex> lock(old->mutex);
    EXPECT_TRUE(old->partWasJson.front());
    EXPECT_EQ(old->parts.front().offset, 65536);
    EXPECT_EQ(old->parts.front().total, std::int64_t(bytes.size()));
    // The piece starts at the second 64 KiB and is full, since 200,000 bytes reach well beyond its
    // end.
    EXPECT_EQ(old->parts.front().data, bytes.substr(65536, wire::kChunkBytes));
}

// Stops a fetch before anyone can serve it, and then brings in the peer that could.
TEST_F(DocstoreStore, StoppedFetchDeliversNothingMore) {
    Store& a = open("a");
    Store& b = open("b");
    auto token = attach(a, writeFile("f.bin", std::string(300'000, 'x')), {});
    insert(a, "docs", {{"_id", "d"}, {"file", Value(token)}});
    insert(b, "docs", {{"_id", "d"}, {"file", Value(token)}}); // b knows the token, not the bytes
    ASSERT_TRUE(a.startSync().ok());
    ASSERT_TRUE(b.startSync().ok());
    std::atomic<int> events = 0;
    auto fetcher = b.queries().fetchAttachment(token, base::DispatchQueue::main(), [&](const FetchEvent&) { ++events; });
    // No peer with the bytes is linked yet, so no event can have been on its way when the fetch
    // stops.
    fetcher->stop();
    net->connect("a", "b"); // the peer with the bytes comes only now
    ASSERT_TRUE(waitFor([&] { return b.presence().graph().remotePeers.size() == 1; }));
    std::atomic<bool> idle = false;
    b.whenIdle(base::DispatchQueue::main(), [&] { idle = true; });
    // Gives a fetch that went on regardless the time to show itself before the count is read.
    ASSERT_TRUE(waitFor([&] { return idle.load(); }));
    EXPECT_EQ(events.load(), 0);
    // A received attachment is kept under its id in the attachments folder, so no file there means
    // that b did not keep the bytes either.
    EXPECT_FALSE(std::filesystem::exists(root / "b" / "attachments" / token.id));
}

// Links b to a peer with wrong bytes first and to one with the right bytes afterwards, with a
// single fetch running across both.
TEST_F(DocstoreStore, AttachmentBytesThatDoNotMatchTheirHashAreRefused) {
    Store& bad = open("a");
    Store& b = open("b");
    Store& good = open("c");
    // The false file is just as long, so the length gives nothing away and the hash alone tells
    // the two apart.
    std::string bytes(100'000, 'k');
    auto token = attach(good, writeFile("f.bin", bytes), {});
    // a holds other bytes under the same name, as a broken or hostile peer might.
    std::ofstream(root / "a" / "attachments" / token.id, std::ios::binary) << std::string(100'000, 'X');
    insert(b, "docs", {{"_id", "d"}, {"file", Value(token)}});
    for (Store* s : {&bad, &b, &good}) ASSERT_TRUE(s->startSync().ok());
    net->connect("a", "b");
    ASSERT_TRUE(waitFor([&] { return b.presence().graph().remotePeers.size() == 1; }));

    std::optional<FetchEvent> end;
    auto fetcher = b.queries().fetchAttachment(token, base::DispatchQueue::main(), [&](const FetchEvent& e) {
        if (!std::holds_alternative<FetchProgress>(e)) end = e;
    });
    std::atomic<bool> idle = false;
    b.whenIdle(base::DispatchQueue::main(), [&] { idle = true; });
    ASSERT_TRUE(waitFor([&] { return idle.load(); }));
    // Wrong bytes do not end the fetch: it has neither completed nor failed, and stays open for
    // another peer.
    EXPECT_FALSE(end.has_value());
    EXPECT_FALSE(std::filesystem::exists(root / "b" / "attachments" / token.id));

    // The same fetch, not started again, completes once a peer with matching bytes is linked.
    net->connect("b", "c");
    ASSERT_TRUE(waitFor([&] { return end.has_value(); }));
    ASSERT_TRUE(std::holds_alternative<FetchCompleted>(*end));
    EXPECT_EQ(std::get<FetchCompleted>(*end).data().valueOr(""), bytes);
}

// A file taken in is held under its hash whatever becomes of its source
// afterwards, and a source changed in place after it was taken in never
// reaches a peer as the attachment.
TEST_F(DocstoreStore, AnAttachmentKeepsItsBytesWhateverBecomesOfItsSource) {
    Store& a = open("a");
    Store& b = open("b");
    for (Store* s : {&a, &b}) ASSERT_TRUE(s->startSync().ok());
    net->connect("a", "b");
    ASSERT_TRUE(waitFor([&] { return b.presence().graph().remotePeers.size() == 1; }));
    // Fetches and waits for the end. An outcome without usable bytes gives a text in brackets,
    // which then shows in the failed comparison.
    auto fetch = [&](Store& s, const AttachmentToken& token) {
        std::optional<FetchEvent> end;
        auto fetcher = s.queries().fetchAttachment(token, base::DispatchQueue::main(), [&](const FetchEvent& e) {
            if (!std::holds_alternative<FetchProgress>(e)) end = e;
        });
        EXPECT_TRUE(waitFor([&] { return end.has_value(); }));
        auto done = end ? std::get_if<FetchCompleted>(&*end) : nullptr;
        return done ? done->data().valueOr("(unreadable)") : std::string("(not completed)");
    };
    // `afterwards` does to the source what its owner might do after handing it over. With
    // `throughLink` the source is a symbolic link to the file, and the change is made to that
    // link.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> afterwards;
        bool throughLink = false;
    };
    // These changes touch names and not the content that was taken in. A rename puts a new file in
    // place of the old, a removal drops the name, and the third makes the link point elsewhere.
    // Writing into the same file is a different matter and comes after the loop.
    const std::vector<Case> cases{
        {"replaced by a rename", [&](const std::filesystem::path& p) {
             std::ofstream(p.string() + ".new", std::ios::binary) << "other bytes";
             std::filesystem::rename(p.string() + ".new", p);
         }},
        {"removed", [](const std::filesystem::path& p) { std::filesystem::remove(p); }},
        {"named through a symbolic link, then retargeted", [&](const std::filesystem::path& p) {
             std::filesystem::remove(p);
             std::filesystem::create_symlink(writeFile("elsewhere.bin", "elsewhere"), p);
         }, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name of the case makes the content differ, and with it the hash, so no case is
        // served by a file left from an earlier one.
        const std::string bytes = std::string(300'000, 'q') + c.name;
        const std::string id = "d" + std::to_string(n++);
        auto target = writeFile(id + ".bin", bytes);
        auto source = target;
        if (c.throughLink) {
            source = root / (id + ".link");
            std::filesystem::create_symlink(target, source);
        }
        auto token = attach(a, source, {});
        ASSERT_EQ(token.id, sec::sha256Hex(bytes));
        c.afterwards(c.throughLink ? source : target);
        // A link kept in the folder would follow its target, and retargeting the source could then
        // change the attachment.
        EXPECT_FALSE(std::filesystem::is_symlink(root / "a" / "attachments" / token.id));
        // The document comes before the fetch, since a token that no document names would be
        // reported as deleted.
        insert(a, "docs", {{"_id", id}, {"file", Value(token)}});
        EXPECT_EQ(fetch(a, token), bytes);
        // No collection is subscribed in this test, so a's document does not travel and b is given
        // its own.
        insert(b, "docs", {{"_id", id}, {"file", Value(token)}});
        EXPECT_EQ(fetch(b, token), bytes);
    }

    // Written over in place once taken in: the peer checks what arrives and
    // keeps none of it (a store that had to copy the file still sends the
    // bytes it took in).
    const std::string bytes(300'000, 'w');
    auto source = writeFile("inplace.bin", bytes);
    auto token = attach(a, source, {});
    // Opened for reading and writing, which does not empty the file: four bytes change and the
    // length stays 300,000.
    std::fstream(source, std::ios::binary | std::ios::in | std::ios::out) << "XXXX";
    insert(b, "docs", {{"_id", "inplace"}, {"file", Value(token)}});
    std::optional<FetchEvent> end;
    auto fetcher = b.queries().fetchAttachment(token, base::DispatchQueue::main(), [&](const FetchEvent& e) {
        if (!std::holds_alternative<FetchProgress>(e)) end = e;
    });
    std::atomic<bool> idle = false;
    b.whenIdle(base::DispatchQueue::main(), [&] { idle = true; });
    ASSERT_TRUE(waitFor([&] { return idle.load(); }));
    // Two outcomes are accepted: the bytes as they were taken in, or no file at b. A fetch that
    // completes with changed bytes fails the test.
    if (auto done = end ? std::get_if<FetchCompleted>(&*end) : nullptr) {
        EXPECT_EQ(done->data().valueOr(""), bytes);
    } else {
        EXPECT_FALSE(std::filesystem::exists(root / "b" / "attachments" / token.id));
    }
}

// Writes posted together run as one task on the store's queue, yet keep
// their place among other work: an observer registered between two bursts
// first sees the writes before it, whole, and nothing of those after it.
TEST_F(DocstoreStore, WritesPostedAroundAnObserverKeepTheirPlace) {
    // The writes are posted without waiting, so those before the observer, its registration and
    // those after it queue up together.
    Store& a = open("a");
    const std::string insert = "INSERT INTO C DOCUMENTS (:doc) ON ID CONFLICT DO MERGE";
    // A plain int is enough, as the handlers run on the main queue that this thread turns.
    int done = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const std::string prefix = "r" + std::to_string(round) + "-";
        for (int i = 0; i < 50; ++i)
            a.queries().execute(insert, {{"doc", Value(Value::Map{{"_id", prefix + "before" + std::to_string(i)}})}},
                                base::DispatchQueue::main(), [&](auto) { ++done; });
        // Declared before the observer, so it is still there while the observer ends with the
        // round.
        std::vector<std::size_t> seen;
        auto observer = a.queries().registerObserver("SELECT * FROM C", {}, base::DispatchQueue::main(),
                                                     [&](const QueryResult& r) { seen.push_back(r.size()); });
        ASSERT_TRUE(observer.ok());
        for (int i = 0; i < 50; ++i)
            a.queries().execute(insert, {{"doc", Value(Value::Map{{"_id", prefix + "after" + std::to_string(i)}})}},
                                base::DispatchQueue::main(), [&](auto) { ++done; });
        // Rounds add to one collection. In round 0 the first result must hold 50 documents and the
        // last 100; in round 1 it is 150 and 200.
        const std::size_t total = std::size_t(100 * (round + 1));
        // Waits for the observer's last result as well as the completions, since either may come
        // in first.
        ASSERT_TRUE(waitFor([&] { return done == 100 * (round + 1) && !seen.empty() && seen.back() == total; }));
        EXPECT_EQ(seen.front(), total - 50);
    }
}

// A burst of writes shares commits: each completion comes once its write is
// in the file, in the order of the statements, and observers see fewer, whole
// results ending with every write. A write that fails fails alone.
TEST_F(DocstoreStore, ABurstOfWritesCommitsInGroupsAndCompletesOnlyOnceStored) {
    // The observer is there before the burst, so the number of its deliveries shows how far the
    // writes were grouped.
    Store& a = open("a");
    std::vector<std::size_t> seen;
    auto observer = a.queries().registerObserver("SELECT * FROM C", {}, base::DispatchQueue::main(),
                                                 [&](const QueryResult& r) { seen.push_back(r.size()); });
    // The result for the empty collection comes first and is waited for, so it cannot fall into
    // the burst.
    ASSERT_TRUE(waitFor([&] { return seen.size() == 1; }));
    const int count = 3000;
    std::vector<int> order;
    int failures = 0;
    int notInFile = 0;
    for (int i = 0; i < count; ++i) {
        Value::Map doc{{"_id", "m" + std::to_string(i)}, {"n", i}};
        // One bad document in the middle: its completion must carry an error while its neighbours
        // in the same group are stored.
        if (i == 1500) doc["_id"] = Value(42); // not a text id: refused
        a.queries().execute("INSERT INTO C DOCUMENTS (:doc) ON ID CONFLICT DO MERGE", {{"doc", Value(doc)}},
                            base::DispatchQueue::main(), [&, i](base::Result<QueryResult> r) {
                                // Recorded before the result is looked at, so the failed write has
                                // its place in the order too.
                                order.push_back(i);
                                if (!r.ok()) {
                                    ++failures;
                                    return;
                                }
                                // Opening the file for each write would be slow, so a few are
                                // looked up: 0, 500, 1000, 2000 and 2500. Number 1500 is the
                                // failed one and has returned already.
                                if (i % 500 != 0) return;
                                // Done means stored: another reader of the file finds it.
                                if (!fileHolds(root / "a" / "store.sqlite", "C", "m" + std::to_string(i))) ++notInFile;
                            });
    }
    // The last result has 2,999 documents, all but the refused one.
    ASSERT_TRUE(waitFor([&] { return int(order.size()) == count && !seen.empty() && seen.back() == std::size_t(count - 1); }));
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(notInFile, 0);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    // Fewer than 300 deliveries for 3,000 writes, which would not hold if each write were
    // delivered by itself.
    EXPECT_LT(seen.size(), std::size_t(count / 10));
    // The burst only adds documents, so a smaller size after a larger one would be an old result
    // delivered late.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// An observer's result is brought up to date from the documents each commit
// wrote, not read whole again: after every step of the table, each
// observer's last result is what a whole read of its query gives now, so
// the held result cannot drift (order, ties, filters, projection, deletes,
// evictions, a peer's batch, and a burst too large to follow by id).
TEST_F(DocstoreStore, ObservedResultsStayEqualToAWholeReadAfterEveryCommit) {
    // b is a second writer, so that one step can bring its changes in as a peer's batch.
    Store& a = open("a");
    Store& b = open("b");
    auto subA = a.sync().registerSubscription("SELECT * FROM C");
    auto subB = b.sync().registerSubscription("SELECT * FROM C");
    ASSERT_TRUE(subA.ok() && subB.ok());
    ASSERT_TRUE(a.startSync().ok());
    ASSERT_TRUE(b.startSync().ok());
    // The same arguments go to each query, though some name none of them; arguments left over are
    // accepted.
    const Value::Map args{{"k", "red"}, {"max", 5}};
    const std::vector<std::string> queries = {
        "SELECT * FROM C ORDER BY n ASC",
        "SELECT * FROM C ORDER BY n DESC",
        "SELECT _id FROM C WHERE k = :k ORDER BY n ASC",
        "SELECT * FROM C WHERE n < :max",
        "SELECT * FROM C",
    };
    // Sized once, before the observers exist: each handler keeps its index and writes to its own
    // slot, replacing the result before.
    std::vector<std::optional<QueryResult>> seen(queries.size());
    std::vector<std::unique_ptr<QueryObserver>> observers;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        auto o = a.queries().registerObserver(queries[i], args, base::DispatchQueue::main(),
                                              [&seen, i](const QueryResult& r) { seen[i] = r; });
        ASSERT_TRUE(o.ok()) << queries[i];
        observers.push_back(std::move(*o));
    }
    auto upsert = [&](Store& s, Value::Map doc) { insert(s, "C", std::move(doc)); };
    // Once the store is idle its deliveries have been made, so the last results can be compared.
    // ASSERT_TRUE in here ends this lambda and not the step that calls it.
    auto idle = [&](Store& s) {
        std::atomic<bool> done = false;
        s.whenIdle(base::DispatchQueue::main(), [&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done.load(); }));
    };
    struct Step {
        const char* what;
        std::function<void()> run;
    };
    // The steps build on one another and have to run in this order; the counts that the peer's
    // step waits for come from what the earlier ones left.
    const std::vector<Step> steps = {
        {"inserts, with ties and a missing order field",
         [&] {
             upsert(a, {{"_id", "d"}, {"n", 3}, {"k", "red"}});
             upsert(a, {{"_id", "b"}, {"n", 3}, {"k", "blue"}});
             upsert(a, {{"_id", "a"}, {"n", 7}, {"k", "red"}});
             upsert(a, {{"_id", "c"}, {"k", "red"}});
             upsert(a, {{"_id", "e"}, {"n", 1}});
         }},
        {"an update that moves an item", [&] { upsert(a, {{"_id", "a"}, {"n", 0}}); }},
        {"an update that takes an item out of a filter and one into it",
         [&] {
             EXPECT_TRUE(run(a, "UPDATE C SET k = :v WHERE _id = :id", {{"v", "blue"}, {"id", "d"}}).ok());
             EXPECT_TRUE(run(a, "UPDATE C SET n = :v WHERE _id = :id", {{"v", 2}, {"id", "b"}}).ok());
         }},
        {"a field removed by null", [&] { upsert(a, {{"_id", "e"}, {"n", nullptr}}); }},
        {"a delete", [&] { EXPECT_TRUE(run(a, "DELETE FROM C WHERE _id = :id", {{"id", "b"}}).ok()); }},
        {"an eviction and the id written again",
         [&] {
             EXPECT_TRUE(run(a, "EVICT FROM C WHERE _id = :id", {{"id", "c"}}).ok());
             // Lets the eviction be committed and delivered before the id comes back, so that the
             // observers see it go and return.
             idle(a);
             upsert(a, {{"_id", "c"}, {"n", 4}, {"k", "red"}});
         }},
        {"a peer's batch of inserts, an update and a delete",
         [&] {
             net->connect("a", "b");
             // At this point a, c, d and e are left, as b was deleted two steps earlier; the
             // second store has to hold these four before it changes them.
             ASSERT_TRUE(waitFor([&] { return count(b, "C") == 4; }));
             upsert(b, {{"_id", "p1"}, {"n", 2}, {"k", "red"}});
             upsert(b, {{"_id", "p2"}, {"n", 9}});
             upsert(b, {{"_id", "a"}, {"n", 8}});
             EXPECT_TRUE(run(b, "DELETE FROM C WHERE _id = :id", {{"id", "d"}}).ok());
             ASSERT_TRUE(waitFor([&] {
                 auto r = run(a, "SELECT * FROM C WHERE _id = :id", {{"id", "a"}});
                 // Four documents plus p1 and p2 less d make five. The update of a does not change
                 // the count, so its new value is waited for as well.
                 return count(a, "C") == 5 && r.ok() && r->size() == 1 && r->front().value().at("n") == Value(8);
             }));
         }},
        {"a burst of more documents than a commit names",
         [&] {
             std::atomic<int> done = 0;
             // The order field repeats every eleven documents, which gives long runs of ties, and
             // every second document matches the filter for red.
             for (int i = 0; i < 5000; ++i)
                 a.queries().execute("INSERT INTO C DOCUMENTS (:doc) ON ID CONFLICT DO MERGE",
                                     {{"doc", Value(Value::Map{{"_id", "m" + std::to_string(i)}, {"n", i % 11},
                                                               {"k", i % 2 ? "red" : "blue"}})}},
                                     base::DispatchQueue::main(), [&](auto) { ++done; });
             ASSERT_TRUE(waitFor([&] { return done == 5000; }));
         }},
        {"an update of many documents at once",
         [&] { EXPECT_TRUE(run(a, "UPDATE C SET n = :v WHERE k = :k", {{"v", 6}, {"k", "red"}}).ok()); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.run();
        // Without this wait an observer could still hold the result from before the step, and the
        // comparison would fail for no reason.
        idle(a);
        for (std::size_t i = 0; i < queries.size(); ++i) {
            auto whole = run(a, queries[i], args);
            ASSERT_TRUE(whole.ok());
            ASSERT_TRUE(seen[i].has_value()) << queries[i];
            // Compared as text, so a wrong order or a missing field fails as surely as a missing
            // document.
            EXPECT_EQ(textOf(*seen[i]), textOf(*whole)) << queries[i];
        }
    }
}

// Files of this process open under `dir`: what a store left open.
int openFilesUnder(const std::filesystem::path& dir) {
    int n = 0;
    std::error_code ec;
    // Each entry in this folder is a link named after an open descriptor that leads to its file.
    // With an error code passed in, a system without the folder gives an empty walk and no
    // exception.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        auto target = std::filesystem::read_symlink(fd.path(), ec);
        // The slash after the folder name keeps "s1" from matching files in "s10". A descriptor
        // that closed during the walk cannot be read and is skipped.
        if (!ec && target.string().rfind(dir.string() + "/", 0) == 0) ++n;
    }
    return n;
}

// An owner removes the store's folder right after letting the store go (a
// reset, a sign-out): the files must be closed by then, also while a write
// is being done on the store's queue, and nothing is told after the close.
TEST_F(DocstoreStore, ClosingWithAWriteInFlightLetsGoOfTheFilesAtOnce) {
    // These stores have no transport and are not put in the fixture's list, so the test alone
    // decides when each one ends.
    auto opened = [&](const std::filesystem::path& dir) {
        Store::Options o;
        o.identity = {"app", "key"};
        o.directory = dir;
        auto s = Store::open(std::move(o));
        EXPECT_TRUE(s.ok());
        return s.ok() ? std::move(*s) : nullptr;
    };
    // Large enough that the write takes a while on the store's queue.
    Value::Map doc{{"_id", Value("a")}, {"text", Value(std::string(1 << 17, 'x'))}};
    const std::string upsert = "INSERT INTO notes DOCUMENTS (:doc) ON ID CONFLICT DO MERGE";
    int toldAfterClose = 0;
    // One pass hits one moment of the write, so the close is tried 200 times at different delays,
    // each time in a fresh folder.
    for (int i = 0; i < 200; ++i) {
        const auto dir = root / ("s" + std::to_string(i));
        auto store = opened(dir);
        ASSERT_TRUE(store);
        // Shared with the handler, which may run after this iteration has moved on. It is set and
        // read on the main queue, so it needs no lock.
        auto closed = std::make_shared<bool>(false);
        store->queries().execute(upsert, {{"doc", Value(doc)}}, base::DispatchQueue::main(),
                                 [closed, &toldAfterClose](base::Result<QueryResult>) {
                                     if (*closed) ++toldAfterClose;
                                 });
        // Let go before, while and after the write runs.
        std::this_thread::sleep_for(std::chrono::microseconds(250 * (i % 8)));
        // The delay steps through eight values, 0 to 1,750 microseconds. Even rounds let the store
        // go after 0, 500, 1,000 or 1,500, and odd rounds call `close` after 250, 750, 1,250 or
        // 1,750.
        if (i % 2 == 0) {
            store.reset();
            // What it committed is still told, by tasks it queued before it
            // was gone: none comes behind this one.
            base::DispatchQueue::main().async([closed] { *closed = true; });
        } else {
            bool done = false;
            store->close(base::DispatchQueue::main(), [&done, closed] {
                *closed = true;
                done = true;
            });
            // The store counts as closed as soon as `close` returns, before its handler has been
            // told, and takes no new work such as starting to sync.
            EXPECT_TRUE(store->isClosed());
            EXPECT_FALSE(store->startSync().ok());
            ASSERT_TRUE(waitFor([&] { return done; }));
        }
        // After a `reset` the main loop has not been turned yet, so the files have to be closed by
        // the time the destructor returns.
        ASSERT_EQ(openFilesUnder(dir), 0) << "iteration " << i;
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        // A store still at work could write a file during the removal; the error and the folder's
        // existence are both checked for that.
        ASSERT_FALSE(ec) << "iteration " << i << ": " << ec.message();
        ASSERT_FALSE(std::filesystem::exists(dir)) << "iteration " << i;
    }
    // The condition never holds, so this turns the main queue for 50 ms and lets any late
    // completion run and be counted.
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(toldAfterClose, 0);
}

// A handler that runs on the store's own queue may let the store go: the
// store cannot wait there for its own task, and closes once that task returned.
TEST_F(DocstoreStore, LettingTheStoreGoFromItsOwnQueueDoesNotWaitForItself) {
    Store::Options o;
    o.identity = {"app", "key"};
    o.directory = root / "own";
    auto opened = Store::open(std::move(o));
    ASSERT_TRUE(opened.ok());
    // Turned into a shared pointer so that the handler can hold a share and be the last to let go.
    auto store = std::shared_ptr<Store>(std::move(*opened));
    insert(*store, "notes", {{"_id", Value("a")}});
    // The write leaves a WAL file behind. It must be seen here first, or its absence at the end
    // would prove nothing.
    ASSERT_TRUE(std::filesystem::exists(root / "own" / "store.sqlite-wal"));
    std::atomic<bool> mainLetGo{false};
    std::atomic<bool> handlerReturned{false};
    // The handler owns its share and gives it up on the first call; later calls find it empty and
    // return at once.
    auto observer = store->presence().observe([&, held = store](const PresenceGraph&) mutable {
        if (!held) return;
        while (!mainLetGo) std::this_thread::yield();
        held.reset(); // the last holder: the store ends on its own queue
        handlerReturned = true;
    });
    // The test's share goes before the flag is set, so the handler, which waits for the flag, is
    // sure to drop the last one.
    store.reset();
    mainLetGo = true;
    EXPECT_TRUE(waitFor([&] { return handlerReturned.load(); }));
    // SQLite removes the WAL when the last connection closes.
    EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(root / "own" / "store.sqlite-wal"); }));
    // The observer's handle outlives the store and is let go only once the store has closed.
    observer.reset();
}

} // namespace
} // namespace docstore

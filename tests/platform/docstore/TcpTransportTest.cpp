/*
 * Runs stores and bare transports against each other over loopback sockets inside one process, and
 * checks beacon encoding, key derivation and transport configuration by direct calls. The fixture
 * opens each store in its own directory, subscribes it to the rooms collection and then starts
 * sync. Query results are delivered on the main queue and links come and go in their own time, so
 * a test turns the main run loop until the state it wants is there or a time limit passes. A
 * transport either listens, dials a known port, or finds its peers by UDP beacons, and the tests
 * cover all three.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "base/DispatchQueue.h"
#include "base/RunLoop.h"
#include "docstore/Discovery.h"
#include "docstore/Store.h"
#include "docstore/TcpTransport.h"
#include "docstore/TransportConfig.h"

namespace docstore {
namespace {

// Stores in one process joined over TCP on 127.0.0.1 with TLS 1.3 and the
// shared key, as two devices on one network would be.
class DocstoreTcp : public ::testing::Test {
protected:
    // The process id and the test's name go into the path, so tests running side by side in
    // several processes do not open each other's stores.
    void SetUp() override {
        root = std::filesystem::temp_directory_path() /
               ("docstore-tcp-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again, so whatever an earlier run left under this name is
        // removed first.
        std::filesystem::remove_all(root);
    }
    void TearDown() override {
        // The stores go before their directory: each was opened on a folder below root.
        stores.clear();
        std::filesystem::remove_all(root);
    }
    // The reference stays good while more stores are opened, because the vector holds unique_ptrs
    // and growing it moves only the pointers. It ends at stores.clear() in TearDown.
    Store& open(const std::string& name, std::shared_ptr<TcpTransport> transport) {
        Store::Options o;
        // Each store gets this same identity, even one whose transport was made with another key
        // or application id, so the stores in a test differ only in their transports.
        o.identity = {"app", "key"};
        o.directory = root / name;
        o.transport = std::move(transport);
        o.deviceName = name;
        stores.push_back(Store::open(std::move(o)).value());
        Store& s = *stores.back();
        // The subscription is registered before sync starts, and its handle is held by the fixture
        // for the whole test.
        subscriptions.push_back(s.sync().registerSubscription("SELECT * FROM rooms").value());
        EXPECT_TRUE(s.startSync().ok());
        return s;
    }
    // A dial of 0 makes a listening transport, any other value one that does not listen and dials
    // that port on loopback. So transport("key", 0) is the first side, and its port() is what the
    // second side is given.
    std::shared_ptr<TcpTransport> transport(const std::string& key, std::uint16_t dial) {
        TcpTransport::Config c;
        c.applicationId = "app";
        c.sharedKey = key;
        c.listenAddress = "127.0.0.1";
        if (dial) {
            c.listen = false;
            c.staticPeers = {{"127.0.0.1", dial}};
        }
        return TcpTransport::make(c).value();
    }
    // Turns the asynchronous query into a plain count by running the main loop until the callback
    // has set n. A failed query and a wait of more than 5 seconds both give 0, so 0 alone does not
    // prove that the collection is empty. Tests call this inside a runUntil condition, so the main
    // loop has to bear being turned from within itself.
    std::size_t rooms(Store& s) {
        std::optional<std::size_t> n;
        s.queries().execute("SELECT * FROM rooms", {}, base::DispatchQueue::main(),
                            [&](base::Result<QueryResult> r) { n = r.ok() ? r->size() : 0; });
        base::RunLoop::main().runUntil([&] { return n.has_value(); }, std::chrono::seconds(5));
        return n.value_or(0);
    }

    std::filesystem::path root;
    std::vector<std::unique_ptr<Store>> stores;
    std::vector<std::unique_ptr<Subscription>> subscriptions;
};

TEST_F(DocstoreTcp, TwoStoresSyncOverTlsAndAWrongKeyStaysOut) {
    auto listening = transport("key", 0);
    // The port is already known before any store starts the transport, which lets the dialling
    // sides be configured with it.
    std::uint16_t port = listening->port();
    ASSERT_NE(port, 0);
    Store& a = open("a", listening);
    std::optional<bool> inserted;
    a.queries().execute("INSERT INTO rooms DOCUMENTS (:doc) ON ID CONFLICT DO MERGE",
                        {{"doc", Value(Value::Map{{"_id", "public"}, {"name", "Public Room"}})}},
                        base::DispatchQueue::main(), [&](base::Result<QueryResult> r) { inserted = r.ok(); });
    // The intruder is started before b, so by the time b has synced it has had at least as long to
    // get in, and finding it empty afterwards means something.
    Store& intruder = open("x", transport("other key", port));
    Store& b = open("b", transport("key", port));
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return rooms(b) == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(b.presence().graph().remotePeers.size(), 1u);
    EXPECT_EQ(b.presence().graph().remotePeers.at(0).connections.at(0).type, "TCP");
    // One peer at a, the side both others dialled, shows that the intruder is not counted there
    // either.
    EXPECT_EQ(a.presence().graph().remotePeers.size(), 1u);
    EXPECT_EQ(rooms(intruder), 0u);
    EXPECT_TRUE(intruder.presence().graph().remotePeers.empty());

    // Stopping takes the peer away; starting again brings it back.
    b.stopSync();
    // The stop is made on b but watched from a, which has to notice the loss through the link;
    // that takes time, hence the wait.
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return a.presence().graph().remotePeers.empty(); },
                                               std::chrono::seconds(10)));
    ASSERT_TRUE(b.startSync().ok());
    // The same store and transport objects are started a second time here, so stopping must leave
    // them able to start again.
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return a.presence().graph().remotePeers.size() == 1; },
                                               std::chrono::seconds(10)));
}

// A UDP port free on 127.0.0.1 a moment ago.
std::uint16_t freeUdpPort() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was zeroed by the initialiser, so the kernel picks a free one, and getsockname
    // reads back which.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Two devices that know nothing of each other but the beacon's address: on
// one host each hears on a port of its own and sends to the other's, as a
// multicast group would carry it on a network.
TEST_F(DocstoreTcp, DevicesFindEachOtherByTheirBeaconsAndGetOneLink) {
    const std::uint16_t portA = freeUdpPort(), portB = freeUdpPort(), portC = freeUdpPort();
    auto beaconing = [&](const std::string& applicationId, std::uint16_t hears, std::uint16_t sendsTo,
                         const std::string& name) {
        TransportConfig c;
        c.listenAddress = "127.0.0.1";
        // BeaconConfig takes the port sent to before the port heard on, the reverse of this
        // lambda's parameters. At 100 ms a beacon, the wait of 500 ms further down covers about
        // five.
        c.beacon = BeaconConfig{"127.0.0.1", sendsTo, hears, std::chrono::milliseconds(100), {}};
        auto made = makeTransport(Identity{applicationId, "key"}, c, name);
        EXPECT_TRUE(made.ok());
        auto tcp = std::dynamic_pointer_cast<TcpTransport>(*made);
        // The cast gives null if makeTransport chose another kind of transport, so the pointer is
        // tested before it is used.
        EXPECT_TRUE(tcp && tcp->discovering());
        return tcp;
    };
    // The ports cross over: A hears on portA and sends to portB, B the reverse. The third store
    // sends to portA and hears on portC, to which nothing here sends, so it is A that receives
    // beacons from another application.
    Store& a = open("a", beaconing("app", portA, portB, "a"));
    Store& b = open("b", beaconing("app", portB, portA, "b"));
    // Another application's device hears A's beacons and is not dialled.
    Store& other = open("c", beaconing("another app", portC, portA, "c"));
    a.queries().execute("INSERT INTO rooms DOCUMENTS (:doc) ON ID CONFLICT DO MERGE",
                        {{"doc", Value(Value::Map{{"_id", "public"}})}}, base::DispatchQueue::main(),
                        [](base::Result<QueryResult>) {});
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return rooms(b) == 1; }, std::chrono::seconds(20)));
    // A few more beacons each way change nothing: still one link.
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(500));
    // A hears from both B and the other application, yet counts one peer.
    EXPECT_EQ(a.presence().graph().remotePeers.size(), 1u);
    EXPECT_EQ(b.presence().graph().remotePeers.size(), 1u);
    EXPECT_TRUE(other.presence().graph().remotePeers.empty());

    // A device that went away is dialled again when its beacons come back.
    b.stopSync();
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return a.presence().graph().remotePeers.empty(); },
                                               std::chrono::seconds(10)));
    ASSERT_TRUE(b.startSync().ok());
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return a.presence().graph().remotePeers.size() == 1; },
                                               std::chrono::seconds(10)));
}

// Connects a plain socket that never reads, then sends until the transport gives the link up. The
// outbox bound is what ends it: without one, the unsent pieces would pile up in memory.
TEST(DocstoreTcpOutbox, APeerThatNeverReadsLosesItsLinkInsteadOfGrowingOurMemory) {
    struct Links : TransportListener {
        // Both fields are atomic because the callbacks may come on another thread than the one
        // polling them. A value of 0 in up stands for no link yet, so the test relies on link ids
        // being other than 0.
        std::atomic<LinkId> up{0};
        std::atomic<bool> down{false};
        void linkUp(LinkId link, const std::string&, const std::string&, const std::string&) override { up = link; }
        void linkDown(LinkId) override { down = true; }
        void received(LinkId, const std::string&) override {}
    };
    TcpTransport::Config c;
    c.applicationId = "app";
    c.sharedKey = "key";
    c.listenAddress = "127.0.0.1";
    // With TLS off a bare TCP connect is enough to bring the link up; the test's socket takes no
    // part in a handshake and sends nothing.
    c.tls = false;
    auto transport = TcpTransport::make(c).value();
    auto links = std::make_shared<Links>();
    transport->start(links);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(transport->port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return links->up != 0; }, std::chrono::seconds(5)));
    // The peer reads nothing: what we send waits, up to the bound.
    const std::string piece(1024 * 1024, 'x');
    // The kernel's socket buffers take some of the data before the outbox starts to fill, so the
    // loop may send 64 MiB more than the bound. Were the bound 16 MiB, that would be up to 80
    // pieces of 1 MiB. It ends early once the link is down.
    for (std::size_t i = 0; i < TcpTransport::kMaxOutboxBytes / piece.size() + 64 && !links->down; ++i)
        transport->send(links->up, piece);
    // The loop can run out before linkDown has been called, so the callback gets its own time to
    // arrive.
    EXPECT_TRUE(base::RunLoop::main().runUntil([&] { return links->down.load(); }, std::chrono::seconds(10)));
    transport->stop();
    ::close(fd);
}

// The TCP sockets of this process with one end at `port` on 127.0.0.1 (both
// ends of a link between two transports of this process), each with whether
// it sends a small write at once (TCP_NODELAY).
std::vector<bool> linkSocketsSendAtOnce(std::uint16_t port) {
    std::vector<bool> found;
    // The process's open descriptors are listed as entries named by number in /proc/self/fd, which
    // ties this helper to Linux.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in local{}, peer{};
        socklen_t localLength = sizeof local, peerLength = sizeof peer;
        int type = 0;
        socklen_t typeLength = sizeof type;
        // Descriptors that are not sockets fail this call, and datagram sockets fail the type
        // test.
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM) continue;
        // Stream sockets of other families, such as Unix ones, are passed over, as their address
        // cannot be read as a sockaddr_in.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 || local.sin_family != AF_INET)
            continue;
        // The listening socket has no peer.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) continue;
        // The accepted end has the port as its local one, the dialling end as its peer's, so one
        // link inside this process gives two entries.
        if (ntohs(local.sin_port) != port && ntohs(peer.sin_port) != port) continue;
        // Stays 0 if the option cannot be read, so such a socket counts as one that holds writes
        // back.
        int noDelay = 0;
        socklen_t noDelayLength = sizeof noDelay;
        ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &noDelayLength);
        found.push_back(noDelay != 0);
    }
    return found;
}

// A link carries small frames back and forth (a chat message, the requests
// and answers that fetch a document): each goes out as it is written, on
// both ends. Held back by Nagle's rule until the peer acknowledged the frame
// before, which it does only after up to 40 ms, every chat message took at
// least that long to reach the other device.
TEST(DocstoreTcpLinks, BothEndsOfALinkSendEachFrameAtOnce) {
    struct Links : TransportListener {
        std::atomic<int> up{0};
        void linkUp(LinkId, const std::string&, const std::string&, const std::string&) override { ++up; }
        void linkDown(LinkId) override {}
        void received(LinkId, const std::string&) override {}
    };
    for (const bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "with TLS" : "without TLS");
        TcpTransport::Config c;
        c.applicationId = "app";
        c.sharedKey = "key";
        c.listenAddress = "127.0.0.1";
        c.tls = tls;
        auto listening = TcpTransport::make(c).value();
        // The same configuration becomes the dialling side's: no listening, and the first
        // transport's port as its one peer.
        c.listen = false;
        c.staticPeers = {{"127.0.0.1", listening->port()}};
        auto dialing = TcpTransport::make(c).value();
        auto a = std::make_shared<Links>();
        auto b = std::make_shared<Links>();
        listening->start(a);
        dialing->start(b);
        // Either end may learn of the link first, so both are waited for before the sockets are
        // inspected.
        ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return a->up > 0 && b->up > 0; }, std::chrono::seconds(20)));
        // Comparing whole vectors also checks the count: a missing end or a stray third socket
        // fails, and the order does not matter since both values must be true.
        EXPECT_EQ(linkSocketsSendAtOnce(listening->port()), (std::vector<bool>{true, true}));
        dialing->stop();
        listening->stop();
    }
}

TEST(DocstoreTransportConfig, TheLocalNetworkOffMakesNoTransportAndABadBeaconAddressIsAnError) {
    TransportConfig off;
    off.lan = false;
    auto none = makeTransport(Identity{"app", "key"}, off, "a");
    ASSERT_TRUE(none.ok());
    // Switched off is a success holding a null pointer, not an error, so a caller has to test the
    // pointer as well as ok().
    EXPECT_EQ(*none, nullptr);
    TransportConfig bad;
    bad.listenAddress = "127.0.0.1";
    // The unusable address must be reported when the transport is made, not later when it is
    // started.
    bad.beacon = BeaconConfig{"not an address", 15029, 0, std::chrono::milliseconds(1000), {}};
    EXPECT_FALSE(makeTransport(Identity{"app", "key"}, bad, "a").ok());
}

TEST(DocstoreBeacon, RoundTripsAndRefusesAnythingElse) {
    Beacon beacon{Beacon::hashApplicationId("app"), 42, 4711, "Tablet Ø 3"};
    auto back = Beacon::decode(beacon.encode());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->applicationHash, beacon.applicationHash);
    EXPECT_EQ(back->instance, 42u);
    EXPECT_EQ(back->port, 4711);
    EXPECT_EQ(back->deviceName, "Tablet Ø 3");
    EXPECT_NE(Beacon::hashApplicationId("app"), Beacon::hashApplicationId("app2"));

    // A long name is cut to what fits, never inside a character.
    Beacon longName{1, 2, 3, std::string(62, 'x') + "Ø"};
    auto cut = Beacon::decode(longName.encode());
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->deviceName, std::string(62, 'x'));

    const std::string good = beacon.encode();
    // Gives a copy of the good beacon with one byte replaced, so a refusal can only come from that
    // byte.
    auto with = [&](std::size_t at, char c) {
        std::string s = good;
        s[at] = c;
        return s;
    };
    struct Case {
        std::string bytes;
        const char* why;
    };
    // The first six cases spoil the bytes of a valid beacon or leave them out; the last four carry
    // bad field values through encode(), and decode() has to be the one to refuse them.
    const Case cases[] = {
        {"", "empty"},
        {good.substr(0, 20), "short"},
        {good + "x", "a byte more than its name"},
        {good + std::string(200, 'x'), "too long"},
        {with(0, 'X'), "another magic"},
        {with(4, 2), "another version"},
        {Beacon{1, 0, 3, "a"}.encode(), "instance 0"},
        {Beacon{1, 2, 0, "a"}.encode(), "port 0"},
        {Beacon{1, 2, 3, "a\xff"}.encode(), "not UTF-8"},
        {Beacon{1, 2, 3, "a\nb"}.encode(), "a control character"},
    };
    for (const Case& c : cases) EXPECT_FALSE(Beacon::decode(c.bytes)) << c.why;
}

TEST(DocstoreTcpKey, DerivedFromTheSharedKeyAndTheApplication) {
    // Each device derives the key by itself, so equal inputs must give equal keys, while a change
    // in either the application or the shared key must give another one.
    EXPECT_EQ(derivePresharedKey("app", "key").size(), 32u);
    EXPECT_EQ(derivePresharedKey("app", "key"), derivePresharedKey("app", "key"));
    EXPECT_NE(derivePresharedKey("app", "key"), derivePresharedKey("app2", "key"));
    EXPECT_NE(derivePresharedKey("app", "key"), derivePresharedKey("app", "key2"));
    EXPECT_NE(derivePresharedKey("app", "key"), std::string("key"));
}

} // namespace
} // namespace docstore

/*
 * Checks that a device is listed as a peer only after it has proven, with a signature bound to the
 * very link it speaks on, that it holds the key its site id is made from. The first fixture steps
 * an in-memory network by hand: a hand device joins replicator b, the network is drained, a chosen
 * hello is sent, and after a second drain the peers, the link and the log are examined. The second
 * fixture opens whole stores on disk and follows the key file through creation, reopening and
 * damage. Between them stand checks of the signature functions alone.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "base/Clock.h"
#include "base/DispatchQueue.h"
#include "base/RunLoop.h"
#include "docstore/DeviceKey.h"
#include "docstore/Engine.h"
#include "docstore/MemoryNetwork.h"
#include "docstore/Replicator.h"
#include "docstore/Store.h"
#include "docstore/TcpTransport.h"
#include "docstore/Wire.h"
#include "sec/Hex.h"

namespace docstore {
namespace {

// A device that speaks the wire by hand: it records what it hears and the
// binding of each link, and sends whatever hello the test makes.
class HandDevice : public TransportListener {
public:
    explicit HandDevice(std::shared_ptr<Transport> transport) : transport(std::move(transport)) {}
    // Keeps only the latest link and binding, which is enough because each hand device here is
    // connected once. The binding must be kept, since a hello can be signed only once the link's
    // value is known.
    void linkUp(LinkId l, const std::string&, const std::string&, const std::string& b) override {
        std::lock_guard lock(mutex);
        link = l;
        binding = b;
    }
    void linkDown(LinkId) override {
        std::lock_guard lock(mutex);
        down = true;
    }
    void received(LinkId, const std::string& text) override {
        std::lock_guard lock(mutex);
        heard.push_back(text);
    }
    std::shared_ptr<Transport> transport;
    std::mutex mutex;
    LinkId link = 0;
    std::string binding;
    bool down = false;
    std::vector<std::string> heard;
};

// The signer, the site and the key are separate arguments so that a test can make them disagree,
// for instance the own key signing for another device's site. The signature covers what helloProof
// makes of binding and site, so the same hello does not verify on a link with another binding.
wire::Hello signedHello(const DeviceKey& signer, const std::string& site, const std::vector<std::uint8_t>& key,
                        const std::string& binding) {
    wire::Hello h{site, "Hand device", wire::kBlobProtocol};
    h.proof = wire::kProofProtocol;
    h.key = key;
    h.signature = signer.sign(wire::helloProof(binding, site));
    return h;
}

// A replicator "b" on a stepped network, and hand devices the test joins to it.
class DocstoreHelloProof : public ::testing::Test {
protected:
    // One key serves both the engine's site id and the replicator's signatures, so that b's own
    // hello is consistent. The replicator must exist before the transport is started with it, and
    // the hooks must be filled in before they are passed to its constructor.
    void SetUp() override {
        key = DeviceKey::generate().value();
        engine = Engine::open({{}, key->siteId(), clock}).value();
        auto transport = net->endpoint("b");
        Replicator::Hooks hooks;
        hooks.log = [this](const std::string& what) { logs.push_back(what); };
        hooks.peersChanged = [this] { ++peersChanged; };
        replicator = std::make_shared<Replicator>(*engine, key, transport, "b", hooks);
        replicator->setSubscriptions({"C"});
        transport->start(replicator);
    }
    // The listener is started before the connection is made, so that it hears the link come up. A
    // transport takes its listener as a weak pointer, so devices has to hold the owning one.
    // Callers drain the network before they read the binding.
    std::shared_ptr<HandDevice> hand(const std::string& name) {
        auto d = std::make_shared<HandDevice>(net->endpoint(name));
        d->transport->start(d);
        devices.push_back(d);
        net->connect(name, "b");
        return d;
    }

    std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
    std::shared_ptr<MemoryNetwork> net = MemoryNetwork::make();
    std::shared_ptr<const DeviceKey> key;
    // Declared before the replicator, which is built on a reference to it, so the fixture lets go
    // of the replicator first.
    std::unique_ptr<Engine> engine;
    std::shared_ptr<Replicator> replicator;
    std::vector<std::shared_ptr<HandDevice>> devices;
    std::vector<std::string> logs;
    int peersChanged = 0;
    // The seed is fixed, so whatever drain draws from it is the same on every run.
    std::mt19937 random{3};
};

// Every case gets a fresh link and differs from the accepted one in a single respect where it can,
// so a refusal points at the check that caused it. The four outcomes have to agree: listed,
// connected, not logged as refused, and found under the right site and key.
TEST_F(DocstoreHelloProof, OnlyAHelloSignedForItsLinkWithTheKeyOfItsSiteIsTaken) {
    auto own = DeviceKey::generate().value();    // the hand device's
    auto victim = DeviceKey::generate().value(); // a device it would pass for
    // A hello of the victim's, as the victim signed it on a link of its own.
    auto elsewhere = hand("elsewhere");
    net->drain(random);
    // The signature in this hello is genuine. Only the binding is wrong, being that of the link to
    // elsewhere, so the case fails on the link and nothing else.
    const std::string replayed = wire::encode(signedHello(*victim, victim->siteId(), victim->publicKey(), elsewhere->binding));

    struct Case {
        const char* what;
        // A function and not a finished text, because the binding to sign exists only after the
        // case's own link is up.
        std::function<std::string(const std::string& binding)> hello;
        bool taken;
    } cases[] = {
        {"signed for this link with its own key",
         [&](const std::string& b) { return wire::encode(signedHello(*own, own->siteId(), own->publicKey(), b)); }, true},
        {"the victim's site with its own key",
         [&](const std::string& b) { return wire::encode(signedHello(*own, victim->siteId(), own->publicKey(), b)); },
         false},
        {"the victim's site and key, signed with its own",
         [&](const std::string& b) { return wire::encode(signedHello(*own, victim->siteId(), victim->publicKey(), b)); },
         false},
        {"the victim's hello replayed from another link", [&](const std::string&) { return replayed; }, false},
        {"no proof, as an earlier build",
         [&](const std::string&) { return wire::encode(wire::Hello{own->siteId(), "Old", wire::kBlobProtocol}); },
         false},
        {"a proof of a kind not known here",
         [&](const std::string&) {
             // Spelled out as JSON, with proof 2 and neither key nor signature.
             return std::string(R"({"t":"hello","site":")") + own->siteId() + R"(","name":"New","proof":2})";
         },
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "hand" + std::to_string(n++);
        auto device = hand(name);
        net->drain(random);
        // Counted after the link is up and before the hello is sent, so that only lines logged
        // because of the hello count as a refusal.
        const std::size_t logged = logs.size();
        {
            std::lock_guard lock(device->mutex);
            ASSERT_FALSE(device->binding.empty());
            // What b says first is its own hello, proven for this link.
            ASSERT_FALSE(device->heard.empty());
            auto hello = wire::decode(device->heard.front());
            ASSERT_TRUE(hello.ok());
            auto* h = std::get_if<wire::Hello>(&*hello);
            ASSERT_TRUE(h);
            EXPECT_EQ(h->site, key->siteId());
            // The check uses the binding the hand device was told, so it holds only if both ends
            // of the link were given the same value.
            EXPECT_TRUE(verifySignature(h->key, wire::helloProof(device->binding, h->site), h->signature));
        }
        device->transport->send(device->link, c.hello(device->binding));
        net->drain(random);
        auto peers = replicator->peers();
        const bool listed = std::any_of(peers.begin(), peers.end(),
                                        [&](const RemotePeer& p) { return p.address == "memory:" + name; });
        EXPECT_EQ(listed, c.taken);
        EXPECT_EQ(net->connected(name, "b"), c.taken) << "a refused hello closes its link";
        EXPECT_EQ(logs.size() > logged, !c.taken) << "a refusal is logged";
        if (c.taken) {
            // The link to elsewhere was never cut and never sent a hello, so a count of one also
            // shows that an unproven link is not listed.
            ASSERT_EQ(peers.size(), 1u);
            EXPECT_EQ(peers[0].site, own->siteId());
            EXPECT_EQ(peers[0].key, own->publicKey());
            net->cut(name, "b");
        }
    }
    EXPECT_TRUE(replicator->peers().empty());
}

// Being accepted once does not exempt a link from later checks. The second hello names another
// device's site and key but is signed with the first key, so its signature does not match. The
// peer must vanish, the link must close and peersChanged must be called again.
TEST_F(DocstoreHelloProof, AProvenPeerThatSendsABadHelloLaterLosesItsLink) {
    auto own = DeviceKey::generate().value();
    auto device = hand("d");
    net->drain(random);
    device->transport->send(device->link, wire::encode(signedHello(*own, own->siteId(), own->publicKey(), device->binding)));
    net->drain(random);
    ASSERT_EQ(replicator->peers().size(), 1u);
    const int changes = peersChanged;
    auto other = DeviceKey::generate().value();
    device->transport->send(device->link, wire::encode(signedHello(*own, other->siteId(), other->publicKey(), device->binding)));
    net->drain(random);
    EXPECT_TRUE(replicator->peers().empty());
    EXPECT_FALSE(net->connected("d", "b"));
    EXPECT_GT(peersChanged, changes);
}

// A site id is the hex text of the public key, which lets a receiver check that the two belong
// together. Verification must fail, not crash, on one changed byte, another key, a signature one
// byte short and an empty key.
TEST(DocstoreDeviceKey, SignaturesVerifyOnlyForTheirBytesAndKey) {
    auto a = DeviceKey::generate().value();
    auto b = DeviceKey::generate().value();
    const std::string signature = a->sign("bytes");
    ASSERT_EQ(signature.size(), DeviceKey::kSignatureBytes);
    EXPECT_EQ(a->siteId(), sec::hexString(a->publicKey()));
    EXPECT_EQ(siteIdOfKey(a->publicKey()), a->siteId());
    EXPECT_TRUE(verifySignature(a->publicKey(), "bytes", signature));
    EXPECT_FALSE(verifySignature(a->publicKey(), "bytez", signature));
    EXPECT_FALSE(verifySignature(b->publicKey(), "bytes", signature));
    EXPECT_FALSE(verifySignature(a->publicKey(), "bytes", signature.substr(1)));
    EXPECT_FALSE(verifySignature({}, "bytes", signature));
    PresencePeer peer;
    peer.peerKey = a->publicKey();
    peer.peerKeyString = a->siteId();
    EXPECT_TRUE(Signatures::verify(peer, "bytes", signature));
    // A peer whose key string names another key than its bytes is no peer.
    peer.peerKeyString = b->siteId();
    EXPECT_FALSE(Signatures::verify(peer, "bytes", signature));
}

// Opens real stores under a directory named after the process and the test, so that parallel runs
// do not share files.
class DocstoreStoreKey : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::filesystem::temp_directory_path() /
               ("docstore-key-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        // Nothing in these tests drains the network, so it has to deliver by itself while the main
        // loop runs.
        net->setAutomatic(true);
    }
    void TearDown() override {
        // The stores are closed before the directory that holds their files is removed.
        stores.clear();
        std::filesystem::remove_all(root);
    }
    // Hands back the result unopened, so that a test can expect a failure. Without a transport the
    // store gets the endpoint of its own name on the in-memory network, which is the name to pass
    // to connect.
    base::Result<std::unique_ptr<Store>> openAt(const std::string& name, std::shared_ptr<Transport> transport = {}) {
        Store::Options o;
        o.identity = {"app", "key"};
        o.directory = root / name;
        o.transport = transport ? std::move(transport) : net->endpoint(name);
        o.deviceName = "Device " + name;
        return Store::open(std::move(o));
    }
    // The reference survives later calls, since the vector holds pointers to the stores, but it
    // ends when stores is cleared.
    Store& open(const std::string& name, std::shared_ptr<Transport> transport = {}) {
        auto s = openAt(name, std::move(transport));
        EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().failureReason());
        stores.push_back(std::move(*s));
        return *stores.back();
    }
    static bool waitFor(const std::function<bool()>& condition) {
        return base::RunLoop::main().runUntil(condition, std::chrono::seconds(10));
    }
    // Runs the main loop until the query has answered, even when it is itself called from a
    // waitFor condition. A failed query counts as 0, so a caller waiting for 3 simply asks again.
    std::size_t count(Store& s) {
        std::optional<std::size_t> n;
        s.queries().execute("SELECT * FROM C", {}, base::DispatchQueue::main(),
                            [&](base::Result<QueryResult> r) { n = r.ok() ? r->size() : 0; });
        EXPECT_TRUE(waitFor([&] { return n.has_value(); }));
        return n.value_or(0);
    }

    std::filesystem::path root;
    std::shared_ptr<MemoryNetwork> net = MemoryNetwork::make();
    std::vector<std::unique_ptr<Store>> stores;
};

TEST_F(DocstoreStoreKey, AStoreOfAnEarlierBuildTakesAKeyAndKeepsItsDocumentsAndPeers) {
    // The earlier build: a random site id, no key file.
    std::string oldSite;
    {
        std::filesystem::create_directories(root / "a");
        // Opening the engine directly, with an empty site id, bypasses the store and so writes no
        // key file, as the check after the block confirms. The block closes the database before
        // the store opens the same one.
        auto e = Engine::open({root / "a" / "store.sqlite", {}, std::make_shared<base::ManualClock>()}).value();
        oldSite = e->siteId();
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(e->execute("INSERT INTO C DOCUMENTS (:doc) ON ID CONFLICT DO MERGE",
                                   {{"doc", Value(Document{{"_id", Value("d" + std::to_string(i))}, {"v", i}})}}).ok());
    }
    ASSERT_FALSE(std::filesystem::exists(root / "a" / DeviceKey::kFileName));

    std::string site;
    {
        Store& a = open("a");
        // Copied, because the store is gone by the time it is compared with the reopened one.
        site = a.siteId();
        EXPECT_NE(site, oldSite);
        // The file exists by now, so this loads it. Had a new key been made instead, its site id
        // would not match the store's.
        auto key = DeviceKey::loadOrCreate(root / "a" / DeviceKey::kFileName).value();
        EXPECT_EQ(site, key->siteId());
        EXPECT_EQ(count(a), 3u);
        struct stat st{};
        ASSERT_EQ(::stat((root / "a" / DeviceKey::kFileName).c_str(), &st), 0);
        // The mask drops the file type bits, leaving the permissions: read and write for the
        // owner, nothing for others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // No temporary file of the write stays behind.
        std::size_t files = 0;
        // Counts names that contain the key file's name, so a leftover with a suffix or prefix
        // added to it would make the total 2.
        for (const auto& entry : std::filesystem::directory_iterator(root / "a"))
            files += entry.path().filename().string().find(DeviceKey::kFileName) != std::string::npos;
        EXPECT_EQ(files, 1u);

        // A peer learns its documents, and the other way round.
        Store& b = open("b");
        ASSERT_TRUE(b.sync().registerSubscription("SELECT * FROM C").ok());
        auto sub = a.sync().registerSubscription("SELECT * FROM C").value();
        auto subB = b.sync().registerSubscription("SELECT * FROM C").value();
        ASSERT_TRUE(a.startSync().ok());
        ASSERT_TRUE(b.startSync().ok());
        net->connect("a", "b");
        ASSERT_TRUE(waitFor([&] { return count(b) == 3; }));
        PresenceGraph g = b.presence().graph();
        ASSERT_EQ(g.remotePeers.size(), 1u);
        EXPECT_EQ(g.remotePeers[0].peerKeyString, site);
        EXPECT_EQ(g.remotePeers[0].peerKey, key->publicKey());
        // Both stores are closed here so that the next open of a starts from what is on disk: the
        // same key file has to yield the same site id.
        stores.clear();
        net->cut("a", "b");
    }
    // Opened again, it is the same device.
    Store& again = open("a");
    EXPECT_EQ(again.siteId(), site);
    EXPECT_EQ(count(again), 3u);
}

// Replacing an unreadable key would silently turn the store into another device, so opening must
// fail and leave the file byte for byte as it was. The damage is a short text, an empty file and
// 8192 bytes of one letter.
TEST_F(DocstoreStoreKey, ADamagedKeyFileIsAnErrorAndIsNotReplaced) {
    std::string site;
    {
        Store& a = open("a");
        site = a.siteId();
        stores.clear();
    }
    const auto file = root / "a" / DeviceKey::kFileName;
    for (const std::string& damage : {std::string("not a key"), std::string(), std::string(8192, 'k')}) {
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before the store opens it.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << damage;
        auto s = openAt("a");
        EXPECT_FALSE(s.ok());
        std::ifstream in(file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damage);
    }
}

// Without TLS there is no session from which to take a value for the link, so a hello has nothing
// to be bound to and neither side may list the other.
TEST_F(DocstoreStoreKey, OverTcpWithoutTlsNoPeerCanProveItself) {
    auto tcp = [](std::uint16_t other) {
        TcpTransport::Config c;
        c.applicationId = "app";
        c.sharedKey = "key";
        c.listenAddress = "127.0.0.1";
        c.tls = false;
        // Zero means nobody to dial: the first transport only listens, and the second is given its
        // port.
        if (other) c.staticPeers = {{"127.0.0.1", other}};
        return TcpTransport::make(c).value();
    };
    auto listening = tcp(0);
    const std::uint16_t port = listening->port();
    Store& a = open("a", listening);
    Store& b = open("b", tcp(port));
    ASSERT_TRUE(a.startSync().ok());
    ASSERT_TRUE(b.startSync().ok());
    // Links come up and are refused; nobody is ever listed.
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(1500));
    // An absence has no event to wait for, so the loop above runs its full 1.5 seconds on a
    // condition that never holds before both lists are read.
    EXPECT_TRUE(a.presence().graph().remotePeers.empty());
    EXPECT_TRUE(b.presence().graph().remotePeers.empty());
}

} // namespace
} // namespace docstore

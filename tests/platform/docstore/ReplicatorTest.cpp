/*
 * Drives Replicators on real Engines over a MemoryNetwork to check how changes spread between
 * peers, and then checks the wire format by itself. The fixture's `add` builds a peer and starts
 * its transport; a test then connects peers by name, writes through their engines, and moves
 * messages with `drain` or `step` before it compares what the engines hold. The peers of a test
 * share one manual clock, one network and one seeded generator. The codec tests need no network:
 * they encode a message, decode it, and compare the two, or feed `decode` something it has to
 * refuse.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "base/Clock.h"
#include "docstore/Engine.h"
#include "docstore/MemoryNetwork.h"
#include "docstore/Replicator.h"
#include "docstore/Wire.h"

namespace docstore {
namespace {

// Engines with replicators on a stepped MemoryNetwork, without the Store's
// threads: the test decides when each message arrives.
class DocstoreReplicator : public ::testing::Test {
protected:
    // The order of the fields matters: the replicator is built on `*engine`, and fields are
    // destroyed last to first, so the engine goes after the replicator handle and the transport.
    struct Peer {
        std::shared_ptr<const DeviceKey> key;
        std::unique_ptr<Engine> engine;
        std::shared_ptr<Transport> transport;
        std::shared_ptr<Replicator> replicator;
        std::vector<std::string> logs;
    };

    // The Peer lives on the heap, so the reference returned here and the pointer in the log hook
    // stay valid when `peers` grows and moves its elements.
    Peer& add(const std::string& name) {
        auto p = std::make_unique<Peer>();
        p->key = DeviceKey::generate().value();
        // The engine writes under the site id of the peer's own key, the same id the peer shows to
        // others. No test here advances the clock.
        p->engine = Engine::open({{}, p->key->siteId(), clock}).value();
        p->transport = net->endpoint(name);
        Peer* raw = p.get();
        Replicator::Hooks hooks;
        hooks.log = [raw](const std::string& what) { raw->logs.push_back(what); };
        p->replicator = std::make_shared<Replicator>(*p->engine, p->key, p->transport, name, hooks);
        p->replicator->setSubscriptions({"C"});
        p->transport->start(p->replicator);
        peers.push_back(std::move(p));
        return *peers.back();
    }
    // The write goes straight to the engine, so `localChanged` has to tell the replicator that
    // there is something to send. ASSERT_TRUE leaves this helper when the insert fails, not the
    // test that called it.
    void write(Peer& p, const std::string& id, int v) {
        ASSERT_TRUE(p.engine->execute("INSERT INTO C DOCUMENTS (:doc) ON ID CONFLICT DO MERGE",
                                      {{"doc", Value(Document{{"_id", Value(id)}, {"v", v}})}}).ok());
        p.replicator->localChanged();
    }
    // Counts documents, where `Engine::registers` counts the changes behind them; the tests below
    // use both.
    std::size_t count(Peer& p) { return p.engine->execute("SELECT * FROM C", {})->size(); }

    std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
    std::shared_ptr<MemoryNetwork> net = MemoryNetwork::make();
    std::vector<std::unique_ptr<Peer>> peers;
    // A fixed seed makes the order in which messages arrive the same on each run.
    std::mt19937 random{7};
};

// b stands between a and c and writes nothing itself, so it has to pass on changes that came from
// another peer.
TEST_F(DocstoreReplicator, StoresThatNeverMeetConvergeThroughAThird) {
    Peer& a = add("a");
    add("b");
    Peer& c = add("c");
    net->connect("a", "b");
    net->connect("b", "c");
    // Lets the links finish their first exchange, so that the two writes travel over links already
    // in use.
    net->drain(random);
    write(a, "from-a", 1);
    write(c, "from-c", 2);
    net->drain(random);
    EXPECT_EQ(count(a), 2u);
    EXPECT_EQ(count(c), 2u);
    // Equal document counts could still hide a missing register, so the registers of the two ends
    // are compared too.
    EXPECT_EQ(a.engine->registers("C").size(), c.engine->registers("C").size());
    EXPECT_FALSE(net->connected("a", "c"));
}

// The history is written before b exists, so b has to fetch the whole of it when the two connect.
// No `localChanged` is needed, as a has no link yet.
TEST_F(DocstoreReplicator, LongHistoriesTravelInBatchesOfAtMostAThousand) {
    Peer& a = add("a");
    for (int i = 0; i < 1200; ++i)
        ASSERT_TRUE(a.engine->execute("INSERT INTO C DOCUMENTS (:doc) ON ID CONFLICT DO MERGE",
                                      {{"doc", Value(Document{{"_id", Value("d" + std::to_string(i))}})}}).ok());
    Peer& b = add("b");
    net->connect("a", "b");
    // Watch what a sends: decode each message on its way to b.
    std::size_t largest = 0, batches = 0;
    // Ends the loop after 100 steps if the peers never fall silent; the checks after the loop then
    // report it.
    std::size_t guard = 0;
    while (net->waiting() > 0 && guard++ < 100) {
        net->step(random);
        auto regs = b.engine->registers("C").size();
        // Growth of b's register count between two steps is taken as one batch. It goes from 0 to
        // 1,000 and then to 1,200, so the growth is 1,000 and 200. A message that carries no rows
        // leaves the count alone and is not counted.
        if (regs > largest) {
            EXPECT_LE(regs - largest, wire::kMaxBatch);
            largest = regs;
            ++batches;
        }
    }
    EXPECT_EQ(count(b), 1200u);
    EXPECT_EQ(batches, 2u); // 1,200 length registers: 1,000, then 200
}

// b must log each bad message once, keep the document it has, and go on using the same link.
TEST_F(DocstoreReplicator, NonsenseFromAPeerIsDroppedAndLosesNothing) {
    Peer& a = add("a");
    Peer& b = add("b");
    net->connect("a", "b");
    net->drain(random);
    write(a, "x", 1);
    net->drain(random);
    ASSERT_EQ(count(b), 1u);
    // Straight into b's replicator, as a broken or hostile peer would send.
    LinkId link = b.replicator->peers().at(0).link;
    // This one is well-formed JSON with the fields of a hello. It is refused for the site id it
    // names, not for its shape.
    const std::string helloOfB = "{\"t\":\"hello\",\"site\":\"" + b.engine->siteId() + "\",\"name\":\"me\"}";
    // An empty text, cut-off JSON, an array in place of an object, a row with too few columns, a
    // blob id that is a path, and b's own hello: six messages, one log entry for each.
    for (const std::string& junk : {std::string(), std::string("{"), std::string("[]"),
                                    std::string("{\"t\":\"batch\",\"req\":1,\"upTo\":5,\"rows\":[[1,2,3]]}"),
                                    std::string("{\"t\":\"blobGet\",\"id\":\"../../etc/passwd\",\"off\":0}"),
                                    helloOfB})
        b.replicator->received(link, junk);
    EXPECT_EQ(b.logs.size(), 6u); // the hello naming b itself is refused too
    EXPECT_EQ(count(b), 1u);
    // A write after the junk still arrives, which shows that the link was not dropped or left in a
    // bad state.
    write(a, "y", 2);
    net->drain(random);
    EXPECT_EQ(count(b), 2u);
}

TEST_F(DocstoreReplicator, WireRoundTripsEveryMessage) {
    // Hello and BlobGet appear both with their later fields left at the defaults and with them
    // set. The BlobPart data holds a zero byte, so its length is passed to the string; otherwise
    // it would end after the first letter.
    std::vector<wire::Message> messages = {
        wire::Hello{"s", "iPad"},
        wire::Pull{3, {{"C", 5}, {"D", 0}}},
        wire::Batch{3, 9, {{"C", "x", "f", std::string("\"v\""), 1ULL << 60, "s", 1, 9}}},
        wire::Poke{},
        wire::BlobGet{std::string(64, 'a'), 65536},
        wire::BlobPart{std::string(64, 'a'), 0, 3, std::string("a\0c", 3)},
        wire::BlobNone{std::string(64, 'a')},
        wire::Hello{"s", "iPad", 2},
        wire::BlobGet{std::string(64, 'a'), 65536, wire::kMaxRangeBytes},
        wire::Hello{"s", "iPad", 2, wire::kProofProtocol, std::vector<std::uint8_t>(32, 7), std::string(64, '\x80')},
    };
    for (const auto& m : messages) {
        auto back = wire::decode(wire::encode(m));
        ASSERT_TRUE(back.ok()) << wire::encode(m);
        EXPECT_EQ(back->index(), m.index());
        // Comparing the text encoded again stands in for comparing the fields: a value that was
        // decoded differently changes the text.
        EXPECT_EQ(wire::encode(*back), wire::encode(m));
    }
    // Encoding does not enforce the batch limit. A batch one row over it can be made, and it is
    // `decode` that turns it away.
    wire::Batch tooMany{1, 1, std::vector<Change>(wire::kMaxBatch + 1, Change{"C", "x", "", {}, 1, "s", 1, 1})};
    EXPECT_FALSE(wire::decode(wire::encode(tooMany)).ok());
    EXPECT_FALSE(wire::decode(std::string(40, '[') + std::string(40, ']')).ok());
}

TEST(DocstoreWire, BinaryPiecesRoundTripWithinTheirBounds) {
    const std::string id(64, 'b');
    // With offset 7 and total 7 + kPieceBytes the piece ends exactly at the total, so a full-size
    // last piece is shown to be accepted.
    wire::BlobPart part{id, 7, 7 + std::int64_t(wire::kPieceBytes), std::string(wire::kPieceBytes, '\0')};
    part.data[0] = '{'; // bytes that look like JSON stay bytes
    auto back = wire::decode(wire::encodeBinary(part));
    ASSERT_TRUE(back.ok());
    // `got` points into `back`, which has to stay alive while the fields are read.
    auto* got = std::get_if<wire::BlobPart>(&*back);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->id, id);
    EXPECT_EQ(got->offset, 7);
    EXPECT_EQ(got->total, part.total);
    EXPECT_EQ(got->data, part.data);
    // Made in the part's own buffer and decoded taking the text over: the
    // same message, and the same piece back.
    std::string bytes = part.data;
    // Reserving kBinaryRoom beyond the data gives the encoder space in the same buffer for what it
    // adds to the bytes.
    bytes.reserve(bytes.size() + wire::kBinaryRoom);
    const std::string inPlace = wire::encodeBinary(wire::BlobPart{id, 7, part.total, std::move(bytes)});
    EXPECT_EQ(inPlace, wire::encodeBinary(part));
    auto owned = wire::decodeOwned(std::string(inPlace));
    ASSERT_TRUE(owned.ok());
    auto* ownedPart = std::get_if<wire::BlobPart>(&*owned);
    ASSERT_TRUE(ownedPart);
    EXPECT_EQ(ownedPart->id, id);
    EXPECT_EQ(ownedPart->offset, 7);
    EXPECT_EQ(ownedPart->total, part.total);
    EXPECT_EQ(ownedPart->data, part.data);

    struct Case {
        const char* what;
        std::string message;
    };
    // The encoder takes these values as they come, so it can build the pieces that the decoder
    // must refuse.
    auto binary = [&](std::string pieceId, std::int64_t offset, std::int64_t total, std::size_t bytes) {
        return wire::encodeBinary(wire::BlobPart{std::move(pieceId), offset, total, std::string(bytes, 'x')});
    };
    std::string truncated = wire::encodeBinary(wire::BlobPart{id, 0, 1, "x"}).substr(0, 40);
    std::string hugeOffset = binary(id, 0, 1, 0);
    // The offset fills bytes 65 to 72, after one leading byte and the 64 characters of the id.
    // Eight bytes of 0xFF read as -1 in a signed 64-bit number.
    for (int i = 65; i < 73; ++i) hugeOffset[std::size_t(i)] = char(0xFF);
    // Worked through: offset 10 with 3 bytes ends at 13, past a total of 12. The path in the bad
    // id has 16 characters and 48 more make 64, so its length is right and its characters are what
    // fails. The short key has 62 hex digits, which is 31 bytes in place of 32.
    const std::vector<Case> refused = {
        {"a piece over the bound", binary(id, 0, 1 << 30, wire::kPieceBytes + 1)},
        {"bytes past the total", binary(id, 10, 12, 3)},
        {"an offset past the total", binary(id, 13, 12, 0)},
        {"an id that is no SHA-256", binary(std::string("../../etc/passwd").append(48, 'a'), 0, 1, 1)},
        {"a header cut short", truncated},
        {"a negative offset", hugeOffset},
        {"a range over the bound", "{\"t\":\"blobGet\",\"id\":\"" + id + "\",\"off\":0,\"len\":" +
                                       std::to_string(wire::kMaxRangeBytes + 1) + "}"},
        {"a negative range", "{\"t\":\"blobGet\",\"id\":\"" + id + "\",\"off\":0,\"len\":-1}"},
        {"a protocol below 1", "{\"t\":\"hello\",\"site\":\"s\",\"name\":\"n\",\"blobs\":0}"},
        {"a proof without its key", "{\"t\":\"hello\",\"site\":\"s\",\"name\":\"n\",\"proof\":1,\"sig\":\"" +
                                        std::string(128, 'a') + "\"}"},
        {"a short key", "{\"t\":\"hello\",\"site\":\"s\",\"name\":\"n\",\"proof\":1,\"key\":\"" + std::string(62, 'a') +
                            "\",\"sig\":\"" + std::string(128, 'a') + "\"}"},
        {"a signature that is no hex", "{\"t\":\"hello\",\"site\":\"s\",\"name\":\"n\",\"proof\":1,\"key\":\"" +
                                           std::string(64, 'a') + "\",\"sig\":\"" + std::string(128, 'z') + "\"}"},
        {"a proof below 1", "{\"t\":\"hello\",\"site\":\"s\",\"name\":\"n\",\"proof\":0}"},
        // Ends past the largest offset: the sum would wrap to a small number.
        {"a range ending past the largest offset",
         "{\"t\":\"blobGet\",\"id\":\"" + id + "\",\"off\":" + std::to_string(INT64_MAX) + ",\"len\":1}"},
        {"a JSON piece ending past the largest offset",
         "{\"t\":\"blobPart\",\"id\":\"" + id + "\",\"off\":" + std::to_string(INT64_MAX) +
             ",\"total\":1,\"data\":\"eHg=\"}"},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(wire::decode(c.message).ok()) << c.what;
        // `decodeOwned` takes over the text it is given, so it gets a copy; both ways of decoding
        // must refuse the same messages.
        EXPECT_FALSE(wire::decodeOwned(std::string(c.message)).ok()) << c.what;
    }
    // A newer protocol is spoken at ours; an old hello speaks 1.
    auto newer = wire::decode("{\"t\":\"hello\",\"site\":\"s\",\"name\":\"n\",\"blobs\":9}");
    ASSERT_TRUE(newer.ok());
    EXPECT_EQ(std::get<wire::Hello>(*newer).blobs, wire::kBlobProtocol);
    auto old = wire::decode("{\"t\":\"hello\",\"site\":\"s\",\"name\":\"n\"}");
    ASSERT_TRUE(old.ok());
    EXPECT_EQ(std::get<wire::Hello>(*old).blobs, 1);
}

} // namespace
} // namespace docstore

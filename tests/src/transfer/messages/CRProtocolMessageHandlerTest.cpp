/*
 * Runs the message handler over an in-memory link, either paired with a second handler or facing a
 * peer whose messages the test writes itself. Bytes put into a FakeTransport wait for a later turn
 * of the main loop, are cut into messages or raw pieces there, and reach the listener, whose
 * answers travel back the same way. Tests therefore act, let the loop run, and then look at the
 * crew's counters, the notifications gathered in Device, the files on disk and the messages the
 * peer heard. Raw file bytes are told from messages only by a count that must be armed before they
 * are delivered.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "core/services/CRConnectionNotifications.h"
#include "sec/Digest.h"
#include "support/TempDir.h"
#include "transfer/messages/CRProtocolMessageHandler.h"
#include "transfer/messages/CRProtocolMessageNotifications.h"
#include "transfer/model/CRProtocolMessageManager.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// One end of an in-memory link. What one end sends arrives at the other as
// a byte stream on a later turn of the main loop, framed as on the wire:
// messages end at 0x04, armed raw bytes are counted off first.
class FakeTransport final : public CRProtocolTransport {
public:
    // Set by open and not owned. Both ends have to outlive whatever the loop still holds for them,
    // which is why the fixtures drain before they go.
    FakeTransport* peer = nullptr;
    bool connected = false;
    std::size_t maxMessageBytes = 0;
    // While this is above zero, the next bytes are file contents, and a 0x04 among them has no
    // meaning as an end mark.
    std::int64_t rawLeft = 0;
    // Pieces handed out raw, to check that a file is never sent whole.
    std::size_t largestRawPiece = 0;

    void setListener(std::weak_ptr<CRProtocolTransportListener> listener) override { m_listener = listener; }
    bool isConnected() const override { return connected; }
    void setMaxMessageBytes(std::size_t maxBytes) override { maxMessageBytes = maxBytes; }
    void sendMessage(base::ByteView message) override {
        if (!connected) return;
        peer->arrive(CRProtocolMessageManager::appendingEndOfTransmission(message));
    }
    void sendRawBytes(base::Data piece, std::function<void(base::Result<void>)> written) override {
        largestRawPiece = std::max(largestRawPiece, piece.size());
        if (connected) peer->arrive(std::move(piece));
        // Completion is reported on a later turn, never from inside this call, so a sender that
        // starts its next piece from the callback does not recurse. It also reports success when
        // the link is down.
        base::RunLoop::main().post([written = std::move(written)] { written({}); });
    }
    void expectRawBytes(std::int64_t count) override { rawLeft = count; }
    // Both ends go down at once: unread bytes and the raw count are dropped, and a second close
    // finds nothing to do. Deliveries already posted are discarded by the check in arrive while
    // the link stays down.
    void close() override {
        if (!connected) return;
        for (FakeTransport* end : {this, peer}) {
            end->connected = false;
            end->m_inbox.clear();
            end->rawLeft = 0;
            base::RunLoop::main().post([end] {
                if (auto listener = end->m_listener.lock()) listener->transportDidClose();
            });
        }
    }
    static void open(FakeTransport& a, FakeTransport& b) {
        a.peer = &b;
        b.peer = &a;
        // The pointers are joined before either listener is told. The first end hears of the
        // opening while the second is still marked down, yet a message sent at that moment gets
        // through, because arrive looks at connected only on a later turn.
        for (FakeTransport* end : {&a, &b}) {
            end->connected = true;
            if (auto listener = end->m_listener.lock()) listener->transportDidOpen();
        }
    }
    // Bytes as a peer would put them on the wire.
    void arrive(base::Data bytes) {
        base::RunLoop::main().post([this, bytes = std::move(bytes)] {
            if (!connected) return;
            m_inbox.insert(m_inbox.end(), bytes.begin(), bytes.end());
            pump();
        });
    }

private:
    // Works through the inbox until it is empty, holds only part of a message, or the link goes
    // down. The raw count is read anew in each round because the listener can arm it while
    // handling a message. With 04 04 61 62 in the inbox and a count of 4, one piece of four bytes
    // comes out; with a count of 0, the same bytes would begin with two empty messages.
    void pump() {
        while (!m_inbox.empty() && connected) {
            auto listener = m_listener.lock();
            if (!listener) return;
            if (rawLeft > 0) {
                const auto take = std::min<std::size_t>(static_cast<std::size_t>(rawLeft), m_inbox.size());
                base::Data piece(m_inbox.begin(), m_inbox.begin() + static_cast<std::ptrdiff_t>(take));
                m_inbox.erase(m_inbox.begin(), m_inbox.begin() + static_cast<std::ptrdiff_t>(take));
                rawLeft -= static_cast<std::int64_t>(take);
                listener->transportDidReceiveRawBytes(piece);
                continue;
            }
            const auto end = std::find(m_inbox.begin(), m_inbox.end(), CRProtocolMessageManager::kEndOfTransmission);
            // The unfinished message stays in the inbox until a later arrival brings its end mark.
            if (end == m_inbox.end()) return;
            base::Data message(m_inbox.begin(), end);
            // The message and its end mark leave the inbox before the callback, since the listener
            // may close the link and clear the inbox, or arm a raw count that has to start at the
            // very next byte.
            m_inbox.erase(m_inbox.begin(), end + 1);
            listener->transportDidReceiveMessage(message);
        }
    }

    std::weak_ptr<CRProtocolTransportListener> m_listener;
    std::deque<std::uint8_t> m_inbox;
};

// The crew on one device: answers requests as told and counts what it is shown.
class Crew final : public CRProtocolMessageHandlerDelegate {
public:
    bool accept = true;
    int requests = 0;
    int rejectedFiles = 0;
    std::vector<bool> states;
    void connectionRequested(const std::string&, std::function<void(bool)> answer) override {
        ++requests;
        // Answered at once, inside the request callback, so a single drain carries a request
        // through to its reply.
        answer(accept);
    }
    void connectionStateChanged(bool established) override { states.push_back(established); }
    void fileRejected() override { ++rejectedFiles; }
};

// A peer driven by the test: hears every message the handler sends.
class ScriptedPeer final : public CRProtocolTransportListener {
public:
    std::vector<CRProtocolMessage> heard;
    base::Data raw;
    // Runs for each message heard (to arm raw bytes behind a data message).
    std::function<void(const CRProtocolMessage&)> onHeard;
    void transportDidOpen() override {}
    void transportDidReceiveMessage(base::ByteView message) override {
        // Reading back through the real message manager means that a malformed message from the
        // handler fails the test. The assertion only leaves this method, so such a message is not
        // added to heard.
        auto read = CRProtocolMessageManager().convertToProtocolMessage(message, CRProtocolMessageLimits());
        ASSERT_TRUE(read.ok()) << base::textView(message);
        heard.push_back(*read);
        // Called before pump takes its next round, early enough for expectRawBytes to claim the
        // bytes that follow this message.
        if (onHeard) onHeard(heard.back());
    }
    void transportDidReceiveRawBytes(base::ByteView piece) override { raw.insert(raw.end(), piece.begin(), piece.end()); }
    void transportDidClose() override {}
    std::vector<CRProtocolStatus> statuses() const {
        std::vector<CRProtocolStatus> result;
        for (const auto& message : heard) result.push_back(message.protocolStatus);
        return result;
    }
};

// One device: its link end, crew, folders and handler.
struct Device {
    // Members are destroyed from the last to the first: the observer tokens go first, then the
    // hold on the handler, and only afterwards the center and the transport that the handler
    // refers to.
    testsupport::TempDir container;
    FakeTransport transport;
    std::shared_ptr<Crew> crew = std::make_shared<Crew>();
    base::NotificationCenter center;
    std::shared_ptr<CRProtocolMessageHandler> handler;
    std::vector<CRReceivedProtocolMessage> received;
    int connects = 0;
    int losses = 0;
    std::vector<base::ObserverToken> tokens;

    explicit Device(const std::string& name, std::int64_t maxPayload = 8 * 1024 * 1024) {
        CRProtocolMessageHandler::Services services;
        // The transport is a plain member, so the shared pointer gets a deleter that does nothing.
        // The handler must not outlive this Device.
        services.transport = std::shared_ptr<CRProtocolTransport>(&transport, [](CRProtocolTransport*) {});
        services.delegate = crew;
        services.notificationCenter = &center;
        services.limits.maxPayloadBytes = maxPayload;
        services.temporaryFolder = temporaryFolder();
        services.incomingFolder = incomingFolder();
        services.deviceName = name;
        services.userName = "crew";
        auto made = CRProtocolMessageHandler::create(std::move(services));
        EXPECT_TRUE(made.ok());
        handler = *made;
        tokens.push_back(center.addObserver(kDidReceiveProtocolMessageNotification, nullptr, nullptr,
                                            [this](const CRReceivedProtocolMessage& m) { received.push_back(m); }));
        tokens.push_back(center.addObserver(kTCPDidConnectNotification, nullptr, nullptr, [this] { ++connects; }));
        tokens.push_back(center.addObserver(kTCPLostConnectionNotification, nullptr, nullptr, [this] { ++losses; }));
    }
    fs::path temporaryFolder() const { return container.path() / "tmp"; }
    fs::path incomingFolder() const { return container.path() / "Documents"; }
    // Gives bare file names, sorted, from the whole tree below the folder; a folder that does not
    // exist counts as empty. Called on the container, it covers temporary, incoming and outgoing
    // files together.
    std::vector<std::string> files(const fs::path& folder) const {
        std::vector<std::string> names;
        if (!fs::exists(folder)) return names;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

void drain() { base::RunLoop::main().runUntilIdle(); }

std::string md5Hex(const std::string& text) { return sec::md5Hex(text); }

// A message as a scripted peer writes it, optionally as an older version.
base::Data wire(CRProtocolStatus status, base::ValueDictionary properties, std::optional<base::Data> payload = {},
                std::optional<std::int64_t> size = {}, std::int64_t version = 2,
                std::optional<std::string> dataHash = {}) {
    // The real manager writes the message, and the version and hash are then replaced in the JSON.
    // That lets a test send a hash that does not fit the payload, or speak as version 1, without a
    // second encoder.
    auto json = nlohmann::json::parse(CRProtocolMessageManager().makeProtocolMessage(
        status, payload, std::string("transfer"), std::nullopt, size, std::move(properties)));
    json["Version"] = version;
    if (dataHash) json["DataHash"] = *dataHash;
    return CRProtocolMessageManager::appendingEndOfTransmission(base::byteView(json.dump()));
}

// Makes contents in which lost or swapped pieces show. The i / 7 term stretches the repeat from
// 256 to 896 bytes, and 1 MiB is 1170 times 896 plus 256, so neighbouring 1 MiB pieces differ. The
// data also holds the end mark: at i = 490 the sum is 64190 + 70 = 64260, whose low byte is 4.
std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return text;
}

// Two handlers joined by an in-memory link.
class HandlerPairTest : public ::testing::Test {
protected:
    Device a{"Device A"};
    Device b{"Device B"};
    void SetUp() override { FakeTransport::open(a.transport, b.transport); }
    void connect() {
        a.handler->sendRequestConnection();
        drain();
    }
    // Posted work holds plain pointers into the devices, so it has to run while both still exist.
    void TearDown() override { drain(); }
};

TEST_F(HandlerPairTest, TheAnswerToARequestDecidesAcceptanceOnBothSides) {
    struct Case {
        bool accept;
        bool accepted;
        bool linkUp;
    };
    for (const Case& c : {Case{true, true, true}, Case{false, false, false}}) {
        SCOPED_TRACE(c.accept);
        Device asker("Device A");
        Device answerer("Device B");
        FakeTransport::open(asker.transport, answerer.transport);
        answerer.crew->accept = c.accept;
        asker.handler->sendRequestConnection();
        drain();
        EXPECT_EQ(answerer.crew->requests, 1);
        EXPECT_EQ(asker.handler->connectionAccepted(), c.accepted);
        EXPECT_EQ(answerer.handler->connectionAccepted(), c.accepted);
        EXPECT_EQ(asker.connects, c.accepted ? 1 : 0);
        EXPECT_EQ(answerer.connects, c.accepted ? 1 : 0);
        EXPECT_EQ(asker.transport.isConnected(), c.linkUp);
        if (c.accepted) {
            EXPECT_EQ(asker.handler->connectedDeviceName(), "Device B");
            EXPECT_EQ(answerer.handler->connectedDeviceName(), "Device A");
        }
        // These devices die at the end of the round, before TearDown, so their posted callbacks
        // must be run off here.
        asker.handler->closeConnection();
        drain();
    }
}

TEST_F(HandlerPairTest, AcceptanceEndsWithTheConnection) {
    connect();
    ASSERT_TRUE(b.handler->connectionAccepted());
    a.handler->closeConnection();
    drain();
    EXPECT_FALSE(a.handler->connectionAccepted());
    EXPECT_FALSE(b.handler->connectionAccepted());
    EXPECT_EQ(a.losses, 1);
    EXPECT_EQ(b.losses, 1);
    EXPECT_EQ(a.crew->states, (std::vector<bool>{true, false}));

    // A new connection starts unaccepted: a custom message is not heard.
    FakeTransport::open(a.transport, b.transport);
    a.handler->sendCustomMessage("briefing", {{"Command", base::Value("x")}});
    drain();
    EXPECT_TRUE(b.received.empty());
    EXPECT_FALSE(b.handler->connectionAccepted());
}

TEST_F(HandlerPairTest, ARawFileArrivesWholeInPiecesAndIsStoredUnderItsName) {
    connect();
    // 2097275 bytes: two pieces at the 1 MiB limit checked below and a rest of 123, so at least
    // three pieces are needed.
    const std::string contents = pattern(2 * 1024 * 1024 + 123);
    const fs::path source = a.container / "outgoing" / "Flight Plan.pdf";
    testsupport::writeFile(source, contents);
    auto sent = a.handler->sendFile(source, "Flight Plan.pdf", "transfer");
    ASSERT_TRUE(sent.ok()) << sent.error().debugDescription();
    drain();

    ASSERT_EQ(b.received.size(), 1u);
    ASSERT_TRUE(b.received[0].filePath.has_value());
    EXPECT_EQ(b.received[0].filePath->parent_path(), b.incomingFolder());
    // The space is dropped from the stored name, while the contents stay byte for byte the same.
    EXPECT_EQ(b.received[0].filePath->filename(), "FlightPlan.pdf");
    EXPECT_EQ(testsupport::readFile(*b.received[0].filePath), contents);
    EXPECT_EQ(b.files(b.temporaryFolder()), std::vector<std::string>{});
    EXPECT_EQ(a.handler->outgoingFileCount(), 0u);
    EXPECT_LE(a.transport.largestRawPiece, 1024u * 1024u);
    EXPECT_EQ(a.crew->rejectedFiles, 0);

    // The same name again is a numbered copy, never an overwrite.
    ASSERT_TRUE(a.handler->sendFile(source, "Flight Plan.pdf", "transfer").ok());
    drain();
    EXPECT_EQ(b.files(b.incomingFolder()), (std::vector<std::string>{"FlightPlan (2).pdf", "FlightPlan.pdf"}));
}

TEST_F(HandlerPairTest, AFileCutOffByTheConnectionLeavesNothingBehind) {
    connect();
    const fs::path source = a.container / "outgoing" / "big.bin";
    testsupport::writeFile(source, pattern(3 * 1024 * 1024));
    ASSERT_TRUE(a.handler->sendFile(source, "big.bin", "transfer").ok());
    // Run until part of the file has arrived, then drop the link.
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return b.transport.rawLeft > 0 && b.transport.rawLeft < 3 * 1024 * 1024; },
                                               base::Duration(10)));
    // The file's entry stays until its last byte has gone out.
    EXPECT_EQ(a.handler->outgoingFileCount(), 1u);
    // Closing one end clears both, and the handlers learn of it during the drain. The sender must
    // then forget the file and the receiver remove its partial copy, wherever in the container it
    // lies.
    a.transport.close();
    drain();
    EXPECT_TRUE(b.received.empty());
    EXPECT_EQ(b.files(b.container.path()), std::vector<std::string>{});
    EXPECT_EQ(a.handler->outgoingFileCount(), 0u);
}

TEST_F(HandlerPairTest, FilesAnnouncedTogetherArriveOneAfterTheOther) {
    connect();
    // The first file, 1048581 bytes, exceeds one piece, while the second has only six. All are
    // sent before the loop is drained, so the transfers overlap, and a mix-up of raw bytes between
    // files would show in the contents.
    const std::vector<std::string> contents = {pattern(1024 * 1024 + 5), "second", pattern(3000)};
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const fs::path source = a.container / "outgoing" / ("f" + std::to_string(i) + ".bin");
        testsupport::writeFile(source, contents[i]);
        ASSERT_TRUE(a.handler->sendFile(source, source.filename().string(), "transfer").ok());
    }
    drain();
    ASSERT_EQ(b.received.size(), contents.size());
    for (std::size_t i = 0; i < contents.size(); ++i) {
        EXPECT_EQ(testsupport::readFile(b.incomingFolder() / ("f" + std::to_string(i) + ".bin")), contents[i]);
    }
    EXPECT_EQ(a.handler->outgoingFileCount(), 0u);
}

TEST_F(HandlerPairTest, AFileNeedsAnAcceptedConnection) {
    const fs::path source = a.container / "outgoing" / "x.pdf";
    testsupport::writeFile(source, "x");
    EXPECT_FALSE(a.handler->sendFile(source, "x.pdf", "transfer").ok());
    connect();
    EXPECT_FALSE(a.handler->sendFile(a.container / "missing.pdf", "missing.pdf", "transfer").ok());
}

// One handler against a peer the test scripts byte by byte.
class HostilePeerTest : public ::testing::Test {
protected:
    // A cap of 4096 bytes in place of the default 8 MiB lets an announced size of 5000 be too
    // large.
    Device device{"Device A", 4096};
    FakeTransport peerEnd;
    std::shared_ptr<ScriptedPeer> peer = std::make_shared<ScriptedPeer>();

    void SetUp() override {
        peerEnd.setListener(peer);
        FakeTransport::open(device.transport, peerEnd);
    }
    void TearDown() override { drain(); }
    // Puts bytes straight into the device's inbox, past the peer's own transport, so the test
    // decides the framing. The drain also delivers the handler's answers to the peer before this
    // returns.
    void say(base::Data bytes) {
        device.transport.arrive(std::move(bytes));
        drain();
    }
    void accept() {
        say(wire(CRProtocolStatus::connectionRequest, {{"DeviceName", base::Value("Peer")}}));
        ASSERT_TRUE(device.handler->connectionAccepted());
        peer->heard.clear();
    }
    void announce(const std::string& requestId, const std::string& fileName, std::int64_t size) {
        say(wire(CRProtocolStatus::fileAnnouncement,
                 {{"RequestId", base::Value(requestId)}, {"FileName", base::Value(fileName)}}, std::nullopt, size));
    }
};

TEST_F(HostilePeerTest, BeforeAcceptanceOnlyARequestAPingAndACloseCount) {
    const fs::path source = device.container / "outgoing" / "x.pdf";
    testsupport::writeFile(source, "x");
    struct Case {
        const char* name;
        base::Data bytes;
    };
    const std::vector<Case> cases = {
        {"custom message", wire(CRProtocolStatus::data, {{"Command", base::Value("x")}})},
        {"reply of type 1", wire(CRProtocolStatus::data, {{"MessageType", base::Value("1")}, {"RequestId", base::Value("R")}})},
        {"reply of type 2", wire(CRProtocolStatus::data, {{"MessageType", base::Value("2")}, {"RequestId", base::Value("R")}})},
        {"unasked accept", wire(CRProtocolStatus::connectionAccepted, {{"DeviceName", base::Value("Peer")}})},
        {"announcement", wire(CRProtocolStatus::fileAnnouncement, {{"RequestId", base::Value("F")}, {"FileName", base::Value("a.pdf")}}, std::nullopt, 1)},
        {"file accepted", wire(CRProtocolStatus::fileAccepted, {{"RequestId", base::Value("F")}})},
        {"file rejected", wire(CRProtocolStatus::fileRejected, {{"RequestId", base::Value("F")}})},
        {"acknowledgement", wire(CRProtocolStatus::dataReceived, {})},
        {"unannounced data", wire(CRProtocolStatus::data, {{"RequestId", base::Value("F")}}, base::dataFromString("x"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        say(c.bytes);
        EXPECT_FALSE(device.handler->connectionAccepted());
        EXPECT_TRUE(device.received.empty());
        EXPECT_TRUE(peer->heard.empty());
        EXPECT_EQ(device.crew->rejectedFiles, 0);
        // The one file allowed is the source written above by the test itself, so nothing the peer
        // sent has reached the disk.
        EXPECT_EQ(device.files(device.container.path()), std::vector<std::string>{"x.pdf"});
    }
    say(wire(CRProtocolStatus::ping, {}));
    EXPECT_TRUE(peer->heard.empty());
    say(wire(CRProtocolStatus::connectionRequest, {{"DeviceName", base::Value("Peer")}}));
    EXPECT_TRUE(device.handler->connectionAccepted());
}

TEST_F(HostilePeerTest, RepliesCountOnlyForTheRequestThisDeviceWaitsOn) {
    accept();
    device.handler->sendCustomMessage("briefing", {{"RequestId", base::Value("R1")}});
    struct Case {
        const char* name;
        const char* type;
        const char* requestId;
        std::size_t heard;
    };
    // The last column is the running total of messages passed on: 0, 0, 1, 1. R1 is used up by its
    // first reply, so a second one is dropped even though its type differs.
    for (const Case& c : {Case{"another request", "2", "R9", 0}, Case{"no request id", "1", "", 0},
                          Case{"the pending one", "1", "R1", 1}, Case{"the same reply again", "2", "R1", 1}}) {
        SCOPED_TRACE(c.name);
        say(wire(CRProtocolStatus::data,
                 {{"MessageType", base::Value(c.type)}, {"RequestId", base::Value(c.requestId)}}));
        EXPECT_EQ(device.received.size(), c.heard);
    }
}

TEST_F(HostilePeerTest, AFloodOfPingsChangesNothing) {
    for (int i = 0; i < 5000; ++i) device.transport.arrive(wire(CRProtocolStatus::ping, {}));
    drain();
    EXPECT_FALSE(device.handler->connectionAccepted());
    accept();
    for (int i = 0; i < 5000; ++i) device.transport.arrive(wire(CRProtocolStatus::ping, {}));
    drain();
    EXPECT_TRUE(device.handler->connectionAccepted());
    EXPECT_TRUE(peer->heard.empty());
    EXPECT_TRUE(device.received.empty());
    EXPECT_EQ(device.crew->requests, 1);
}

TEST_F(HostilePeerTest, FilesThatDoNotCheckOutAreRefusedAndLeaveNothing) {
    // Eight bytes long, so that a row can be wrong in one respect only: the last row has the right
    // hash but announced 3 bytes, and the raw text "the fila" has the right length but another
    // last letter.
    const std::string body = "the file";
    struct Case {
        const char* name;
        std::string fileName;
        std::int64_t announced;
        std::int64_t version;
        bool inline_; // the data travels in the message (version 1)
        std::string hash;
        std::string raw;
    };
    const std::vector<Case> cases = {
        {"wrong hash, inline", "a.pdf", 8, 1, true, md5Hex("other"), ""},
        {"wrong hash, raw", "a.pdf", 8, 2, false, md5Hex("other"), body},
        {"raw bytes unlike the inline copy", "a.pdf", 8, 2, true, md5Hex(body), "the fila"},
        {"hidden name", ".profile", 8, 2, false, md5Hex(body), body},
        {"only a folder", "../", 8, 2, false, md5Hex(body), body},
        {"size above the cap", "a.pdf", 5000, 2, false, "", ""},
        {"data of another size", "a.pdf", 3, 1, true, md5Hex(body), ""},
    };
    accept();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string requestId = "F" + std::to_string(++n);
        peer->heard.clear();
        announce(requestId, c.fileName, c.announced);
        // A row may be refused at the announcement, as with 5000 bytes against the cap of 4096.
        // Then no data is sent; the others get theirs and must be refused afterwards. Both ways
        // have to end in fileRejected.
        const bool announced = !peer->heard.empty() && peer->heard.back().protocolStatus == CRProtocolStatus::fileAccepted;
        if (announced) {
            base::ValueDictionary properties{{"RequestId", base::Value(requestId)}};
            std::optional<base::Data> payload;
            std::optional<std::string> dataHash;
            if (c.inline_) payload = base::dataFromString(body);
            dataHash = c.hash;
            say(wire(CRProtocolStatus::data, properties, payload, static_cast<std::int64_t>(body.size()), c.version,
                     dataHash));
            // The raw bytes travel after the data message, whose size tells how many to expect;
            // rows without them are decided before this point.
            if (!c.raw.empty()) say(base::dataFromString(c.raw));
        }
        ASSERT_FALSE(peer->heard.empty());
        EXPECT_EQ(peer->heard.back().protocolStatus, CRProtocolStatus::fileRejected);
        EXPECT_TRUE(device.received.empty());
        EXPECT_EQ(device.files(device.container.path()), std::vector<std::string>{});
        EXPECT_TRUE(device.handler->connectionAccepted());
    }
}

TEST_F(HostilePeerTest, APeerCannotPileUpAnnouncedFiles) {
    accept();
    // No data follows, so the accepted files stay open and none makes room for another. Of the 40
    // announcements, 16 are accepted and 24 refused.
    for (int i = 0; i < 40; ++i) announce("P" + std::to_string(i), "a.pdf", 1);
    const auto statuses = peer->statuses();
    const auto accepted = std::count(statuses.begin(), statuses.end(), CRProtocolStatus::fileAccepted);
    EXPECT_EQ(accepted, 16);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), CRProtocolStatus::fileRejected), 40 - accepted);
}

TEST_F(HostilePeerTest, APeersFileNameIsOnlyEverAName) {
    accept();
    const std::string body = "payload";
    struct Case {
        const char* sent;
        const char* stored;
        std::int64_t version;
    };
    int n = 0;
    // Only the part behind the last slash is kept: ../../x becomes x, and /etc/passwd becomes
    // passwd in the incoming folder. The third row sends its contents inside the message as
    // version 1, so both ways of receiving a file are covered.
    for (const Case& c : {Case{"../../x", "x", 2}, Case{"/etc/passwd", "passwd", 2}, Case{"a/b/../c.pdf", "c.pdf", 1}}) {
        SCOPED_TRACE(c.sent);
        const std::string requestId = "N" + std::to_string(++n);
        device.received.clear();
        announce(requestId, c.sent, static_cast<std::int64_t>(body.size()));
        const bool raw = c.version >= 2;
        if (raw) {
            say(wire(CRProtocolStatus::data, {{"RequestId", base::Value(requestId)}}, std::nullopt,
                     static_cast<std::int64_t>(body.size()), 2, md5Hex(body)));
        } else {
            say(wire(CRProtocolStatus::data, {{"RequestId", base::Value(requestId)}}, base::dataFromString(body),
                     static_cast<std::int64_t>(body.size()), c.version, md5Hex(body)));
        }
        if (raw) say(base::dataFromString(body));
        ASSERT_EQ(device.received.size(), 1u);
        EXPECT_EQ(*device.received[0].filePath, device.incomingFolder() / c.stored);
        EXPECT_EQ(testsupport::readFile(device.incomingFolder() / c.stored), body);
        EXPECT_EQ(peer->heard.back().protocolStatus, CRProtocolStatus::dataReceived);
    }
    EXPECT_EQ(device.files(device.container.path()), (std::vector<std::string>{"c.pdf", "passwd", "x"}));
}

TEST_F(HostilePeerTest, ARawFileFollowedByAPingInOneChunkIsBothFileAndPing) {
    accept();
    announce("F", "a.bin", 4);
    say(wire(CRProtocolStatus::data, {{"RequestId", base::Value("F")}}, std::nullopt, 4, 2,
             md5Hex(std::string("\x04\x04" "ab", 4))));
    // The file is 04 04 61 62, two end marks and then letters. The literal is split because a hex
    // escape would otherwise swallow a and b as further digits.
    base::Data chunk = base::dataFromString(std::string("\x04\x04" "ab", 4));
    const base::Data ping = wire(CRProtocolStatus::ping, {});
    chunk.insert(chunk.end(), ping.begin(), ping.end());
    const base::Data custom = wire(CRProtocolStatus::data, {{"Command", base::Value("after")}});
    chunk.insert(chunk.end(), custom.begin(), custom.end());
    // One arrival carries four file bytes, a ping and a custom message. The count of 4 must end
    // exactly before the ping, or the messages behind the file would be misread.
    say(chunk);
    ASSERT_EQ(device.received.size(), 2u);
    EXPECT_EQ(testsupport::readFile(*device.received[0].filePath), std::string("\x04\x04" "ab", 4));
    EXPECT_FALSE(device.received[1].filePath.has_value());
}

TEST_F(HostilePeerTest, AVersionOnePeerGetsTheFileInsideTheMessage) {
    accept();
    const fs::path source = device.container / "outgoing" / "notes.txt";
    testsupport::writeFile(source, "notes");
    auto requestId = device.handler->sendFile(source, "notes.txt", "transfer");
    ASSERT_TRUE(requestId.ok());
    drain();
    ASSERT_EQ(peer->statuses(), std::vector<CRProtocolStatus>{CRProtocolStatus::fileAnnouncement});
    EXPECT_EQ(peer->heard[0].size, 5);
    // The version in this answer picks the way the file is sent: version 1 means inside the data
    // message, with no raw bytes after it.
    say(wire(CRProtocolStatus::fileAccepted, {{"RequestId", base::Value(*requestId)}}, std::nullopt, std::nullopt, 1));
    ASSERT_EQ(peer->statuses(),
              (std::vector<CRProtocolStatus>{CRProtocolStatus::fileAnnouncement, CRProtocolStatus::data}));
    ASSERT_TRUE(peer->heard[1].data.has_value());
    EXPECT_EQ(base::stringFromData(*peer->heard[1].data), "notes");
    EXPECT_TRUE(peer->raw.empty());
    EXPECT_EQ(device.handler->outgoingFileCount(), 0u);
}

TEST_F(HostilePeerTest, AVersionTwoPeerGetsTheDataHashAheadOfTheRawFile) {
    accept();
    const fs::path source = device.container / "outgoing" / "notes.txt";
    testsupport::writeFile(source, "notes");
    auto requestId = device.handler->sendFile(source, "notes.txt", "transfer");
    ASSERT_TRUE(requestId.ok());
    drain();
    // Has to be in place before the acceptance is sent, because the data message and the raw bytes
    // come in during the same drain. The count armed is 5, the length of notes.
    peer->onHeard = [&](const CRProtocolMessage& heard) {
        if (heard.protocolStatus == CRProtocolStatus::data) peerEnd.expectRawBytes(heard.size);
    };
    say(wire(CRProtocolStatus::fileAccepted, {{"RequestId", base::Value(*requestId)}}));
    ASSERT_EQ(peer->statuses(),
              (std::vector<CRProtocolStatus>{CRProtocolStatus::fileAnnouncement, CRProtocolStatus::data}));
    const CRProtocolMessage& data = peer->heard[1];
    EXPECT_FALSE(data.data.has_value());
    EXPECT_EQ(data.dataHash, md5Hex("notes"));
    EXPECT_EQ(data.customProperties.count("FileHash"), 0u);
    EXPECT_EQ(base::stringFromData(peer->raw), "notes");
}

TEST_F(HostilePeerTest, ARejectedFileIsForgottenAndTheCrewTold) {
    accept();
    const fs::path source = device.container / "outgoing" / "notes.txt";
    testsupport::writeFile(source, "notes");
    auto requestId = device.handler->sendFile(source, "notes.txt", "transfer");
    ASSERT_TRUE(requestId.ok());
    // A rejection with an unknown id must leave the waiting file and the crew's counter untouched.
    say(wire(CRProtocolStatus::fileRejected, {{"RequestId", base::Value("another")}}));
    EXPECT_EQ(device.crew->rejectedFiles, 0);
    EXPECT_EQ(device.handler->outgoingFileCount(), 1u);
    say(wire(CRProtocolStatus::fileRejected, {{"RequestId", base::Value(*requestId)}}));
    EXPECT_EQ(device.crew->rejectedFiles, 1);
    EXPECT_EQ(device.handler->outgoingFileCount(), 0u);
    // A late acceptance of it sends nothing.
    say(wire(CRProtocolStatus::fileAccepted, {{"RequestId", base::Value(*requestId)}}));
    // The announcement is still the only message heard, so the late acceptance found no entry to
    // send from.
    EXPECT_EQ(peer->statuses(), std::vector<CRProtocolStatus>{CRProtocolStatus::fileAnnouncement});
}

} // namespace
} // namespace corvane

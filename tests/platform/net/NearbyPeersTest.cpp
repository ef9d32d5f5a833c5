/*
 * Runs nearby devices against each other over loopback, with real sockets in real time. A Device
 * joins a session to a browser or an advertiser, and its NearbyRecorder notes the delegate calls
 * and answers invitations. Beacons lead the browser to a peer, an invitation opens the connection,
 * and data or files then travel through the sessions. Tests turn the main loop with pump() until
 * the records show what they wait for. Some tests use a manual clock for timeouts, and others
 * write beacons or frames to a bare socket.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "base/RunLoop.h"
#include "net/NearbyPeers.h"
#include "net/NearbyWire.h"

using namespace net::nearby;

namespace {

constexpr const char* kService = "CRFileTransfer";

// Runs the main loop until `condition` holds; the sockets work in real time,
// so the limit is real time too, and only a failing test waits for it.
// A frame header announcing `length` bytes that never come.
base::Data frameBytesFor(FrameType type, std::size_t length) {
    // One type byte, then the length in four bytes, the most significant first: 300 becomes 0, 0,
    // 1, 44.
    return base::Data{static_cast<std::uint8_t>(type), std::uint8_t(length >> 24), std::uint8_t(length >> 16),
                      std::uint8_t(length >> 8), std::uint8_t(length)};
}

// Returns false after ten seconds without success. It measures with steady_clock, so a manual
// clock in a test neither stops nor shortens the wait.
bool pump(const std::function<bool()>& condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        base::RunLoop::main().runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class TempFolder {
public:
    TempFolder() {
        // The random suffix keeps test runs at the same time out of each other's folders.
        m_path = std::filesystem::temp_directory_path() / ("nearby-test-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() {
        // The overload with an error code does not throw, as a destructor must not.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }
    std::size_t entryCount() const {
        // Counts direct entries; the contents of a subfolder would not be added.
        return std::distance(std::filesystem::directory_iterator(m_path), std::filesystem::directory_iterator());
    }

private:
    std::filesystem::path m_path;
};

// Records what one device hears, and answers invitations as told.
struct NearbyRecorder : SessionDelegate, AdvertiserDelegate, BrowserDelegate {
    // Hold keeps the invitation in `held`, unanswered, so that a test can answer it late or not at
    // all.
    enum class Answer { Accept, Refuse, Hold };
    Answer answer = Answer::Accept;
    // Not owned. Device sets it, and it has to be set before an invitation is accepted, because
    // accept() is given this session.
    Session* session = nullptr;
    std::filesystem::path keepFolder; // received files are moved here

    std::vector<std::pair<std::string, SessionState>> states;
    std::vector<std::string> data;
    std::vector<std::string> found, lost, invitations, resourceEvents;
    std::vector<std::shared_ptr<Invitation>> held;
    std::vector<std::optional<base::Error>> errors;

    // Searches from the newest entry back. Empty means the peer has had no state change at all,
    // which differs from NotConnected.
    std::optional<SessionState> lastState(const std::string& name) const {
        for (auto it = states.rbegin(); it != states.rend(); ++it)
            if (it->first == name) return it->second;
        return std::nullopt;
    }

    void sessionPeerDidChangeState(const PeerID& peer, SessionState state) override { states.emplace_back(peer.displayName, state); }
    void sessionDidReceiveData(const base::Data& bytes, const PeerID& peer) override {
        data.push_back(peer.displayName + ": " + base::stringFromData(bytes));
    }
    void sessionDidStartReceivingResource(const std::string& name, const PeerID&, const std::shared_ptr<ResourceProgress>&) override {
        resourceEvents.push_back("start " + name);
    }
    void sessionDidFinishReceivingResource(const std::string& name, const PeerID&, const std::optional<std::filesystem::path>& file,
                                           const std::optional<base::Error>& error) override {
        resourceEvents.push_back((file ? "finish " : "fail ") + name);
        errors.push_back(error);
        // Moved while the callback runs. With an empty keepFolder the file is left where the
        // session put it.
        if (file && !keepFolder.empty()) std::filesystem::rename(*file, keepFolder / name);
    }
    void advertiserDidReceiveInvitation(const PeerID& peer, std::shared_ptr<Invitation> invitation) override {
        invitations.push_back(peer.displayName);
        if (answer == Answer::Accept) invitation->accept(*session);
        else if (answer == Answer::Refuse) invitation->refuse();
        else held.push_back(std::move(invitation));
    }
    void advertiserDidNotStartAdvertising(const base::Error& error) override { errors.push_back(error); }
    void browserFoundPeer(const PeerID& peer) override {
        found.push_back(peer.displayName);
        foundPeers.push_back(peer);
    }
    void browserLostPeer(const PeerID& peer) override { lost.push_back(peer.displayName); }
    void browserDidNotStartBrowsing(const base::Error& error) override { errors.push_back(error); }

    std::vector<PeerID> foundPeers;
};

// One device: a session, and an advertiser or a browser over loopback.
struct Device {
    Device(IoThread& io, const std::string& name, const std::filesystem::path& receiveFolder) : me(PeerID::local(name)) {
        configuration.beaconAddress = "127.0.0.1";
        // Port 0 lets the system choose a free port, so parallel runs do not clash; the chosen one
        // is read back through port().
        configuration.beaconPort = 0;
        configuration.listenAddress = "127.0.0.1";
        configuration.receiveFolder = receiveFolder;
        session = std::make_unique<Session>(io, me, configuration);
        recorder->session = session.get();
        session->setDelegate(recorder);
    }
    void browse(IoThread& io) {
        browser = std::make_unique<Browser>(io, me, kService, configuration);
        browser->setDelegate(recorder);
        browser->startBrowsingForPeers();
    }
    // Beacons go to the browser's port on loopback.
    void advertiseTo(IoThread& io, const Device& browsing) {
        // Works on a copy, so the device's own configuration keeps port 0. The other device must
        // have called browse() before, because its browser is dereferenced here for the port.
        NearbyConfiguration toBrowser = configuration;
        toBrowser.beaconPort = browsing.browser->port();
        advertiser = std::make_unique<Advertiser>(io, me, kService, toBrowser);
        advertiser->setDelegate(recorder);
        advertiser->startAdvertisingPeer();
    }

    PeerID me;
    NearbyConfiguration configuration;
    // Members are destroyed in reverse order: browser and advertiser go first, then the session,
    // and the recorder reference is released after them. Moving these declarations would change
    // that.
    std::shared_ptr<NearbyRecorder> recorder = std::make_shared<NearbyRecorder>();
    std::unique_ptr<Session> session;
    std::unique_ptr<Advertiser> advertiser;
    std::unique_ptr<Browser> browser;
};

class NearbyPeersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // B browses first, since A's beacons need the port B was given.
        b.browse(io);
        ASSERT_NE(b.browser->port(), 0);
        a.advertiseTo(io, b);
        ASSERT_TRUE(a.advertiser->isAdvertising());
    }
    // B finds A and invites it.
    PeerID findAndInvite() {
        EXPECT_TRUE(pump([&] { return !b.recorder->foundPeers.empty(); }));
        // A non-void function cannot use ASSERT, so after a failed wait at(0) throws instead of
        // reading past the end. On a second call the peer is already recorded, and the invitation
        // goes out without a wait.
        PeerID peer = b.recorder->foundPeers.at(0);
        b.session->invitePeer(peer);
        return peer;
    }
    void connect() {
        findAndInvite();
        // The two sides learn of the connection separately, so both are awaited; otherwise the one
        // that is behind might not list its peer yet.
        ASSERT_TRUE(pump([&] { return b.recorder->lastState("Alpha") == SessionState::Connected &&
                                      a.recorder->lastState("Bravo") == SessionState::Connected; }));
    }

    // Folders and IoThread are declared before the devices and so outlive them: the sockets are
    // closed before the thread ends and the folders are removed.
    TempFolder folderA, folderB, kept;
    IoThread io;
    Device a{io, "Alpha", folderA.path()};
    Device b{io, "Bravo", folderB.path()};
};

TEST(NearbyPeerKeyTest, KeyIsAStableHashOfTheDisplayName) {
    // Fixed values: a key stored by one launch must match the next.
    EXPECT_EQ(peerKeyForDisplayName(""), "-3750763034362895579");
    EXPECT_EQ(peerKeyForDisplayName("a"), "-5808556873153909620");
    EXPECT_EQ(PeerID::local("Jane 1A2B").key(), PeerID::local("Jane 1A2B").key());
    EXPECT_NE(PeerID::local("Jane 1A2B").key(), PeerID::local("Jane 1A2C").key());
    // The keys are equal as the names are, but equality of PeerID also tells instances apart.
    EXPECT_FALSE(PeerID::local("x") == PeerID::local("x")); // two launches, two instances
}

TEST_F(NearbyPeersTest, BrowserFindsAnAdvertiserAndLosesItWhenItStops) {
    ASSERT_TRUE(pump([&] { return !b.recorder->found.empty(); }));
    EXPECT_EQ(b.recorder->found, std::vector<std::string>{"Alpha"});
    // The beacon carries the port on which the advertiser takes connections.
    EXPECT_EQ(b.recorder->foundPeers[0].port, a.advertiser->port());
    a.advertiser->stopAdvertisingPeer();
    ASSERT_TRUE(pump([&] { return !b.recorder->lost.empty(); }));
    EXPECT_EQ(b.recorder->lost, std::vector<std::string>{"Alpha"});
    EXPECT_EQ(b.recorder->found.size(), 1u); // repeated beacons are not found again
    // Straight back, as after a network change: a new run, found again.
    a.advertiser->startAdvertisingPeer();
    // Having been reported lost, the peer counts as new, so a second entry appears.
    ASSERT_TRUE(pump([&] { return b.recorder->found.size() == 2; }));
    EXPECT_EQ(b.recorder->foundPeers[1].port, a.advertiser->port());
    a.advertiser->stopAdvertisingPeer();
    // Restarted with no turn of the main loop in between, so nothing left from the stop may switch
    // the new run off.
    a.advertiser->startAdvertisingPeer();
    EXPECT_TRUE(a.advertiser->isAdvertising());
}

TEST(NearbyBrowserTest, PeerWhoseBeaconsStopIsLostAfterThreeMissedIntervals) {
    // Set up before the browser, so that the silence is measured on this clock and the test need
    // not sit through it.
    base::ScopedManualClock clock;
    TempFolder folder;
    IoThread io;
    Device b(io, "Bravo", folder.path());
    b.browse(io);
    // One beacon and then silence: the peer left without a goodbye.
    boost::asio::io_context context;
    boost::asio::ip::udp::socket socket(context, boost::asio::ip::udp::v4());
    const auto beacon = encodeBeacon(Beacon{Beacon::Kind::Announce, kService, "Ghost", 42, 4000});
    socket.send_to(boost::asio::buffer(beacon), {boost::asio::ip::make_address("127.0.0.1"), b.browser->port()});
    // Beacons of another service or malformed ones find nobody.
    const auto other = encodeBeacon(Beacon{Beacon::Kind::Announce, "OtherService", "Stranger", 43, 4000});
    socket.send_to(boost::asio::buffer(other), {boost::asio::ip::make_address("127.0.0.1"), b.browser->port()});
    socket.send_to(boost::asio::buffer(std::string("CRNB\x01\x01garbage")), {boost::asio::ip::make_address("127.0.0.1"), b.browser->port()});
    ASSERT_TRUE(pump([&] { return !b.recorder->found.empty(); }));

    // 2.5 seconds of silence are still tolerated. With the next step it is 4.5 seconds, and the
    // peer is given up.
    clock.advance(std::chrono::milliseconds(2500));
    base::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(b.recorder->lost.empty());
    clock.advance(std::chrono::seconds(2));
    base::RunLoop::main().runUntilIdle();
    EXPECT_EQ(b.recorder->lost, std::vector<std::string>{"Ghost"});
    // "Stranger" and the malformed datagram were sent before the wait, and neither may show up
    // here.
    EXPECT_EQ(b.recorder->found, std::vector<std::string>{"Ghost"});
}

TEST_F(NearbyPeersTest, InvitationAnswersDecideBothSides) {
    struct Case {
        NearbyRecorder::Answer answer;
        std::vector<SessionState> inviterStates;
        std::size_t connectedOnAdvertiser;
    };
    // An accepted inviter passes through Connecting to Connected. A refused one hears NotConnected
    // alone, without Connecting before it.
    const std::vector<Case> cases = {
        {NearbyRecorder::Answer::Accept, {SessionState::Connecting, SessionState::Connected}, 1},
        {NearbyRecorder::Answer::Refuse, {SessionState::NotConnected}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        a.recorder->answer = c.answer;
        // The wait below counts entries, so those of the previous case, its disconnect included,
        // have to go.
        b.recorder->states.clear();
        findAndInvite();
        ASSERT_TRUE(pump([&] { return b.recorder->states.size() == c.inviterStates.size(); }));
        std::vector<SessionState> seen;
        for (auto& [name, state] : b.recorder->states) {
            EXPECT_EQ(name, "Alpha");
            seen.push_back(state);
        }
        EXPECT_EQ(seen, c.inviterStates);
        EXPECT_EQ(a.session->connectedPeers().size(), c.connectedOnAdvertiser);
        EXPECT_EQ(a.recorder->invitations.back(), "Bravo");
        b.session->disconnect();
        // A must have dropped the peer before the next case, or its count of connected peers would
        // include the old connection.
        ASSERT_TRUE(pump([&] { return a.session->connectedPeers().empty(); }));
    }
}

TEST_F(NearbyPeersTest, UnansweredInvitationTimesOutOnTheClock) {
    base::ScopedManualClock clock;
    a.recorder->answer = NearbyRecorder::Answer::Hold;
    findAndInvite();
    // The invitation has to be in A's hands before the clock moves, or the test would time out an
    // invitation A never saw.
    ASSERT_TRUE(pump([&] { return !a.recorder->held.empty(); }));
    // Nothing is reported after 9.9 seconds; 200 ms later, at 10.1, the inviter has given up. The
    // limit therefore lies between the two.
    clock.advance(std::chrono::milliseconds(9900));
    base::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(b.recorder->lastState("Alpha"));
    clock.advance(std::chrono::milliseconds(200));
    base::RunLoop::main().runUntilIdle();
    EXPECT_EQ(b.recorder->lastState("Alpha"), SessionState::NotConnected);
    // Accepting after the inviter gave up joins nobody.
    a.recorder->held[0]->accept(*a.session);
    ASSERT_TRUE(pump([&] { return a.recorder->lastState("Bravo") == SessionState::NotConnected; }));
    EXPECT_TRUE(a.session->connectedPeers().empty());
}

TEST_F(NearbyPeersTest, DataTravelsBothWaysAndDisconnectEndsThePeerOnTheOtherSide) {
    connect();
    // Kept as copies, since connectedPeers() no longer lists them after the disconnect, when
    // `alpha` is used once more.
    const PeerID alpha = b.session->connectedPeers().at(0);
    const PeerID bravo = a.session->connectedPeers().at(0);
    ASSERT_TRUE(b.session->sendData(base::dataFromString("one"), {alpha}));
    ASSERT_TRUE(b.session->sendData(base::dataFromString("two"), {alpha}));
    ASSERT_TRUE(a.session->sendData(base::dataFromString("back"), {bravo}));
    ASSERT_TRUE(pump([&] { return a.recorder->data.size() == 2 && b.recorder->data.size() == 1; }));
    // Messages on one connection keep their order. The two directions are recorded apart, as
    // nothing fixes the order between them.
    EXPECT_EQ(a.recorder->data, (std::vector<std::string>{"Bravo: one", "Bravo: two"}));
    EXPECT_EQ(b.recorder->data, std::vector<std::string>{"Alpha: back"});

    // One byte above the limit: the call itself returns the error, and the connection stays usable
    // for the steps that follow.
    auto tooLarge = a.session->sendData(base::Data(a.configuration.maxDataSize + 1), {bravo});
    ASSERT_FALSE(tooLarge);
    EXPECT_TRUE(tooLarge.error().is(kErrorDomain, kBadInput));

    a.session->disconnect();
    // The side that disconnects hears of it within the call, without a turn of the loop; the other
    // side has to be waited for.
    EXPECT_EQ(a.recorder->lastState("Bravo"), SessionState::NotConnected);
    ASSERT_TRUE(pump([&] { return b.recorder->lastState("Alpha") == SessionState::NotConnected; }));
    auto afterwards = b.session->sendData(base::dataFromString("late"), {alpha});
    ASSERT_FALSE(afterwards);
    EXPECT_TRUE(afterwards.error().is(kErrorDomain, kNotConnected));
}

TEST_F(NearbyPeersTest, ResourceStreamsWithProgressAndArrivesIdentical) {
    connect();
    // 307217 bytes, an odd number, so that an even chunk size leaves a shorter last chunk.
    base::Data content(300 * 1024 + 17);
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(5);
    for (auto& byte : content) byte = static_cast<std::uint8_t>(random());
    const auto source = folderB.path() / "source.bin";
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before it is sent.
    std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
    a.recorder->keepFolder = kept.path();

    // The outer optional tells whether the completion has run, the inner one whether it brought an
    // error. A plain optional could not tell "not yet" from "done without error".
    std::optional<std::optional<base::Error>> result;
    std::vector<double> fractions;
    auto progress = b.session->sendResource(source, "plan.pdf", b.session->connectedPeers().at(0),
                                            [&](std::optional<base::Error> error) { result = error; });
    auto token = progress->observers().add([&](double fraction) { fractions.push_back(fraction); });
    // Sender and receiver finish independently: the completion runs on B's side, while the start
    // and finish events are recorded on A's.
    ASSERT_TRUE(pump([&] { return result && a.recorder->resourceEvents.size() == 2; }));
    EXPECT_FALSE(*result);
    EXPECT_EQ(a.recorder->resourceEvents, (std::vector<std::string>{"start plan.pdf", "finish plan.pdf"}));
    EXPECT_EQ(progress->completedUnitCount(), content.size());
    ASSERT_GT(fractions.size(), 2u);
    // Progress may repeat a value but must not go back, and it ends at exactly 1.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);

    std::ifstream in(kept.path() / "plan.pdf", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const base::Data received((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(received, content);
    EXPECT_EQ(folderA.entryCount(), 0u); // nothing left where it arrived
}

TEST_F(NearbyPeersTest, SendResourceFailuresReportThroughTheCompletion) {
    connect();
    const PeerID alpha = b.session->connectedPeers().at(0);
    struct Case {
        std::filesystem::path file;
        std::string name;
        PeerID peer;
        long code;
    };
    const auto existing = folderB.path() / "x.bin";
    std::ofstream(existing) << "x";
    // One fault in each row: no such file, a name that holds a path, a peer outside the session.
    // The other arguments are valid, so the code can come from that fault alone.
    const std::vector<Case> cases = {
        {folderB.path() / "missing.bin", "missing.bin", alpha, kFileError},
        {existing, "../x.bin", alpha, kBadInput},
        {existing, "x.bin", PeerID::local("Nobody"), kNotConnected},
    };
    for (const auto& c : cases) {
        std::optional<std::optional<base::Error>> result;
        b.session->sendResource(c.file, c.name, c.peer, [&](std::optional<base::Error> error) { result = error; });
        ASSERT_TRUE(pump([&] { return result.has_value(); })) << c.name;
        // Here the inner optional has to be filled: the completion ran and brought an error.
        ASSERT_TRUE(*result) << c.name;
        EXPECT_TRUE((*result)->is(kErrorDomain, c.code)) << c.name << ": " << (*result)->debugDescription();
    }
}

// A peer that speaks the wire itself: it joins A's session, then misbehaves.
TEST_F(NearbyPeersTest, HostilePeerLosesItsConnectionAndLeavesNoFile) {
    // The file always gets id 1, which the chunks and the end frame must repeat to belong to it.
    const auto header = [](std::uint64_t size, const std::string& name) {
        return encodeFrame(FrameType::ResourceStart, encodeResourceHeader(ResourceHeader{1, size, name}));
    };
    const auto chunk = [](std::uint32_t id, std::size_t n) {
        return encodeFrame(FrameType::ResourceChunk, encodeResourceChunk(id, base::Data(n, 'z')));
    };
    // Puts several frames into one buffer, so they go out in a single write.
    auto join = [](std::initializer_list<base::Data> parts) {
        base::Data out;
        for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    struct Case {
        const char* name;
        base::Data bytes;
    };
    // The first row sends a chunk with id 9 though no file was started. Others break the announced
    // size: 10 bytes where 4 were promised, or an end after 10 of 40. The row with data above the
    // cap sends a bare header, so A has to judge by the length, without waiting for the content.
    const std::vector<Case> cases = {
        {"chunk of an unknown file", chunk(9, 10)},
        {"more bytes than announced", join({header(4, "a.bin"), chunk(1, 10)})},
        {"end before the last byte", join({header(40, "a.bin"), chunk(1, 10), encodeFrame(FrameType::ResourceEnd, encodeResourceId(1))})},
        {"a path as the name", header(4, "../../x")},
        {"a size above the cap", header(a.configuration.maxResourceSize + 1, "a.bin")},
        {"data above the cap", frameBytesFor(FrameType::Data, a.configuration.maxDataSize + 17)},
        {"a second greeting", encodeFrame(FrameType::Invite, encodeHello(Hello{"Mallory", 3}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the NotConnected left by the previous case would satisfy the second wait
        // at once.
        a.recorder->states.clear();
        boost::asio::io_context context;
        boost::asio::ip::tcp::socket socket(context);
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), a.advertiser->port()});
        // A proper greeting comes first. The recorder accepts by default, so each case begins from
        // an established connection.
        boost::asio::write(socket, boost::asio::buffer(encodeFrame(FrameType::Invite, encodeHello(Hello{"Mallory", 3}))));
        ASSERT_TRUE(pump([&] { return a.recorder->lastState("Mallory") == SessionState::Connected; }));
        boost::system::error_code ignored;
        // A may close the connection while this is still writing, so an error here is no failure
        // of the test.
        boost::asio::write(socket, boost::asio::buffer(c.bytes), ignored);
        ASSERT_TRUE(pump([&] { return a.recorder->lastState("Mallory") == SessionState::NotConnected; }));
        // Waited for rather than checked once, since a partial file may be removed a little after
        // the state change is heard.
        EXPECT_TRUE(pump([&] { return folderA.entryCount() == 0; }));
    }
    // Losing such a peer must not stop the advertiser from serving others.
    EXPECT_TRUE(a.advertiser->isAdvertising());
}

// True when the other end closes the socket within `seconds`.
bool closedWithin(boost::asio::ip::tcp::socket& socket, double seconds) {
    pollfd watched{socket.native_handle(), POLLIN, 0};
    // 0 means the time ran out and a negative value an error; neither shows a close.
    if (::poll(&watched, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
    char byte = 0;
    // A closed socket polls as readable. recv then gives 0 after an orderly close or -1 after a
    // reset, while a byte of data means the connection is still open.
    return ::recv(socket.native_handle(), &byte, 1, 0) <= 0;
}

TEST(NearbyAdvertiserTest, ConnectionsThatNeverInviteAreCappedAndTimedOut) {
    TempFolder folderA, folderB;
    IoThread io;
    Device a{io, "Alpha", folderA.path()};
    Device b{io, "Bravo", folderB.path()};
    // Set before advertiseTo(), which copies the configuration for the advertiser; later changes
    // would not reach it.
    a.configuration.maxIdleConnections = 2;
    a.configuration.idleConnectionTimeout = std::chrono::seconds(1);
    b.browse(io);
    a.advertiseTo(io, b);
    ASSERT_TRUE(a.advertiser->isAdvertising());

    boost::asio::io_context context;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<boost::asio::ip::tcp::socket>(context));
        idle.back()->connect({boost::asio::ip::make_address("127.0.0.1"), a.advertiser->port()});
        // The pause lets the first two take both slots, so it is the third that goes past the cap.
        if (i < 2) std::this_thread::sleep_for(std::chrono::milliseconds(50)); // accepted in order
    }
    // A quarter of a second is well under the idle time of one second, so a close this early comes
    // from the cap and not from the timeout.
    EXPECT_TRUE(closedWithin(*idle[2], 0.25)) << "past the cap a connection is closed at once";
    EXPECT_TRUE(closedWithin(*idle[0], 5.0)) << "an idle one is closed when its time is up";
    EXPECT_TRUE(closedWithin(*idle[1], 5.0));

    // The slots are free again: a real invitation goes through.
    ASSERT_TRUE(pump([&] { return !b.recorder->foundPeers.empty(); }));
    b.session->invitePeer(b.recorder->foundPeers.at(0));
    EXPECT_TRUE(pump([&] { return b.recorder->lastState("Alpha") == SessionState::Connected; }));
}

} // namespace

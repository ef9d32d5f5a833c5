/*
 * Runs two complete nearby devices in one process, over real loopback sockets, and checks how they
 * find, invite, lose and feed each other. Timers follow a manual clock while the sockets run in
 * real time, so the tests advance the clock for what is timed and use pump to wait for what comes
 * over the network. Prompts and notifications are recorded as strings in the order they come, and
 * the tests compare those records. In the fixture, Alpha advertises and Bravo browses and invites;
 * the exchange tests start from an established connection and send from Bravo to Alpha.
 */
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"
#include "base/Clock.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "core/services/CRConnectionNotifications.h"
#include "core/services/CRPreferences.h"
#include "sec/Digest.h"
#include "transfer/messages/CRProtocolMessageHandler.h"
#include "transfer/messages/CRProtocolMessageNotifications.h"
#include "transfer/nearby/CRMultiPeerHandler.h"
#include "transfer/nearby/CRMultiPeerNotifications.h"

namespace corvane {
namespace {

using net::nearby::PeerID;

// Waits for something that depends on the network threads: runs the main loop's waiting work,
// sleeps a millisecond and looks again. The limit of ten seconds uses the steady clock, so it
// holds even though the tests' own clock stands still. It returns false on a timeout, and the
// caller has to assert on that.
bool pump(const std::function<bool()>& condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        base::RunLoop::main().runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A UDP port free now, for the beacons of one test on loopback.
std::uint16_t freeUdpPort() {
    // Port 0 lets the system pick a free port. The socket closes on return and gives the port up
    // again, so that the devices can use it.
    boost::asio::io_context context;
    boost::asio::ip::udp::socket socket(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return socket.local_endpoint().port();
}

// Shows nothing and answers nothing by itself. A question stays open until the test calls its
// stored answer, which is how a test accepts, refuses or ignores an invitation.
struct FakePrompts : CRMultiPeerPrompts {
    std::vector<std::string> shown; // alerts and snackbars, in order
    std::vector<std::string> questions;
    // In step with questions. It keeps growing during a test, so the newest question is at the
    // back.
    std::vector<std::function<void(bool)>> answers;
    void askToAcceptConnection(const std::string& title, const std::string& message, const std::string&, const std::string&,
                               std::function<void(bool)> answer) override {
        questions.push_back(title + ": " + message);
        answers.push_back(std::move(answer));
    }
    void showAlert(const std::string& title, const std::string& message) override { shown.push_back("alert " + title + " / " + message); }
    void showSnackbar(const std::string& text, const std::string& image) override { shown.push_back("snackbar " + text + " " + image); }
    void stopActivityIndicator() override {}
};

// One device: its settings, its prompts and its handler.
struct Device {
    Device(net::nearby::IoThread& io, const std::string& name, std::uint16_t beaconPort) {
        // Settings, container and received files lie under the device's own folder, so the two
        // devices share none of them.
        defaults = std::make_unique<base::UserDefaults>((dir.path() / "defaults.plist").string());
        const CRContainerPaths paths((dir.path() / "container").string(), CORVANE_RESOURCES_DIR);
        preferences = std::make_unique<CRPreferences>(defaults.get(), paths, paths.openKeychain());
        // Set before the handler is created, so the handler starts out with the mode on and this
        // is not a change it has to react to.
        preferences->setMultiPeerModeEnabled(true);
        CRMultiPeerHandler::Services services;
        services.preferences = preferences.get();
        // Each device has its own center, so a notification on one is not heard on the other,
        // although both live in one process.
        services.notificationCenter = &center;
        services.prompts = prompts;
        services.io = &io;
        services.network.beaconAddress = "127.0.0.1";
        services.network.beaconPort = beaconPort;
        services.network.listenAddress = "127.0.0.1";
        services.network.receiveFolder = dir.path();
        // Found peers stay while the tests move the clock by many intervals.
        services.network.missedBeaconsUntilLost = 1000;
        services.deviceName = [name] { return name; };
        // Has to come before the move below, which leaves the services without their contents.
        EXPECT_TRUE(services.verify().empty());
        handler = CRMultiPeerHandler::create(std::move(services));
        // Records each change as the peer and its state, such as "Alpha 2". The callback keeps a
        // pointer to this device, so a Device must not be copied or moved once built.
        token = center.addObserver(kPeerDidChangeStateNotification, nullptr, nullptr, [this](const CRPeerStateChange& change) {
            posted.push_back(change.peerID + " " + std::to_string(change.state));
        });
    }

    // The order of the members matters, as they are destroyed from the last to the first: the
    // handler goes before the center and the preferences it points to, and the preferences before
    // the defaults they were given.
    testsupport::TempDir dir;
    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<CRPreferences> preferences;
    base::NotificationCenter center;
    std::shared_ptr<FakePrompts> prompts = std::make_shared<FakePrompts>();
    std::shared_ptr<CRMultiPeerHandler> handler;
    base::ObserverToken token;
    std::vector<std::string> posted;
};

class CRMultiPeerHandlerTest : public ::testing::Test {
protected:
    // A advertises; B browses, as the device list would.
    void SetUp() override {
        // Bravo starts and browses first, so it is already listening when Alpha's first beacon
        // goes out. Otherwise it would miss that one, and the next comes only when the manual
        // clock is advanced.
        b.handler->start();
        b.handler->serviceBrowser()->startBrowsingForPeers();
        a.handler->start(); // its first beacon goes out at once
        ASSERT_TRUE(pump([&] { return b.handler->foundedPeerDict().count(PeerID::local("Alpha").key()) == 1; }));
    }
    // Looked up again on each call, since the entry goes away when the network changes or the
    // search starts over.
    PeerID alpha() { return b.handler->foundedPeerDict().at(PeerID::local("Alpha").key()); }
    // B invites A, and A's crew accepts.
    void connect() {
        b.handler->invitePeer(alpha());
        ASSERT_TRUE(pump([&] { return !a.prompts->answers.empty(); }));
        a.prompts->answers.back()(true);
        // Both ends are awaited, because one side can know of the connection while the other has
        // not heard of it yet.
        ASSERT_TRUE(pump([&] { return b.handler->connectedPeers().size() == 1 && a.handler->connectedPeers().size() == 1; }));
    }

    // The timers of both devices run on it; the sockets in real time.
    base::ScopedManualClock clock;
    std::uint16_t port = freeUdpPort();
    net::nearby::IoThread io;
    Device a{io, "Alpha", port};
    Device b{io, "Bravo", port};
};

TEST_F(CRMultiPeerHandlerTest, AcceptedInvitationConnectsBothAndDisconnectIsHeardOnTheOtherSide) {
    EXPECT_EQ(b.handler->foundedPeerDict().size(), 1u); // its own beacons are not a peer
    connect();
    EXPECT_EQ(a.prompts->questions, std::vector<std::string>{"Corvane: Bravo wants to establish a connection"});
    // State 1 is passed on the way to 2, which is the connected state; 0 follows when the
    // connection ends.
    EXPECT_EQ(b.posted, (std::vector<std::string>{"Alpha 1", "Alpha 2"}));
    EXPECT_EQ(b.prompts->shown, std::vector<std::string>{"snackbar Connection established checkmark.circle"});
    EXPECT_FALSE(b.handler->hasPendingInvitationCheck(alpha().key()));
    ASSERT_TRUE(b.handler->peerForDisplayName("Alpha"));
    EXPECT_EQ(b.handler->peerForDisplayName("Alpha")->state(), 2);
    // The lookup by display name tells upper from lower case.
    EXPECT_FALSE(b.handler->peerForDisplayName("alpha"));

    a.prompts->shown.clear();
    a.handler->disconnect();
    // The side that lets go is told at once, with no pump. The other side learns of it over the
    // network and sees it as a lost connection.
    EXPECT_EQ(a.prompts->shown, std::vector<std::string>{"snackbar Disconnected checkmark.circle"});
    ASSERT_TRUE(pump([&] { return b.handler->connectedPeers().empty(); }));
    EXPECT_EQ(b.posted.back(), "Alpha 0");
    EXPECT_EQ(b.prompts->shown.back(), "snackbar Connection lost xmark.circle");
}

TEST_F(CRMultiPeerHandlerTest, RefusedOrUnansweredInvitationEndsInOneNoResponseAlert) {
    struct Case {
        const char* name;
        std::function<void()> answer;
    };
    const std::vector<Case> cases = {
        {"refused", [&] { a.prompts->answers.back()(false); }},
        {"unanswered", [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        b.prompts->shown.clear();
        // Answers pile up over the cases, so the second case needs the count it started from.
        const std::size_t asked = a.prompts->answers.size();
        // A second invitation replaces the first one's check: one alert only.
        b.handler->invitePeer(alpha());
        b.handler->invitePeer(alpha());
        // Two invitations were sent, but the wait does not insist on two questions.
        ASSERT_TRUE(pump([&] { return a.prompts->answers.size() >= asked + 1; }));
        c.answer();
        base::RunLoop::main().runUntilIdle();
        // The check has not run 10.05 seconds after the invitation and has run by 10.15 seconds,
        // so the two steps enclose its moment. The clock moves only here, which makes this exact
        // however slow the machine is.
        clock.advance(std::chrono::milliseconds(10050));
        base::RunLoop::main().runUntilIdle();
        // Holds for the refusal too: it is not told to the inviting crew any sooner than silence
        // is.
        EXPECT_TRUE(b.prompts->shown.empty());
        clock.advance(std::chrono::milliseconds(100));
        ASSERT_TRUE(pump([&] { return !b.prompts->shown.empty(); }));
        // Gives a second alert the chance to show, as the comparison after it demands exactly one.
        base::RunLoop::main().runUntilIdle();
        EXPECT_EQ(b.prompts->shown, std::vector<std::string>{"alert Connection failed / No response from selected device."});
        EXPECT_EQ(b.posted.back(), "Alpha 0");
        EXPECT_TRUE(b.handler->connectedPeers().empty());
        EXPECT_FALSE(b.handler->hasPendingInvitationCheck(alpha().key()));
    }
}

TEST_F(CRMultiPeerHandlerTest, NetworkChangeLetsEveryPeerGoAndAdvertisesAgain) {
    connect();
    b.prompts->shown.clear();
    b.handler->reachabilityChanged();
    // Both lists are empty as soon as the call returns, without a pump. Alpha hears of it later,
    // over the network.
    EXPECT_TRUE(b.handler->connectedPeers().empty());
    EXPECT_TRUE(b.handler->foundedPeerDict().empty());
    // Emptied before the session let go: told once, and not as a lost connection.
    EXPECT_EQ(b.prompts->shown, std::vector<std::string>{"snackbar Disconnected checkmark.circle"});
    EXPECT_EQ(b.posted.back(), "Alpha 0");
    EXPECT_TRUE(b.handler->serviceAdvertiser()->isAdvertising());
    ASSERT_TRUE(pump([&] { return a.handler->connectedPeers().empty(); }));
}

TEST_F(CRMultiPeerHandlerTest, ModeSettingStopsOrRestartsAndSwitchesPeerSyncOff) {
    b.preferences->setDittoEnabled(true);
    b.preferences->setMultiPeerModeEnabled(false);
    // A changed setting reaches the handler through the main loop, so the effect is there only
    // after the loop has run.
    base::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(b.handler->serviceAdvertiser()->isAdvertising());
    // Turning the nearby mode off leaves the peer-sync setting alone. It is turning the mode on
    // that switches peer sync off.
    EXPECT_TRUE(b.preferences->dittoEnabled());

    b.preferences->setMultiPeerModeEnabled(true);
    base::RunLoop::main().runUntilIdle();
    ASSERT_TRUE(b.handler->serviceAdvertiser());
    EXPECT_TRUE(b.handler->serviceAdvertiser()->isAdvertising());
    EXPECT_FALSE(b.preferences->dittoEnabled());
    // Storing the same value again is no change: no second start, so the
    // advertiser made by the first is still the one.
    auto* advertiser = b.handler->serviceAdvertiser();
    b.preferences->setMultiPeerModeEnabled(true);
    base::RunLoop::main().runUntilIdle();
    // Compares addresses: a second start would have put another advertiser in its place.
    EXPECT_EQ(b.handler->serviceAdvertiser(), advertiser);
}

TEST_F(CRMultiPeerHandlerTest, ReconnectionInvitesOnlyTheStoredPeerKey) {
    struct Case {
        std::string stored;
        std::size_t invitations;
    };
    const std::vector<Case> cases = {
        {PeerID::local("Alpha").key(), 1},
        {PeerID::local("Somebody else").key(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const std::size_t before = a.prompts->questions.size();
        // Stopped first, so that the running search seen below is known to come from
        // reconnectToLastPeer.
        b.handler->serviceBrowser()->stopBrowsingForPeers();
        b.preferences->setLastConnectedPeerID(c.stored);
        b.handler->reconnectToLastPeer();
        EXPECT_TRUE(b.handler->serviceBrowser()->isBrowsing());
        // The earlier finds are dropped, so even the stored peer has to be heard again before it
        // can be invited.
        EXPECT_TRUE(b.handler->foundedPeerDict().empty());
        clock.advance(std::chrono::seconds(1)); // A's next beacon
        base::RunLoop::main().runUntilIdle();
        ASSERT_TRUE(pump([&] { return !b.handler->foundedPeerDict().empty(); }));
        // Makes 3.5 seconds since the call, by which time the search is over. That is well below
        // the ten seconds of the invitation check, so a pending check is still there to be seen.
        clock.advance(std::chrono::milliseconds(2500));
        base::RunLoop::main().runUntilIdle();
        EXPECT_FALSE(b.handler->serviceBrowser()->isBrowsing());
        if (c.invitations) {
            ASSERT_TRUE(pump([&] { return a.prompts->questions.size() == before + 1; }));
        }
        // Runs what is left, so that an invitation to the wrong peer would be counted. The second
        // case stores a key nobody has and expects none, although Alpha was found.
        base::RunLoop::main().runUntilIdle();
        EXPECT_EQ(a.prompts->questions.size(), before + c.invitations);
        EXPECT_EQ(b.handler->hasPendingInvitationCheck(c.stored), c.invitations == 1);
    }
}

// What one device's observers hear of the exchanged content.
struct Heard {
    // The callbacks keep a pointer to this object, so it has to stay where it was built, which is
    // why the fixture makes it in place as a member.
    explicit Heard(base::NotificationCenter& center) {
        tokens.push_back(center.addObserver(kMCDidReceiveDataNotification, nullptr, nullptr,
                                            [this](const CRMultiPeerData& d) { data.push_back(base::stringFromData(d.data)); }));
        tokens.push_back(center.addObserver(kDidReceiveProtocolMessageNotification, nullptr, nullptr,
                                            [this](const CRReceivedProtocolMessage& m) { messages.push_back(m.protocolMessage); }));
        tokens.push_back(center.addObserver(kMCDidStartReceivingResourceNotification, nullptr, nullptr,
                                            [this](const CRMultiPeerResourceStart& r) { resources.push_back("start " + r.resourceName); }));
        tokens.push_back(center.addObserver(kMCdidFinishReceivingResourceNotification, nullptr, nullptr,
                                            [this](const CRMultiPeerResourceEnd& r) {
                                                // The ending says what came with the notification:
                                                // "end a.pdf file" means a received file and no
                                                // error, "end a.pdf error" the opposite.
                                                resources.push_back("end " + r.resourceName + (r.localURL ? " file" : "") +
                                                                    (r.error ? " error" : ""));
                                            }));
    }
    std::vector<std::string> data;
    std::vector<base::ValueDictionary> messages;
    std::vector<std::string> resources;
    std::vector<base::ObserverToken> tokens;
};

// Keeps a key that is absent apart from one whose value is not text, so a failed comparison says
// which it was.
std::string text(const base::ValueDictionary& dictionary, const char* key) {
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? "<none>" : found->second.stringValue().value_or("<not text>");
}

class CRMultiPeerExchangeTest : public CRMultiPeerHandlerTest {
protected:
    // Connects first and then clears the prompts of both sides, so a test sees just those it
    // caused itself.
    void SetUp() override {
        CRMultiPeerHandlerTest::SetUp();
        connect();
        a.prompts->shown.clear();
        b.prompts->shown.clear();
    }
    // Throws if the connection has been lost, which ends the test with a clear failure.
    std::shared_ptr<CRPeer> alphaPeer() { return b.handler->connectedPeers().at(0); }
    // Writes under Bravo's folder, as Bravo is the sender. Binary mode keeps the bytes as given,
    // which the hash and size checks need.
    std::filesystem::path file(const std::string& name, const std::string& contents) {
        const auto path = b.dir.path() / "outgoing" / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    // Listens from before the connection is made, so whatever arrives at Alpha during a test is on
    // record.
    Heard heardByA{a.center};
};

TEST_F(CRMultiPeerExchangeTest, ControlMessagesAndResourcesArriveAsNotifications) {
    b.handler->sendControlMessageWithMessageToPeers("didStartEditingActiveBriefing", {alphaPeer()});
    ASSERT_TRUE(pump([&] { return heardByA.data.size() == 1; }));
    EXPECT_EQ(heardByA.data[0], "didStartEditingActiveBriefing");
    EXPECT_TRUE(heardByA.messages.empty());

    // A resource is named by the file, whatever name the caller gives.
    std::optional<std::optional<base::Error>> done;
    b.handler->transferFileWithFileURLToPeer(file("chart 1.pdf", "pdf bytes"), "Other Name.pdf", "transfer",
                                             alphaPeer(), [&](std::optional<base::Error> error) { done = error; });
    // Waits for both ends, as the sender's completion and the receiver's notifications come in no
    // fixed order.
    ASSERT_TRUE(pump([&] { return done.has_value() && heardByA.resources.size() == 2; }));
    EXPECT_FALSE(done->has_value());
    EXPECT_EQ(heardByA.resources, (std::vector<std::string>{"start chart 1.pdf", "end chart 1.pdf file"}));
    EXPECT_TRUE(a.prompts->shown.empty());
}

TEST_F(CRMultiPeerExchangeTest, WithTheSettingOnAFileIsOneProtocolMessage) {
    b.preferences->setTransferringDataViaProtocolMessageEnabled(true);
    // Gives the flight's properties when asked. They are set for both cases, so the missing flight
    // number in the first is due to the module name alone.
    b.handler->setActiveBriefingProperties(
        [] { return std::optional<base::ValueDictionary>({{"FlightNumber", base::Value("CR 123")}}); });
    struct Case {
        const char* module;
        const char* messageType;
        const char* flight;
    };
    int n = 0;
    // The module name is compared with its case: only "briefing" in small letters adds the message
    // type and the flight's properties.
    for (const auto& c : {Case{"Briefing", "<none>", "<none>"}, Case{"briefing", "0", "CR 123"}}) {
        SCOPED_TRACE(c.module);
        b.handler->transferFileWithFileURLToPeer(file("a.pdf", "the file"), "flight plan.pdf", c.module, alphaPeer());
        ASSERT_TRUE(pump([&] { return heardByA.messages.size() == static_cast<std::size_t>(n + 1); }));
        const auto& message = heardByA.messages[n++];
        // The name given by the caller is used here, without its space, and not that of the file
        // on disk as with a resource.
        EXPECT_EQ(text(message, "FileName"), "flightplan.pdf");
        EXPECT_EQ(text(message, "OriginFileType"), "application/pdf");
        ASSERT_TRUE(message.count("Data"));
        ASSERT_TRUE(message.at("Data").asData());
        EXPECT_EQ(base::stringFromData(*message.at("Data").asData()), "the file");
        // The hash is over the plain file contents, not over the form they take in the message.
        EXPECT_EQ(text(message, "DataHash"), sec::md5Hex("the file"));
        const auto* properties = message.at("CustomProperties").asDictionary();
        ASSERT_TRUE(properties);
        // The fixture signs no user in, so this is the name sent in place of one.
        EXPECT_EQ(text(*properties, "UserName"), "No User");
        EXPECT_EQ(text(*properties, "Platform"), "iOS");
        EXPECT_EQ(text(*properties, "MessageType"), c.messageType);
        EXPECT_EQ(text(*properties, "FlightNumber"), c.flight);
    }
    // With the setting on, the file travels once, as a message; it must not turn up as a resource
    // or as raw data as well.
    EXPECT_TRUE(heardByA.resources.empty());
    EXPECT_TRUE(heardByA.data.empty());
}

TEST_F(CRMultiPeerExchangeTest, BadProtocolMessagesAndOversizedFilesAreRefusedWithTheirAlerts) {
    const PeerID alpha = alphaPeer()->peerID();
    const std::string badHash = R"({"Status":1,"Data":"aGVsbG8=","DataHash":"00000000000000000000000000000000"})";
    // The closing \x04 marks the bytes as a protocol message. Tried are one with nothing before
    // the mark, one that is not JSON, and the JSON built above. Each has to end in an alert for
    // the receiving crew.
    for (const std::string& bytes : {std::string("\x04"), std::string("{not json\x04"), badHash + "\x04"}) {
        a.prompts->shown.clear();
        ASSERT_TRUE(b.handler->session()->sendData(base::dataFromString(bytes), {alpha}).ok());
        ASSERT_TRUE(pump([&] { return !a.prompts->shown.empty(); }));
        EXPECT_EQ(a.prompts->shown[0], "alert Error / Could not receive file from other device.");
    }
    EXPECT_TRUE(heardByA.messages.empty());
    // A message that cannot be read is not passed on as a control message either.
    EXPECT_TRUE(heardByA.data.empty());

    // A file that one message cannot carry is not read, and the sender is told.
    b.preferences->setTransferringDataViaProtocolMessageEnabled(true);
    std::optional<std::optional<base::Error>> done;
    // The 9437184 bytes are more than one message may hold.
    b.handler->transferFileViaProtocolMessage(file("big.bin", std::string(9 * 1024 * 1024, 'x')), "big.bin", "transfer",
                                              alphaPeer(), [&](std::optional<base::Error> error) { done = error; });
    // No pump is needed, as the refusal calls the completion before the call returns.
    ASSERT_TRUE(done.has_value());
    EXPECT_TRUE(done->has_value());
    EXPECT_EQ(b.prompts->shown, std::vector<std::string>{"alert Error / Cannot transfer data to other device."});
}

// The crew on one end of a nearby protocol link: the invitation was already
// accepted on screen, so the request is.
struct NearbyCrew : CRProtocolMessageHandlerDelegate {
    void connectionRequested(const std::string&, std::function<void(bool)> answer) override { answer(true); }
    void connectionStateChanged(bool established) override { states.push_back(established); }
    void fileRejected() override {}
    std::vector<bool> states;
};

TEST_F(CRMultiPeerExchangeTest, TheSessionCarriesAProtocolHandlersHandshakeAndFiles) {
    // One side of the link: the crew that answers and the handler that speaks the protocol. These
    // are locals of the test, so they are gone before the fixture's devices whose transport they
    // use.
    struct End {
        std::shared_ptr<NearbyCrew> crew = std::make_shared<NearbyCrew>();
        std::shared_ptr<CRProtocolMessageHandler> handler;
    };
    End ends[2];
    Device* devices[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        CRProtocolMessageHandler::Services services;
        // Puts the protocol on top of the session that SetUp connected; no second connection is
        // opened.
        services.transport = devices[i]->handler->protocolTransport();
        services.delegate = ends[i].crew;
        services.notificationCenter = &devices[i]->center;
        // Separate folders for files still arriving and files received whole. The check at the end
        // looks in the second one.
        services.temporaryFolder = devices[i]->dir.path() / "arriving";
        services.incomingFolder = devices[i]->dir.path() / "received";
        services.deviceName = devices[i] == &a ? "Alpha" : "Bravo";
        auto made = CRProtocolMessageHandler::create(std::move(services));
        ASSERT_TRUE(made.ok());
        ends[i].handler = *made;
    }
    ASSERT_TRUE(a.handler->protocolTransport()->isConnected());
    // The link being up is not enough: the handlers still have to agree. Bravo asks, Alpha's crew
    // says yes at once, and the wait needs both sides to count the connection as accepted.
    ends[1].handler->sendRequestConnection();
    ASSERT_TRUE(pump([&] { return ends[0].handler->connectionAccepted() && ends[1].handler->connectionAccepted(); }));
    // The test never told Bravo's handler this name; it came with the handshake.
    EXPECT_EQ(ends[1].handler->connectedDeviceName(), "Alpha");

    // These 3145735 bytes are an odd number, so pieces of an even size cannot divide them and the
    // last one has to be shorter. The size check then shows that the tail arrived too.
    const std::string contents(3 * 1024 * 1024 + 7, 'p');
    ASSERT_TRUE(ends[1].handler->sendFile(file("package.eff", contents), "package.eff", "briefing").ok());
    // One message for the whole file, however many pieces it took on the way.
    ASSERT_TRUE(pump([&] { return heardByA.messages.size() == 1; }));
    const auto stored = a.dir.path() / "received" / "package.eff";
    ASSERT_TRUE(std::filesystem::exists(stored));
    EXPECT_EQ(std::filesystem::file_size(stored), contents.size());
    EXPECT_TRUE(heardByA.data.empty()) << "raw pieces are the link's, not control messages";

    // Control messages still reach the app while the handler listens.
    b.handler->sendControlMessageWithMessageToPeers("hello", {alphaPeer()});
    ASSERT_TRUE(pump([&] { return heardByA.data.size() == 1; }));
}

} // namespace
} // namespace corvane

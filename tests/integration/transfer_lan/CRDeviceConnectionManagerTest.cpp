/*
 * Drives one CRDeviceConnectionManager over real loopback sockets against scripted devices, and
 * checks the states, notifications, prompts, replies and files that result. The fixture builds the
 * manager from a set of services that a test may adjust to build its own. Timers follow a manual
 * clock that tests move by hand, while socket traffic needs real waiting, so most tests alternate
 * between moving the clock and waiting for a condition. Notifications feed shared counters and a
 * list of received messages, and these are compared with the statuses the peer has read.
 * Server-side tests usually begin with an accepted peer, whose first reply is already in its
 * status list.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "core/services/CRConnectionNotifications.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRPreferences.h"
#include "net/Sockets.h"
#include "sec/Digest.h"
#include "support/ScriptedPeer.h"
#include "support/TempDir.h"
#include "transfer/lan/CRDeviceConnectionManager.h"
#include "transfer/messages/CRProtocolMessageNotifications.h"
#include "transfer/model/CRProtocolMessageManager.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testsupport::ScriptedPeer;

// Stands in for the user. The answer is given inside the call that asks, so no test has to wait
// for a decision, and both lists keep the order of the calls. The tests compare whole entries such
// as "snackbar Connection lost", so a change to the prefixes or separators here breaks them.
struct FakePrompts : CRDeviceConnectionPrompts {
    bool accept = true;
    std::vector<std::string> questions;
    std::vector<std::string> shown; // alerts and snackbars, in order
    void askToAcceptConnection(const std::string& title, const std::string& message, const std::string&,
                               const std::string&, std::function<void(bool)> answer) override {
        questions.push_back(title + ": " + message);
        answer(accept);
    }
    void showAlert(const std::string& title, const std::string& message) override {
        shown.push_back("alert " + title + " / " + message);
    }
    void showSnackbar(const std::string& text, const std::string&) override { shown.push_back("snackbar " + text); }
    void stopActivityIndicator() override {}
};

// A message as the scripted device writes it.
std::string message(CRProtocolStatus status, base::ValueDictionary properties = {},
                    std::optional<std::int64_t> size = std::nullopt,
                    std::optional<std::string> dataHash = std::nullopt) {
    // The size is either the length of the file being announced or the number of raw bytes that
    // follow a data message, and dataHash is the MD5 hex of those bytes. Control messages leave
    // both out. The text is returned for the caller to send, either through sendMessage or joined
    // by hand with \x04 after it.
    return CRProtocolMessageManager().makeProtocolMessage(status, std::nullopt, std::string("transfer"), std::nullopt,
                                                          size, std::move(properties), dataHash);
}

// The app's device link (one manager) on loopback ports of its own, its time
// on a ManualClock, against devices the tests script.
class DeviceConnectionManagerTest : public testing::Test {
protected:
    // The order matters: preferences work on defaults, and services() reads preferences and
    // udpPort, so all of these must be set before the manager is created. TCP mode starts off and
    // Ditto on, which lets the setting test see both of them change.
    void SetUp() override {
        defaults = std::make_unique<base::UserDefaults>((dir.path() / "defaults.plist").string());
        const CRContainerPaths paths((dir.path() / "container").string(), CORVANE_RESOURCES_DIR);
        preferences = std::make_unique<CRPreferences>(defaults.get(), paths, paths.openKeychain());
        preferences->setTcpModeEnabled(false);
        preferences->setDittoEnabled(true);
        udpPort = ScriptedPeer::freePort(true);
        auto made = CRDeviceConnectionManager::create(services());
        // A fatal failure here makes gtest skip the test body, so no test runs with a null
        // manager.
        ASSERT_TRUE(made.ok()) << made.error().debugDescription();
        manager = *made;
        // The observers are registered on the center and not on the manager, so they go on
        // counting when a test replaces the manager with one of its own.
        tokens.push_back(center.addObserver(kTCPLostConnectionNotification, nullptr, nullptr, [this] { ++lost; }));
        tokens.push_back(center.addObserver(kTCPDidConnectNotification, nullptr, nullptr, [this] { ++connected; }));
        tokens.push_back(center.addObserver(kDidReceiveProtocolMessageNotification, nullptr, nullptr,
                                            [this](const CRReceivedProtocolMessage& m) { received.push_back(m); }));
    }
    // The app's link on loopback: its listener on a free port.
    CRDeviceConnectionManager::Services services() {
        CRDeviceConnectionManager::Services services;
        // Each call makes a new socket service, while the loop, center, preferences and prompts
        // are the fixture's. A second manager built from this therefore reports to the same
        // counters and the same prompts.
        services.sockets = net::SocketService::make();
        services.loop = &base::RunLoop::main();
        services.notificationCenter = &center;
        services.preferences = preferences.get();
        services.prompts = prompts;
        services.settings.discovery.udpPort = udpPort;
        services.settings.discovery.broadcastAddress = "127.0.0.1";
        services.settings.discovery.bindAddress = "127.0.0.1";
        services.settings.listenAddress = "127.0.0.1";
        // Port 0 lets the system choose a free port, so peers must ask tcpPort() for the real one.
        // Client tests overwrite this with the port of their scripted listener, because the same
        // setting names the port that connectToDevice dials.
        services.settings.tcpPort = 0;
        // The limit is 1 MiB, or 1048576 bytes. The oversized file test relies on it, and the
        // 100000-byte transfer has to stay below it.
        services.settings.limits.maxPayloadBytes = 1024 * 1024;
        services.temporaryFolder = temporaryFolder();
        services.incomingFolder = incomingFolder();
        services.deviceName = "Cockpit iPad";
        services.userName = [] { return std::string("first.officer"); };
        services.ownAddresses = [] { return std::vector<std::string>{}; };
        return services;
    }
    void TearDown() override {
        // The fixture's reference goes first, then the loop runs what is still queued while the
        // center, preferences and folders exist. The main loop is shared by the whole process, so
        // work left in it would run during the next test.
        manager.reset();
        base::RunLoop::main().runUntilIdle();
    }

    fs::path temporaryFolder() const { return dir.path() / "tmp"; }
    fs::path incomingFolder() const { return dir.path() / "Documents"; }
    // Looks through both the temporary and the incoming folder, so an empty result means that
    // neither a partial nor a finished file remains.
    std::vector<std::string> filesLeft() const {
        std::vector<std::string> names;
        for (const auto& folder : {temporaryFolder(), incomingFolder()}) {
            // A folder may not have been created yet, and the iterator would throw on a missing
            // path.
            if (!fs::exists(folder)) continue;
            for (const auto& entry : fs::recursive_directory_iterator(folder))
                if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no defined order, so the names are sorted to make the result
        // comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Moves the manual clock in one step and then runs the work that has become due. Real time
    // does not pass, so data sent by a timer may still be on its way to a peer; callers follow up
    // with waitFor or settle before they look at it.
    void advance(double seconds) {
        clock.advance(base::Duration(seconds));
        base::RunLoop::main().runUntilIdle();
    }

    // A device that connects to the announcing app and is accepted.
    std::unique_ptr<ScriptedPeer> acceptedPeer() {
        // Returns null when the connection fails. ASSERT macros need a function returning void, so
        // this one uses EXPECT and leaves it to the caller to stop with ASSERT_TRUE(peer).
        manager->startSendingBroadcastMessagesAndCreateTCPServer();
        auto peer = ScriptedPeer::connect("127.0.0.1", manager->tcpPort());
        EXPECT_TRUE(peer);
        if (!peer) return peer;
        peer->sendMessage(message(CRProtocolStatus::connectionRequest, {{"DeviceName", base::Value("Cabin iPad")}}));
        // Waits for both sides: the manager can count as connected before the peer has read the
        // reply.
        EXPECT_TRUE(peer->waitFor([&] { return manager->isTCPConnected() && !peer->messages().empty(); }));
        // Status 3 is the acceptance and stays at the front of the list. That is why later tests
        // wait for a size of 2 to see the first reply to their own message.
        EXPECT_EQ(peer->statuses(), std::vector<int>{3});
        return peer;
    }
    // Sends the announcement alone. The file's bytes belong after a separate data message with the
    // same RequestId, which the transfer tests send once status 5 has come back.
    void announce(ScriptedPeer& peer, const std::string& requestId, std::int64_t size) {
        peer.sendMessage(message(CRProtocolStatus::fileAnnouncement,
                                 {{"RequestId", base::Value(requestId)}, {"FileName", base::Value("chart.pdf")}},
                                 size));
    }

    // Members are destroyed in reverse order, so the clock and the folder outlive everything below
    // them, and the manager goes before the center and preferences it holds plain pointers to.
    base::ScopedManualClock clock;
    testsupport::TempDir dir;
    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<CRPreferences> preferences;
    base::NotificationCenter center;
    std::shared_ptr<FakePrompts> prompts = std::make_shared<FakePrompts>();
    std::uint16_t udpPort = 0;
    std::shared_ptr<CRDeviceConnectionManager> manager;
    std::vector<base::ObserverToken> tokens;
    int lost = 0;
    int connected = 0;
    std::vector<CRReceivedProtocolMessage> received;
};

TEST_F(DeviceConnectionManagerTest, AnnouncesOncePerSecondWithOneMessageUntilAPeerIsAccepted) {
    ScriptedPeer::Datagrams heard(udpPort);
    manager->startSendingBroadcastMessagesAndCreateTCPServer();
    EXPECT_EQ(manager->state(), CRDeviceConnectionManager::State::announcing);
    advance(1.0);
    advance(1.0);
    // One datagram goes out at the start and one after each second, so two steps of the clock make
    // three.
    ASSERT_TRUE(heard.waitFor([&] { return heard.received().size() >= 3; }));
    const auto first = nlohmann::json::parse(heard.received()[0]);
    EXPECT_EQ(first["Status"], 0);
    EXPECT_EQ(first["CustomProperties"]["DeviceName"], "Cockpit iPad");
    EXPECT_EQ(first["CustomProperties"]["UserName"], "first.officer");
    EXPECT_EQ(heard.received()[2], heard.received()[0]) << "one message for the whole run";
    // Datagrams carry no \x04, the byte that ends a message on the TCP stream.
    EXPECT_EQ(heard.received()[0].find('\x04'), std::string::npos);

    auto peer = acceptedPeer();
    ASSERT_TRUE(peer);
    EXPECT_EQ(manager->state(), CRDeviceConnectionManager::State::connected);
    EXPECT_EQ(manager->connectedDeviceName(), "Cabin iPad");
    EXPECT_EQ(manager->connectedPeerCount(), 1u);
    EXPECT_EQ(connected, 1);
    // The condition is never true, so this waits out its full timeout and the result is ignored.
    // Datagrams sent before the acceptance are collected here; otherwise they could arrive after
    // the count is taken and look like new ones.
    heard.waitFor([] { return false; }, 0.2);
    const auto before = heard.received().size();
    advance(1.0);
    advance(1.0);
    heard.waitFor([] { return false; }, 0.2);
    EXPECT_EQ(heard.received().size(), before) << "an accepted peer ends the announcing";
}

TEST_F(DeviceConnectionManagerTest, ListeningPostsWhatIsHeardAndTheClientAsksFirst) {
    std::vector<std::string> heard;
    tokens.push_back(center.addObserver(kNewUDPMessageNotification, nullptr, nullptr, [&](const CRUDPMessage& m) {
        heard.push_back(m.address + " " + m.deviceName);
    }));
    manager->startConnection();
    ASSERT_EQ(manager->state(), CRDeviceConnectionManager::State::listening);
    // Three datagrams give two notifications. The \x04 inside the name and the one at the end are
    // dropped, text that is not JSON is passed over without an alert, and a message without a
    // DeviceName is posted with the name "null".
    ScriptedPeer::sendDatagram(udpPort, "{\"Status\":0,\"CustomProperties\":{\"DeviceName\":\"Cabin\x04 iPad\"}}\x04");
    ScriptedPeer::sendDatagram(udpPort, "not json");
    ScriptedPeer::sendDatagram(udpPort, R"({"Status":0})");
    // Nothing is read from this socket; it is here for its waitFor, since this test has no peer to
    // wait on.
    ScriptedPeer::Datagrams idle;
    ASSERT_TRUE(idle.waitFor([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (std::vector<std::string>{"127.0.0.1 Cabin iPad", "127.0.0.1 null"}));
    EXPECT_TRUE(prompts->shown.empty());
}

TEST_F(DeviceConnectionManagerTest, AsAClientItAsksFirstAndIsConnectedOncePerConnection) {
    ScriptedPeer::Listener device;
    auto settings = services();
    settings.settings.tcpPort = device.port();
    auto made = CRDeviceConnectionManager::create(std::move(settings));
    ASSERT_TRUE(made.ok());
    manager = *made;
    manager->startConnection();
    manager->connectToDevice("127.0.0.1");
    EXPECT_EQ(manager->state(), CRDeviceConnectionManager::State::connecting);
    auto peer = device.accept();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->waitFor([&] { return !peer->messages().empty(); }));
    EXPECT_EQ(peer->statuses(), std::vector<int>{0});
    EXPECT_NE(peer->messages()[0].find("\"UserName\":\"first.officer\""), std::string::npos);
    // A peer that answers twice is connected once.
    const std::string accepted = message(CRProtocolStatus::connectionAccepted, {{"DeviceName", base::Value("Cabin")}});
    // Both acceptances go out in one send, so the second can already be in the manager's buffer
    // while the first is being handled.
    peer->send(accepted + std::string(1, '\x04') + accepted + std::string(1, '\x04'));
    ASSERT_TRUE(peer->waitFor([&] { return manager->isTCPConnected(); }));
    // Gives the second acceptance time to take effect. Without the pause, the counts below could
    // be checked before a duplicate had a chance to show.
    peer->settle(0.2);
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(std::count(prompts->shown.begin(), prompts->shown.end(), "snackbar Connection established"), 1);
    EXPECT_EQ(manager->connectedDeviceName(), "Cabin");
    EXPECT_TRUE(prompts->questions.empty()) << "the client is not asked";
}

TEST_F(DeviceConnectionManagerTest, AClientThatIsRefusedIsToldAndListensAgain) {
    ScriptedPeer::Listener device;
    auto settings = services();
    settings.settings.tcpPort = device.port();
    auto made = CRDeviceConnectionManager::create(std::move(settings));
    ASSERT_TRUE(made.ok());
    manager = *made;
    manager->startConnection();
    manager->connectToDevice("127.0.0.1");
    auto peer = device.accept();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->waitFor([&] { return !peer->messages().empty(); }));
    peer->sendMessage(message(CRProtocolStatus::connectionRefused));
    ASSERT_TRUE(peer->waitFor([&] { return peer->closed() && !prompts->shown.empty(); }));
    EXPECT_EQ(prompts->shown.back(), "alert Connection failed / The other device did not accept the connection.");
    EXPECT_EQ(manager->state(), CRDeviceConnectionManager::State::listening);
    EXPECT_EQ(connected, 0);
}

TEST_F(DeviceConnectionManagerTest, AFailedConnectIsShownAndTheDeviceListensOn) {
    manager->startConnection();
    // Nobody listens on the TCP port this device connects to.
    manager->connectToDevice("127.0.0.1");
    ScriptedPeer::Datagrams idle;
    ASSERT_TRUE(idle.waitFor([&] { return !prompts->shown.empty(); }));
    // rfind with position 0 tests for a prefix; the rest of the alert is left open and printed on
    // failure.
    EXPECT_EQ(prompts->shown[0].rfind("alert Connection failed", 0), 0u) << prompts->shown[0];
    EXPECT_EQ(manager->state(), CRDeviceConnectionManager::State::listening);
}

TEST_F(DeviceConnectionManagerTest, APeerThatIsNotAcceptedChangesNothing) {
    manager->startSendingBroadcastMessagesAndCreateTCPServer();
    auto peer = ScriptedPeer::connect("127.0.0.1", manager->tcpPort());
    ASSERT_TRUE(peer);
    // Replies and data from a host nobody accepted.
    for (const char* type : {"1", "2"}) {
        peer->sendMessage(message(CRProtocolStatus::data,
                                  {{"MessageType", base::Value(type)}, {"RequestId", base::Value("R")}}));
    }
    announce(*peer, "F", 4);
    peer->send("abcd");
    peer->settle();
    EXPECT_TRUE(received.empty());
    EXPECT_FALSE(manager->isTCPConnected());
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(filesLeft(), std::vector<std::string>{});
    EXPECT_TRUE(prompts->questions.empty());
}

TEST_F(DeviceConnectionManagerTest, AFileWithAWrongDataHashIsRefusedAndTheLinkStays) {
    auto peer = acceptedPeer();
    ASSERT_TRUE(peer);
    announce(*peer, "F", 4);
    ASSERT_TRUE(peer->waitFor([&] { return peer->statuses().size() == 2; }));
    EXPECT_EQ(peer->statuses().back(), 5);
    // The length is right and only the hash is wrong: it belongs to "wxyz" while "abcd" follows.
    // The refusal, status 6, thus comes from comparing the content.
    peer->sendMessage(message(CRProtocolStatus::data, {{"RequestId", base::Value("F")}}, 4, sec::md5Hex("wxyz")));
    peer->send("abcd");
    ASSERT_TRUE(peer->waitFor([&] { return peer->statuses().size() == 3; }));
    EXPECT_EQ(peer->statuses().back(), 6);
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(filesLeft(), std::vector<std::string>{});
    EXPECT_TRUE(manager->isTCPConnected());
}

TEST_F(DeviceConnectionManagerTest, AFloodOfPingsAndAnOversizedFileChangeNothing) {
    auto peer = acceptedPeer();
    ASSERT_TRUE(peer);
    std::string flood;
    for (int i = 0; i < 2000; ++i) flood += message(CRProtocolStatus::ping) + std::string(1, '\x04');
    peer->send(flood);
    // 2 to the power of 40 bytes is far above the 1 MiB limit. The shift is done on a 64-bit value
    // because it would overflow an int. The refusal arrives in answer to the announcement, before
    // any file data is sent.
    announce(*peer, "BIG", std::int64_t{1} << 40);
    ASSERT_TRUE(peer->waitFor([&] { return peer->statuses().size() == 2; }));
    EXPECT_EQ(peer->statuses(), (std::vector<int>{3, 6})) << "pings are not answered; the size is refused";
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(filesLeft(), std::vector<std::string>{});
    EXPECT_TRUE(manager->isTCPConnected());
    EXPECT_EQ(lost, 0);
}

TEST_F(DeviceConnectionManagerTest, ARawFileFollowedByAPingInOneChunkIsBothFileAndPing) {
    auto peer = acceptedPeer();
    ASSERT_TRUE(peer);
    announce(*peer, "F", 6);
    ASSERT_TRUE(peer->waitFor([&] { return peer->statuses().size() == 2; }));
    // The body contains the message separator twice, so the receiver has to go by the size of 6
    // and not look for \x04. The literal is split after the first \x04 because c and d are hex
    // digits and would otherwise become part of the escape.
    const std::string body("ab\x04" "cd\x04", 6);
    peer->sendMessage(message(CRProtocolStatus::data, {{"RequestId", base::Value("F")}}, 6, sec::md5Hex(body)));
    peer->send(body + message(CRProtocolStatus::ping) + std::string(1, '\x04') +
               message(CRProtocolStatus::data, {{"Command", base::Value("after")}}) + std::string(1, '\x04'));
    // Two messages are expected from three: the file and the "after" command. The ping between
    // them is not posted, but it must be consumed for the command to be found. Status 8 is the
    // reply to the complete file.
    ASSERT_TRUE(peer->waitFor([&] { return received.size() == 2 && peer->statuses().back() == 8; }));
    ASSERT_TRUE(received[0].filePath.has_value());
    EXPECT_EQ(received[0].filePath->filename(), "chart.pdf");
    EXPECT_EQ(fs::file_size(*received[0].filePath), 6u);
    EXPECT_FALSE(received[1].filePath.has_value());
}

TEST_F(DeviceConnectionManagerTest, ASenderKilledMidFileLeavesNoPartAndTheLossIsReported) {
    auto peer = acceptedPeer();
    ASSERT_TRUE(peer);
    announce(*peer, "F", 100000);
    ASSERT_TRUE(peer->waitFor([&] { return peer->statuses().size() == 2; }));
    peer->sendMessage(message(CRProtocolStatus::data, {{"RequestId", base::Value("F")}}, 100000,
                              sec::md5Hex(std::string(100000, 'x'))));
    peer->send(std::string(40000, 'x'));
    // Waits for the partial file to appear, so that the kill falls in the middle of the transfer,
    // with 40000 of 100000 bytes sent.
    peer->waitFor([&] { return fs::exists(temporaryFolder()) && !fs::is_empty(temporaryFolder()); }, 5);
    peer->kill();
    ScriptedPeer::Datagrams idle;
    ASSERT_TRUE(idle.waitFor([&] { return lost == 1; }));
    EXPECT_FALSE(manager->isTCPConnected());
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(filesLeft(), std::vector<std::string>{});
    EXPECT_NE(std::find(prompts->shown.begin(), prompts->shown.end(), "snackbar Connection lost"),
              prompts->shown.end());
}

TEST_F(DeviceConnectionManagerTest, PingsEverySevenSecondsAndTheWatchdogEndsAQuietLink) {
    auto peer = acceptedPeer();
    ASSERT_TRUE(peer);
    advance(7.0);
    ASSERT_TRUE(peer->waitFor([&] { return peer->statuses().size() == 2; }));
    EXPECT_EQ(peer->statuses().back(), 9);
    // The peer's own ping feeds the watchdog.
    peer->sendMessage(message(CRProtocolStatus::ping));
    // The ping has to be read while the clock still stands at 7 s. If it were handled after the
    // next step, the quiet time would be counted from a later moment.
    peer->settle(0.1);
    advance(7.0);
    advance(7.0);
    peer->settle(0.1);
    // The clock is at 21 s, 14 s after the peer's ping. Counted from the connection the silence
    // would be well past the 16 s that end the link below, so staying connected shows that the
    // ping was taken into account.
    EXPECT_TRUE(manager->isTCPConnected());
    advance(2.0); // 16 s after the peer's ping
    ASSERT_TRUE(peer->waitFor([&] { return peer->closed(); }));
    EXPECT_EQ(peer->statuses().back(), 10);
    EXPECT_FALSE(manager->isTCPConnected());
    EXPECT_EQ(lost, 1);
}

TEST_F(DeviceConnectionManagerTest, StoppingAllConnectionsStopsThePingAtOnce) {
    auto peer = acceptedPeer();
    ASSERT_TRUE(peer);
    manager->stopAllConnections();
    ASSERT_TRUE(peer->waitFor([&] { return peer->closed(); }));
    EXPECT_EQ(lost, 1);
    ScriptedPeer::Datagrams heard(udpPort);
    // Covers 42 s, enough for several ping intervals and for the watchdog, in steps of one ping
    // interval so that each tick would get its turn.
    for (int i = 0; i < 6; ++i) advance(7.0);
    heard.waitFor([] { return false; }, 0.2);
    EXPECT_EQ(lost, 1) << "no late ping tick closes again";
    EXPECT_TRUE(heard.received().empty()) << "and nothing announces again";
    EXPECT_EQ(manager->state(), CRDeviceConnectionManager::State::idle);
}

TEST_F(DeviceConnectionManagerTest, TheTcpModeSettingIsFollowedOnChangeOnly) {
    manager->observeTCPModeSetting();
    ScriptedPeer::Datagrams heard(udpPort);
    preferences->setTcpModeEnabled(true);
    // The change reaches the manager through the run loop, so the state is checked after the loop
    // has run.
    base::RunLoop::main().runUntilIdle();
    EXPECT_EQ(manager->state(), CRDeviceConnectionManager::State::announcing);
    EXPECT_FALSE(preferences->dittoEnabled());
    ASSERT_TRUE(heard.waitFor([&] { return heard.received().size() == 1; }));
    // The same value again starts no second run (a new run has new UUIDs).
    preferences->setTcpModeEnabled(true);
    base::RunLoop::main().runUntilIdle();
    advance(1.0);
    ASSERT_TRUE(heard.waitFor([&] { return heard.received().size() == 2; }));
    EXPECT_EQ(heard.received()[1], heard.received()[0]);

    preferences->setTcpModeEnabled(false);
    base::RunLoop::main().runUntilIdle();
    EXPECT_EQ(manager->state(), CRDeviceConnectionManager::State::idle);
    advance(3.0);
    heard.waitFor([] { return false; }, 0.2);
    EXPECT_EQ(heard.received().size(), 2u);
}

TEST_F(DeviceConnectionManagerTest, AnnouncingAfterListeningElsewhereGoesToTheDiscoveryPort) {
    // Port 0 makes the manager listen on a port chosen by the system. The announcement must still
    // arrive at the configured discovery port and not at the one left from listening.
    manager->startUDPConnection(0, true);
    ASSERT_EQ(manager->state(), CRDeviceConnectionManager::State::listening);
    ASSERT_NE(manager->listeningUDPPort(), udpPort);
    ScriptedPeer::Datagrams heard(udpPort);
    manager->startSendingBroadcastMessagesAndCreateTCPServer();
    EXPECT_EQ(manager->state(), CRDeviceConnectionManager::State::announcing);
    ASSERT_TRUE(heard.waitFor([&] { return heard.received().size() == 1; }));
}

TEST_F(DeviceConnectionManagerTest, AfterALossInTcpModeTheDeviceAnnouncesAgain) {
    // The manager is not observing the setting here, so this line starts nothing; acceptedPeer
    // does. The value matters after the loss, when the manager goes back to announcing instead of
    // stopping.
    preferences->setTcpModeEnabled(true);
    auto peer = acceptedPeer();
    ASSERT_TRUE(peer);
    // Opened after the peer was accepted, so what it hears comes from the announcing that follows
    // the loss.
    ScriptedPeer::Datagrams heard(udpPort);
    peer->sendMessage(message(CRProtocolStatus::close));
    ASSERT_TRUE(heard.waitFor([&] { return lost == 1 && !heard.received().empty(); }));
    EXPECT_EQ(manager->state(), CRDeviceConnectionManager::State::announcing);
    // The listener takes the next peer.
    auto next = ScriptedPeer::connect("127.0.0.1", manager->tcpPort());
    ASSERT_TRUE(next);
    next->sendMessage(message(CRProtocolStatus::connectionRequest, {{"DeviceName", base::Value("Next")}}));
    ASSERT_TRUE(next->waitFor([&] { return manager->isTCPConnected(); }));
    EXPECT_EQ(connected, 2);
}

} // namespace
} // namespace corvane

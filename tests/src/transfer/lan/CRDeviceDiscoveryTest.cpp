/*
 * Exercises device discovery in two layers: a table feeds single datagrams to the name parser, and
 * a fixture lets one object announce to another over loopback. The listener binds first, and its
 * port goes into the announcer's settings. The tests then start an announcer, move its timer with
 * tick, and wait until datagramsSeen shows an arrival before they look at heard. Counting is
 * separate from hearing, so a dropped datagram can be told from one that has not arrived yet.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/RunLoop.h"
#include "net/Sockets.h"
#include "transfer/lan/CRDeviceDiscovery.h"

namespace corvane {
namespace {

TEST(DeviceDiscoveryDatagram, TellsTheAnnouncedName) {
    struct Row {
        const char* name;
        std::string datagram;
        std::optional<std::string> deviceName;
    };
    // Forty characters that form 20 arrays one inside the other. The brackets balance, so this is
    // well-formed JSON and the expected refusal comes from its depth alone.
    const std::string deep = std::string(20, '[') + std::string(20, ']');
    const Row rows[] = {
        {"text", R"j({"Status":0,"CustomProperties":{"DeviceName":"Anna (1A2B3C4D)"}})j", "Anna (1A2B3C4D)"},
        {"end bytes dropped", "{\"CustomProperties\":{\"DeviceName\":\"B\x04ob\"}}\x04", "Bob"},
        {"number as JSON text", R"({"CustomProperties":{"DeviceName":42}})", "42"},
        {"no name", R"({"CustomProperties":{}})", "null"},
        {"no properties", R"({"Status":0})", "null"},
        {"properties not an object", R"({"CustomProperties":[1]})", "null"},
        {"not an object", "[1,2]", "null"},
        {"not JSON", "hello", std::nullopt},
        {"not UTF-8", "{\"CustomProperties\":{\"DeviceName\":\"\xff\xfe\"}}", std::nullopt},
        {"nested too deep", deep, std::nullopt},
        {"empty", "", std::nullopt},
    };
    // Two kinds of absence are kept apart: a datagram that parses but holds no name gives the text
    // null, while one that cannot be read gives nullopt.
    for (const auto& row : rows)
        EXPECT_EQ(CRDeviceDiscovery::deviceNameOfDatagram(base::byteView(row.datagram)), row.deviceName) << row.name;
}

// A listening device B and an announcing device A on loopback: A's
// "broadcast" goes to 127.0.0.1 on the port B bound. Time of the announce
// timer is moved by a ManualClock; datagrams themselves are waited for.
class DeviceDiscovery : public testing::Test {
protected:
    // Port 0 leaves the choice of a free port to the system. The announcer has to be built second
    // because it needs the port that listeningPort reports after the bind.
    void SetUp() override {
        listener = std::make_unique<CRDeviceDiscovery>(service, base::RunLoop::main(),
                                                       CRDiscoverySettings{0, "127.0.0.1", "127.0.0.1", std::nullopt},
                                                       [this] {
                                                           // The listener asks for this device's own addresses
                                                           // through this callback, and the tests rely on it
                                                           // doing so for dropped datagrams too, which makes it
                                                           // the place to count arrivals.
                                                           ++datagramsSeen;
                                                           return own;
                                                       });
        auto listening = listener->startListening([this](const std::string& address, const std::string& name) {
            heard.push_back(address + " " + name);
        });
        ASSERT_TRUE(listening.ok()) << listening.error().localizedDescription();
        announcer = std::make_unique<CRDeviceDiscovery>(
            service, base::RunLoop::main(), CRDiscoverySettings{listener->listeningPort(), "127.0.0.1", "127.0.0.1", std::nullopt},
            [] { return std::vector<std::string>{}; });
    }

    bool waitForDatagrams(int count) {
        return base::RunLoop::main().runUntil([&] { return datagramsSeen >= count; }, base::Duration(30));
    }
    void tick() {
        m_clock.advance(CRDeviceDiscovery::kAnnounceInterval);
        base::RunLoop::main().runUntilIdle();
    }

    // Declared ahead of the devices so that the manual clock is in place before they are built and
    // is released only after they are gone.
    base::ScopedManualClock m_clock;
    std::shared_ptr<net::SocketService> service = net::SocketService::make();
    std::unique_ptr<CRDeviceDiscovery> listener;
    std::unique_ptr<CRDeviceDiscovery> announcer;
    std::vector<std::string> own;
    std::vector<std::string> heard;
    int datagramsSeen = 0;
};

const char* kAnnouncement = R"({"Status":0,"CustomProperties":{"DeviceName":"A"}})";

TEST_F(DeviceDiscovery, AnnouncesEverySecondUntilAPeerHasConnected) {
    bool peerConnected = false;
    ASSERT_TRUE(announcer->startAnnouncing(base::dataFromString(kAnnouncement), [&] { return peerConnected; }).ok());
    // The first announcement goes out without any tick; the next one needs a full interval on the
    // clock.
    ASSERT_TRUE(waitForDatagrams(1));
    tick();
    ASSERT_TRUE(waitForDatagrams(2));
    EXPECT_EQ(heard, (std::vector<std::string>{"127.0.0.1 A", "127.0.0.1 A"}));

    peerConnected = true;
    // This tick finds the condition true, so it ends the announcing instead of sending a third
    // datagram. The next one shows that no timer is left.
    tick();
    EXPECT_FALSE(announcer->isAnnouncing());
    tick();
    base::RunLoop::main().runUntilIdle();
    EXPECT_EQ(heard.size(), 2u);
}

TEST_F(DeviceDiscovery, OwnDatagramsAndThoseHeardAsAClientAreDropped) {
    own = {"127.0.0.1"};
    ASSERT_TRUE(announcer->startAnnouncing(base::dataFromString(kAnnouncement), [] { return false; }).ok());
    ASSERT_TRUE(waitForDatagrams(1));
    EXPECT_TRUE(heard.empty());

    own.clear();
    listener->setIgnoring(true);
    tick();
    ASSERT_TRUE(waitForDatagrams(2));
    EXPECT_TRUE(heard.empty());
    listener->setIgnoring(false);
    tick();
    ASSERT_TRUE(waitForDatagrams(3));
    EXPECT_EQ(heard.size(), 1u);
}

TEST_F(DeviceDiscovery, StoppingAndClosingEndTheRun) {
    ASSERT_TRUE(announcer->startAnnouncing(base::dataFromString(kAnnouncement), [] { return false; }).ok());
    ASSERT_TRUE(waitForDatagrams(1));
    announcer->close();
    EXPECT_FALSE(announcer->isAnnouncing());
    // Two intervals pass with the first announcer closed. A timer still running would send more
    // datagrams from A, and the exact list at the end would not match.
    tick();
    tick();
    // A second announcer proves the listener still hears: only its datagram arrives.
    auto other = std::make_unique<CRDeviceDiscovery>(
        service, base::RunLoop::main(), CRDiscoverySettings{listener->listeningPort(), "127.0.0.1", "127.0.0.1", std::nullopt},
        [] { return std::vector<std::string>{}; });
    ASSERT_TRUE(other->startAnnouncing(base::dataFromString(R"({"CustomProperties":{"DeviceName":"C"}})"),
                                       [] { return false; })
                    .ok());
    ASSERT_TRUE(waitForDatagrams(2));
    EXPECT_EQ(heard, (std::vector<std::string>{"127.0.0.1 A", "127.0.0.1 C"}));
}

// Two devices on one host, each on an address of its own: the announcer
// sends from its address, so the listener, whose own is 127.0.0.1, hears it
// from 127.0.0.2 and does not take it for its own.
TEST_F(DeviceDiscovery, AnnouncementsGoOutFromTheSendAddress) {
    own = {"127.0.0.1"};
    CRDiscoverySettings settings{listener->listeningPort(), "127.0.0.1", "127.0.0.2", std::nullopt};
    settings.sendAddress = "127.0.0.2";
    auto fromTwo = std::make_unique<CRDeviceDiscovery>(service, base::RunLoop::main(), settings,
                                                       [] { return std::vector<std::string>{"127.0.0.2"}; });
    ASSERT_TRUE(fromTwo->startAnnouncing(base::dataFromString(kAnnouncement), [] { return false; }).ok());
    ASSERT_TRUE(waitForDatagrams(1));
    EXPECT_EQ(heard, (std::vector<std::string>{"127.0.0.2 A"}));
}

} // namespace
} // namespace corvane

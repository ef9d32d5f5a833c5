/*
 * Connects CRTCPLink objects in one process over loopback and records what their listeners hear:
 * opening, messages, raw bytes and closing. Side A listens from SetUp on, and B joins it through
 * connectB(). A link serves one peer at a time and can be connected again after a close, so the
 * tests count events instead of keeping flags. What a call does on its own side is mostly checked
 * at once, while the far side hears of it only as the main run loop is pumped.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/RunLoop.h"
#include "integration/transfer_lan/LinkTestSupport.h"
#include "net/Sockets.h"
#include "transfer/lan/CRTCPLink.h"

namespace corvane {
namespace {

using linktest::eot;
using linktest::waitFor;

// Openings and closings are counted so that a doubled report shows up. Raw pieces are joined into
// one string, because where the stream is cut into pieces is not fixed.
struct Heard : CRProtocolTransportListener {
    void transportDidOpen() override { ++opened; }
    void transportDidReceiveMessage(base::ByteView message) override {
        messages.push_back(base::stringFromData(message));
    }
    void transportDidReceiveRawBytes(base::ByteView piece) override { raw += base::stringFromData(piece); }
    void transportDidClose() override { ++closed; }

    int opened = 0;
    int closed = 0;
    std::vector<std::string> messages;
    std::string raw;
};

// Two devices in one process: A listens on a free loopback port, B connects.
class TCPLinkTransport : public testing::Test {
protected:
    void SetUp() override {
        for (auto* side : {&a, &b}) {
            // Messages may have 4096 bytes and raw transfers 1 MiB (1u << 20); the test of the cap
            // relies on the second value.
            side->link = CRTCPLink::make(service, base::RunLoop::main(), CRTCPConnectionSettings{4096, 1u << 20});
            side->heard = std::make_shared<Heard>();
            // Set before listening or connecting starts, so that no event is missed.
            side->link->setListener(side->heard);
        }
        auto port = a.link->listen("127.0.0.1", 0);
        ASSERT_TRUE(port.ok()) << port.error().localizedDescription();
        m_port = *port;
    }

    // Waits for both listeners, because each side learns of the opening separately and A may still
    // be handling the accept when B is ready.
    void connectB() {
        b.link->connectTo("127.0.0.1", m_port);
        ASSERT_TRUE(waitFor([&] { return a.heard->opened == 1 && b.heard->opened == 1; }));
        EXPECT_TRUE(a.link->isConnected());
        EXPECT_TRUE(b.link->isConnected());
    }

    struct Side {
        std::shared_ptr<CRTCPLink> link;
        std::shared_ptr<Heard> heard;
    };
    std::shared_ptr<net::SocketService> service = net::SocketService::make();
    Side a, b;
    std::uint16_t m_port = 0;
};

TEST_F(TCPLinkTransport, MessagesAndArmedRawBytesCrossInBothDirections) {
    ASSERT_NO_FATAL_FAILURE(connectB());
    b.link->sendMessage(base::byteView("{\"Status\":0}"));
    ASSERT_TRUE(waitFor([&] { return a.heard->messages.size() == 1; }));
    // The six bytes are "ab", a separator, "cd" and a separator. A must be armed before B sends
    // them, or they would be read as the two messages "ab" and "cd".
    a.link->expectRawBytes(6);
    bool written = false;
    // The raw bytes and the ping behind them go out in one piece.
    b.link->sendRawBytes(base::dataFromString("ab" + eot() + "cd" + eot() + "{\"Status\":9}" + eot()),
                         [&](base::Result<void> result) { written = result.ok(); });
    a.link->sendMessage(base::byteView("{\"Status\":3}"));
    // The two directions are independent, so no order is assumed between the write's completion
    // and the messages on either side.
    ASSERT_TRUE(waitFor([&] { return written && a.heard->messages.size() == 2 && b.heard->messages.size() == 1; }));
    EXPECT_EQ(a.heard->raw, "ab" + eot() + "cd" + eot());
    EXPECT_EQ(a.heard->messages.back(), "{\"Status\":9}");
    EXPECT_EQ(b.heard->messages.back(), "{\"Status\":3}");
}

TEST_F(TCPLinkTransport, ASecondPeerIsTurnedAwayAndTheFirstStays) {
    ASSERT_NO_FATAL_FAILURE(connectB());
    auto intruder = CRTCPLink::make(service, base::RunLoop::main(), CRTCPConnectionSettings{4096, 1u << 20});
    auto intruderHeard = std::make_shared<Heard>();
    intruder->setListener(intruderHeard);
    intruder->connectTo("127.0.0.1", m_port);
    // The intruder does see an opening first: its TCP connect succeeds before A turns it away.
    ASSERT_TRUE(waitFor([&] { return intruderHeard->opened == 1; }));
    ASSERT_TRUE(waitFor([&] { return intruderHeard->closed == 1; })) << "A closes the second connection";
    intruder->sendMessage(base::byteView("{\"Status\":1}"));
    b.link->sendMessage(base::byteView("{\"Status\":9}"));
    ASSERT_TRUE(waitFor([&] { return a.heard->messages.size() == 1; }));
    // Gives a stray message from the intruder the chance to arrive; without this the comparison
    // below could pass too early.
    base::RunLoop::main().runUntilIdle();
    EXPECT_EQ(a.heard->messages, std::vector<std::string>{"{\"Status\":9}"});
    EXPECT_EQ(a.heard->opened, 1);
    EXPECT_EQ(a.heard->closed, 0);
}

TEST_F(TCPLinkTransport, ClosingTellsBothSidesOnceAndTheListenerTakesTheNextPeer) {
    ASSERT_NO_FATAL_FAILURE(connectB());
    b.link->close();
    // The closing side is told before close() returns, while A hears of it through the loop. A
    // second close() finds nothing open and must not report again.
    EXPECT_EQ(b.heard->closed, 1);
    EXPECT_FALSE(b.link->isConnected());
    ASSERT_TRUE(waitFor([&] { return a.heard->closed == 1; }));
    EXPECT_FALSE(a.link->isConnected());
    b.link->close();
    EXPECT_EQ(b.heard->closed, 1);

    b.link->connectTo("127.0.0.1", m_port);
    // The counts go on from the first connection, so 2 means that both links opened once more.
    ASSERT_TRUE(waitFor([&] { return a.heard->opened == 2 && b.heard->opened == 2; }));
}

TEST_F(TCPLinkTransport, AnAnnouncedSizePastTheCapClosesTheLink) {
    ASSERT_NO_FATAL_FAILURE(connectB());
    // 1 GiB against a cap of 1 MiB. The call returns no result, so the refusal shows as a link
    // that is already closed when it returns.
    a.link->expectRawBytes(std::int64_t{1} << 30);
    EXPECT_FALSE(a.link->isConnected());
    EXPECT_EQ(a.heard->closed, 1);
    ASSERT_TRUE(waitFor([&] { return b.heard->closed == 1; }));
}

TEST_F(TCPLinkTransport, WithoutAPeerSendsFailAndAFailedConnectIsReported) {
    std::optional<bool> written;
    b.link->sendRawBytes(base::dataFromString("x"), [&](base::Result<void> result) { written = result.ok(); });
    // Compares with false and not merely with "not true": an empty optional would mean the
    // callback had not run yet.
    EXPECT_EQ(written, false);

    a.link->stopListening();
    // Lets the listener finish closing, so that the connect below finds nobody on the port.
    base::RunLoop::main().runUntilIdle();
    std::optional<base::Error> failure;
    // The failure comes through this callback alone; the listener hears neither an opening nor a
    // closing.
    b.link->connectTo("127.0.0.1", m_port, [&](const base::Error& error) { failure = error; });
    ASSERT_TRUE(waitFor([&] { return failure.has_value(); }));
    EXPECT_FALSE(b.link->isConnected());
    EXPECT_EQ(b.heard->opened, 0);
    EXPECT_EQ(b.heard->closed, 0) << "nothing was open, so nothing closes";
}

} // namespace
} // namespace corvane

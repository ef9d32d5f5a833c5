/*
 * The tests run real TCP and UDP sockets over loopback and check the promises their callbacks
 * make: order, completion, errors and silence after closing. All sockets are tied to the main run
 * loop, and waitFor() turns that loop on the test's own thread until a condition holds. Callbacks
 * can therefore write plain local variables without a lock, but those waiting on the network
 * arrive only while the loop is being run. TCP tests mostly start from a connected pair and
 * collect incoming data with a reader that keeps asking for more.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/RunLoop.h"
#include "net/Sockets.h"

namespace {

using net::TcpConnection;

// A generous bound for waits on loopback; the tests wait for conditions, never
// for time to pass.
constexpr base::Duration kWait{10};

// Returns whether the condition came true within the bound, so callers must assert the result;
// carrying on after a timeout would check half-finished state.
bool waitFor(const std::function<bool()>& condition) {
    return base::RunLoop::main().runUntil(condition, kWait);
}

// A listener on a free loopback port and a client connected to it, both Ready.
struct Pair {
    // Declared first and so destroyed last, after the listener and both connections that were made
    // with it.
    std::shared_ptr<net::SocketService> service = net::SocketService::make();
    std::shared_ptr<net::TcpListener> listener;
    std::shared_ptr<TcpConnection> client;
    std::shared_ptr<TcpConnection> server;

    // Fatal assertions need a function returning void and merely leave this one, so callers wrap
    // the call in ASSERT_NO_FATAL_FAILURE to stop as well.
    void open() {
        // Port 0 lets the system choose a free port, which keeps parallel runs from colliding; the
        // client asks the listener for the real number.
        auto made = net::TcpListener::make(service, base::RunLoop::main(), "127.0.0.1", 0);
        ASSERT_TRUE(made.ok()) << made.error().localizedDescription();
        listener = *made;
        listener->start([this](std::shared_ptr<TcpConnection> accepted) { server = std::move(accepted); });
        client = TcpConnection::makeClient(service, base::RunLoop::main(), "127.0.0.1", listener->port());
        bool clientReady = false;
        client->setStateHandler([&](TcpConnection::State state, const std::optional<base::Error>&) {
            if (state == TcpConnection::State::Ready) clientReady = true;
        });
        client->start();
        // Both sides are awaited, since the client can be ready before the listener has handed
        // over the accepted connection.
        ASSERT_TRUE(waitFor([&] { return clientReady && server; }));
        bool serverReady = false;
        // An accepted connection arrives unstarted. Its handler is set before start() so that the
        // change to Ready cannot be missed.
        server->setStateHandler([&](TcpConnection::State state, const std::optional<base::Error>&) {
            if (state == TcpConnection::State::Ready) serverReady = true;
        });
        server->start();
        ASSERT_TRUE(waitFor([&] { return serverReady; }));
        // Both handlers refer to local flags that vanish when this function returns, so they must
        // be removed first.
        client->setStateHandler({});
        server->setStateHandler({});
    }
};

// Receives on `connection` until `count` bytes or the end of the stream.
struct Reader {
    std::string bytes;
    bool complete = false;
    std::optional<base::Error> error;

    // Allows one receive at a time and asks again from inside the handler until the stream ends or
    // fails. The handler holds the connection weakly, because a strong pointer stored in the
    // connection's own handler would keep it alive. It also captures this reader, which must stay
    // in place while a receive is pending.
    void readFrom(const std::shared_ptr<TcpConnection>& connection) {
        connection->receive(TcpConnection::kMaxReceiveLength,
                            [this, weak = std::weak_ptr<TcpConnection>(connection)](
                                base::ByteView chunk, bool isComplete, const std::optional<base::Error>& failure) {
                                // The bytes are added before the end flag is looked at, so data
                                // delivered together with the end of the stream is kept.
                                bytes += base::stringFromData(chunk);
                                complete = isComplete;
                                error = failure;
                                if (auto connection = weak.lock(); connection && !isComplete && !failure)
                                    readFrom(connection);
                            });
    }
};

TEST(TcpConnection, BytesSentInOrderArriveWholeAndEachSendCompletes) {
    Pair pair;
    ASSERT_NO_FATAL_FAILURE(pair.open());
    Reader reader;
    reader.readFrom(pair.server);
    std::string expected;
    int completed = 0;
    for (int i = 0; i < 50; ++i) {
        // Pieces differ in length and, between neighbours, in letter, so a lost or swapped piece
        // shows up. Lengths run from 1000 to 1049, which makes 51225 bytes in all.
        std::string piece(1000 + i, static_cast<char>('a' + i % 26));
        expected += piece;
        pair.client->send(base::dataFromString(piece), [&](const std::optional<base::Error>& error) {
            EXPECT_FALSE(error);
            ++completed;
        });
    }
    // Waiting on the size and not on the content lets wrong bytes fail in the comparison below,
    // with a readable difference, instead of as a timeout.
    ASSERT_TRUE(waitFor([&] { return reader.bytes.size() == expected.size() && completed == 50; }));
    EXPECT_EQ(reader.bytes, expected);
    EXPECT_EQ(pair.server->remoteAddress(), "127.0.0.1");
}

TEST(TcpConnection, PeerClosingEndsTheStreamAsComplete) {
    Pair pair;
    ASSERT_NO_FATAL_FAILURE(pair.open());
    Reader reader;
    reader.readFrom(pair.server);
    pair.client->send(base::dataFromString("bye"));
    // The data must have arrived before the client closes; otherwise the test would also depend on
    // what cancel() does with bytes still waiting to be sent.
    ASSERT_TRUE(waitFor([&] { return reader.bytes == "bye"; }));
    pair.client->cancel();
    ASSERT_TRUE(waitFor([&] { return reader.complete; }));
    EXPECT_FALSE(reader.error);
}

TEST(TcpConnection, ASecondOutstandingReceiveIsRefusedAndTheFirstStays) {
    Pair pair;
    ASSERT_NO_FATAL_FAILURE(pair.open());
    std::string first;
    pair.server->receive(16, [&](base::ByteView chunk, bool, const std::optional<base::Error>&) {
        first = base::stringFromData(chunk);
    });
    std::optional<base::Error> refused;
    pair.server->receive(16, [&](base::ByteView, bool, const std::optional<base::Error>& error) { refused = error; });
    // No loop has run since the call, so the refusal must be reported from within receive()
    // itself.
    ASSERT_TRUE(refused);
    pair.client->send(base::dataFromString("x"));
    ASSERT_TRUE(waitFor([&] { return first == "x"; }));
}

TEST(TcpConnection, NoHandlerRunsAfterCancel) {
    Pair pair;
    ASSERT_NO_FATAL_FAILURE(pair.open());
    bool received = false;
    bool stateReported = false;
    pair.server->setStateHandler([&](TcpConnection::State, const std::optional<base::Error>&) { stateReported = true; });
    pair.server->receive(16, [&](base::ByteView, bool, const std::optional<base::Error>&) { received = true; });
    pair.client->send(base::dataFromString("late"));
    // The loop has not run since the send, so the server's handlers have had no chance to fire
    // yet. Whatever arrives from here on must stay unreported.
    pair.server->cancel();
    // The client's own end sees the close; by then the server side had every chance to run.
    Reader reader;
    reader.readFrom(pair.client);
    // Either ending will do: closing a socket that still holds unread data can reset the
    // connection, which the client may see as an error and not as a normal end.
    ASSERT_TRUE(waitFor([&] { return reader.complete || reader.error.has_value(); }));
    base::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(received);
    EXPECT_FALSE(stateReported);
    EXPECT_EQ(pair.server->state(), TcpConnection::State::Cancelled);
}

TEST(TcpConnection, ConnectingToAClosedPortFails) {
    auto service = net::SocketService::make();
    std::uint16_t closedPort = 0;
    {
        // A port that was free a moment ago and has no listener now.
        auto listener = net::TcpListener::make(service, base::RunLoop::main(), "127.0.0.1", 0);
        ASSERT_TRUE(listener.ok());
        closedPort = (*listener)->port();
    }
    // Lets work left over from the listener's destruction run before the client tries its port.
    base::RunLoop::main().runUntilIdle();
    auto client = TcpConnection::makeClient(service, base::RunLoop::main(), "127.0.0.1", closedPort);
    std::optional<base::Error> failure;
    client->setStateHandler([&](TcpConnection::State state, const std::optional<base::Error>& error) {
        if (state == TcpConnection::State::Failed) failure = error;
    });
    client->start();
    ASSERT_TRUE(waitFor([&] { return failure.has_value(); }));
    EXPECT_EQ(client->state(), TcpConnection::State::Failed);
}

TEST(TcpListener, RefusesABadAddressAndAPortInUse) {
    auto service = net::SocketService::make();
    EXPECT_FALSE(net::TcpListener::make(service, base::RunLoop::main(), "not an address", 0).ok());
    auto first = net::TcpListener::make(service, base::RunLoop::main(), "127.0.0.1", 0);
    // `first` has to stay alive through the next line, as it is what keeps the port occupied.
    ASSERT_TRUE(first.ok());
    EXPECT_FALSE(net::TcpListener::make(service, base::RunLoop::main(), "127.0.0.1", (*first)->port()).ok());
}

TEST(UdpBroadcaster, ABoundReceiverHearsAnUnboundSender) {
    auto service = net::SocketService::make();
    auto receiver = net::UdpBroadcaster::make(service, base::RunLoop::main(), "127.0.0.1", 0);
    ASSERT_TRUE(receiver.ok()) << receiver.error().localizedDescription();
    auto sender = net::UdpBroadcaster::make(service, base::RunLoop::main(), std::nullopt, std::nullopt);
    ASSERT_TRUE(sender.ok());
    // A sender made without address and port is not bound, and reports port 0.
    EXPECT_EQ((*sender)->port(), 0);

    std::vector<std::string> heard;
    std::string from;
    (*receiver)->startReceiving([&](base::ByteView datagram, const std::string& sender) {
        heard.push_back(base::stringFromData(datagram));
        // `sender` is the handler's parameter here, the source address as text; it hides the
        // socket of the same name outside.
        from = sender;
    });
    int sent = 0;
    for (const char* text : {"one", "two"})
        (*sender)->sendTo("127.0.0.1", (*receiver)->port(), base::dataFromString(text),
                          [&](const std::optional<base::Error>& error) {
                              EXPECT_FALSE(error);
                              ++sent;
                          });
    ASSERT_TRUE(waitFor([&] { return heard.size() == 2 && sent == 2; }));
    EXPECT_EQ(heard, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(from, "127.0.0.1");
}

TEST(UdpBroadcaster, ABadAddressFailsTheSendAndClosedSocketsStaySilent) {
    auto service = net::SocketService::make();
    auto receiver = net::UdpBroadcaster::make(service, base::RunLoop::main(), "127.0.0.1", 0);
    ASSERT_TRUE(receiver.ok());
    // The last part, 999, is above 255 and cannot be an IPv4 octet. The error is checked without
    // running the loop, so the completion has to be called during sendTo().
    std::optional<base::Error> failure;
    (*receiver)->sendTo("255.255.255.999", 1, base::dataFromString("x"),
                        [&](const std::optional<base::Error>& error) { failure = error; });
    EXPECT_TRUE(failure);

    bool heard = false;
    (*receiver)->startReceiving([&](base::ByteView, const std::string&) { heard = true; });
    (*receiver)->close();
    auto sender = net::UdpBroadcaster::make(service, base::RunLoop::main(), std::nullopt, std::nullopt);
    ASSERT_TRUE(sender.ok());
    bool sent = false;
    (*sender)->sendTo("127.0.0.1", (*receiver)->port(), base::dataFromString("late"),
                      [&](const std::optional<base::Error>&) { sent = true; });
    // The completion ignores its error argument, because what matters is that the send is over,
    // whether or not the system reports that nobody is listening.
    ASSERT_TRUE(waitFor([&] { return sent; }));
    base::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(heard);
}

TEST(LocalIPv4Addresses, LeavesLoopbackOut) {
    for (const auto& address : net::localIPv4Addresses()) EXPECT_NE(address.rfind("127.", 0), 0u) << address;
}

} // namespace

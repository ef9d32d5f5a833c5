#pragma once

// TCP connections, a TCP listener and a UDP broadcaster for the device link
// on the local network. Sockets run on the I/O thread of a SocketService;
// every handler runs on the run loop given when the object is made (the main
// loop in the app), so their owners need no lock. Handlers are dropped on
// cancel()/close() and never run after it; an object that is destroyed
// cancels itself.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Data.h"
#include "base/Result.h"

namespace base {
class RunLoop;
}

namespace net {

// One I/O thread that drives the sockets made on it. It outlives them (they
// hold it) and ends when the last of its owners lets it go.
class SocketService {
public:
    static std::shared_ptr<SocketService> make();
    ~SocketService();
    SocketService(const SocketService&) = delete;
    SocketService& operator=(const SocketService&) = delete;

    struct Impl;
    Impl& impl() { return *m_impl; }

private:
    SocketService();
    std::unique_ptr<Impl> m_impl;
};

class TcpConnection : public std::enable_shared_from_this<TcpConnection> {
public:
    enum class State { Setup, Preparing, Ready, Failed, Cancelled };
    using StateHandler = std::function<void(State, const std::optional<base::Error>&)>;
    // A received chunk (may be empty), whether the peer has finished sending,
    // and the error that ended the receive, if any.
    using ReceiveHandler =
        std::function<void(base::ByteView chunk, bool isComplete, const std::optional<base::Error>& error)>;
    using SendCompletion = std::function<void(const std::optional<base::Error>&)>;

    static constexpr std::size_t kMaxReceiveLength = 9'999'999;

    // An outgoing connection to host:port; it connects on start().
    static std::shared_ptr<TcpConnection> makeClient(std::shared_ptr<SocketService> service, base::RunLoop& loop,
                                                     std::string host, std::uint16_t port);
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    void setStateHandler(StateHandler handler);
    // Connects (a client) or reports Ready (an accepted connection).
    void start();
    // Asks for 1 to maxLength bytes. One receive may be outstanding at a time:
    // a second one fails at once with an error and leaves the first in place.
    void receive(std::size_t maxLength, ReceiveHandler handler);
    // Writes all of `data`; sends complete in the order they were made.
    void send(base::Data data, SendCompletion completion = {});
    // Closes the socket. No handler of this connection runs after it, and
    // sends still queued are dropped.
    void cancel();

    State state() const { return m_state; }
    // The peer's address as text, empty before the connection is made.
    std::string remoteAddress() const;

    struct Socket;

private:
    friend class TcpListener;
    TcpConnection(std::shared_ptr<SocketService> service, base::RunLoop& loop, std::string host,
                  std::uint16_t port, bool accepted);
    void setState(State state, const std::optional<base::Error>& error = std::nullopt);
    // Runs `task` on the loop while this connection lives and is not cancelled.
    void deliver(std::function<void(TcpConnection&)> task);

    std::shared_ptr<SocketService> m_service;
    std::weak_ptr<base::RunLoop> m_loop;
    std::shared_ptr<Socket> m_socket;
    std::string m_host;
    std::uint16_t m_port;
    bool m_accepted;
    State m_state = State::Setup;
    StateHandler m_stateHandler;
    bool m_receiving = false;
    std::string m_remoteAddress;
};

// Listens on a TCP port and hands every accepted connection to its handler.
class TcpListener : public std::enable_shared_from_this<TcpListener> {
public:
    using AcceptHandler = std::function<void(std::shared_ptr<TcpConnection>)>;
    using FailureHandler = std::function<void(const base::Error&)>;

    // Binds `address`:`port` at once (port 0 takes a free port: see port()).
    static base::Result<std::shared_ptr<TcpListener>> make(std::shared_ptr<SocketService> service,
                                                           base::RunLoop& loop, const std::string& address,
                                                           std::uint16_t port);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    void start(AcceptHandler onAccept, FailureHandler onFailure = {});
    void cancel();
    std::uint16_t port() const { return m_port; }

    struct Acceptor;

private:
    TcpListener(std::shared_ptr<SocketService> service, base::RunLoop& loop);
    void acceptNext();

    std::shared_ptr<SocketService> m_service;
    std::weak_ptr<base::RunLoop> m_loop;
    std::shared_ptr<Acceptor> m_acceptor;
    std::uint16_t m_port = 0;
    AcceptHandler m_onAccept;
    FailureHandler m_onFailure;
    bool m_cancelled = false;
};

// Sends and receives datagrams with SO_BROADCAST on, bound to a port to
// receive or unbound to only send.
class UdpBroadcaster : public std::enable_shared_from_this<UdpBroadcaster> {
public:
    static constexpr std::size_t kReceiveLength = 4096;
    // The datagram and the sender's IPv4 address as text.
    using ReceiveHandler = std::function<void(base::ByteView datagram, const std::string& sender)>;
    using SendCompletion = std::function<void(const std::optional<base::Error>&)>;

    // bindAddress/bindPort absent: an unbound sender.
    static base::Result<std::shared_ptr<UdpBroadcaster>> make(std::shared_ptr<SocketService> service,
                                                              base::RunLoop& loop,
                                                              std::optional<std::string> bindAddress,
                                                              std::optional<std::uint16_t> bindPort);
    ~UdpBroadcaster();
    UdpBroadcaster(const UdpBroadcaster&) = delete;
    UdpBroadcaster& operator=(const UdpBroadcaster&) = delete;

    // Receives datagrams of up to kReceiveLength bytes until close() (bound only).
    void startReceiving(ReceiveHandler handler);
    void sendTo(const std::string& address, std::uint16_t port, base::Data datagram, SendCompletion completion = {});
    void close();
    // The bound port, 0 when unbound.
    std::uint16_t port() const { return m_port; }

    struct Socket;

private:
    UdpBroadcaster(std::shared_ptr<SocketService> service, base::RunLoop& loop);
    void receiveNext();

    std::shared_ptr<SocketService> m_service;
    std::weak_ptr<base::RunLoop> m_loop;
    std::shared_ptr<Socket> m_socket;
    std::uint16_t m_port = 0;
    ReceiveHandler m_onReceive;
    bool m_closed = false;
};

// The IPv4 addresses of the interfaces that are up, loopback left out; a
// device drops discovery datagrams that come from one of them.
std::vector<std::string> localIPv4Addresses();

} // namespace net

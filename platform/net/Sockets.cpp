/*
 * Runs TCP and UDP sockets with Boost.Asio on a service's I/O thread and reports results on the
 * owner's run loop. A call on the loop's thread posts work to the io_context; the completion
 * handler there copies out what it needs and posts a task back, which locks a weak pointer and
 * drops the result if the owner is gone or cancelled. The public objects' own fields belong to the
 * loop's thread, while the shared Socket and Acceptor structs belong to the I/O thread once work
 * has been posted for them. Pending operations hold those structs by shared_ptr, so buffers
 * outlive the object that asked for the work.
 */
#include "net/Sockets.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <boost/asio.hpp>

#include <array>
#include <deque>
#include <thread>
#include <utility>

#include "base/RunLoop.h"
#include "net/FrameSplitter.h"

namespace net {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

namespace {

// Takes the system's own number as the code, with -1 in place of 0 so that no error made here
// carries the code 0.
base::Error socketError(const boost::system::error_code& ec, const std::string& what) {
    return base::Error(kLinkErrorDomain, ec.value() != 0 ? ec.value() : -1, what + ": " + ec.message());
}

// Posts `task` to `loop` unless the loop has gone.
void postTo(const std::weak_ptr<base::RunLoop>& loop, std::function<void()> task) {
    // The lock keeps the loop alive during post(). If it fails, the task is destroyed without
    // being run.
    if (auto target = loop.lock()) target->post(std::move(task));
}

} // namespace

// ---- SocketService ----------------------------------------------------------

struct SocketService::Impl {
    // The hint 1 tells Asio that one thread runs this context. Handlers therefore run one after
    // another, and the socket structs need no lock.
    asio::io_context io{1};
    // Keeps run() from returning while no operation is pending; without it the thread could end
    // before the first socket is made.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::thread thread;
};

std::shared_ptr<SocketService> SocketService::make() {
    return std::shared_ptr<SocketService>(new SocketService);
}

SocketService::SocketService() : m_impl(std::make_unique<Impl>()) {
    // The thread gets a bare pointer to Impl, which stays valid because the destructor joins the
    // thread before m_impl is freed.
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->io.run(); });
}

// stop() makes run() return without waiting for pending operations, whose handlers are then
// destroyed uncalled along with the context. The join means that the last owner must not let go on
// the I/O thread, since a thread cannot join itself.
SocketService::~SocketService() {
    m_impl->work.reset();
    m_impl->io.stop();
    if (m_impl->thread.joinable()) m_impl->thread.join();
}

// ---- TcpConnection ----------------------------------------------------------

// Lives on the I/O thread: only handlers running there touch it.
struct TcpConnection::Socket {
    template <class Context>
    explicit Socket(Context& io) : socket(io), resolver(io) {}
    tcp::socket socket;
    tcp::resolver resolver;
    // The front entry is the one being written and stays in place until its write ends, because
    // the write reads straight from its bytes. Appending to a deque does not move the entries
    // already in it.
    std::deque<std::pair<base::Data, std::function<void(const boost::system::error_code&)>>> writes;
    base::Data readBuffer;
    // Handlers test this before they look at their error code. Closing cannot recall a completion
    // that is already queued, and an aborted operation must not be reported as a failure.
    bool closed = false;

    // Drops queued sends without calling their completions. It can run twice, from cancel() and
    // then from the destructor, and shutdown fails on a socket that never connected, so errors are
    // ignored.
    void close() {
        closed = true;
        writes.clear();
        boost::system::error_code ignored;
        resolver.cancel();
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }
};

std::shared_ptr<TcpConnection> TcpConnection::makeClient(std::shared_ptr<SocketService> service,
                                                         base::RunLoop& loop, std::string host,
                                                         std::uint16_t port) {
    return std::shared_ptr<TcpConnection>(new TcpConnection(std::move(service), loop, std::move(host), port, false));
}

// The socket is built from m_service, not from the parameter, which has been moved from by then.
// This relies on m_service being declared before m_socket; that order also destroys m_socket
// first.
TcpConnection::TcpConnection(std::shared_ptr<SocketService> service, base::RunLoop& loop, std::string host,
                             std::uint16_t port, bool accepted)
    : m_service(std::move(service)), m_loop(loop.shared_from_this()),
      m_socket(std::make_shared<Socket>(m_service->impl().io)), m_host(std::move(host)), m_port(port),
      m_accepted(accepted) {}

// The close is posted because the socket belongs to the I/O thread, and the lambda keeps the
// struct alive until then. If this was the service's last owner, the context may stop first; the
// socket then closes when its struct is destroyed.
TcpConnection::~TcpConnection() {
    asio::post(m_service->impl().io, [socket = m_socket] { socket->close(); });
}

void TcpConnection::setStateHandler(StateHandler handler) { m_stateHandler = std::move(handler); }

void TcpConnection::deliver(std::function<void(TcpConnection&)> task) {
    postTo(m_loop, [weak = weak_from_this(), task = std::move(task)] {
        auto self = weak.lock();
        // Checked when the task runs, not when it is posted, as cancel() may come in between.
        if (!self || self->m_state == State::Cancelled) return;
        task(*self);
    });
}

void TcpConnection::setState(State state, const std::optional<base::Error>& error) {
    // Cancelled is final: a connect result that was already on its way to the loop when cancel()
    // ran stops here.
    if (m_state == State::Cancelled) return;
    m_state = state;
    if (m_stateHandler) {
        auto handler = m_stateHandler; // the handler may replace itself or cancel
        handler(state, error);
    }
}

// A client goes from Setup to Preparing and then to Ready or Failed. Preparing is reported inside
// this call, so the state handler has to be set before it. A failed client cannot be started
// again, because its state is no longer Setup.
void TcpConnection::start() {
    if (m_state != State::Setup) return;
    if (m_accepted) {
        // An accepted socket is already connected, so there is nothing to resolve; Ready is still
        // reported from a later loop task, after start() has returned.
        deliver([](TcpConnection& self) { self.setState(State::Ready); });
        return;
    }
    setState(State::Preparing);
    // A weak pointer, so that a pending connect does not keep the connection alive and dropping
    // the last owner still ends it.
    auto weak = weak_from_this();
    auto loop = m_loop;
    asio::post(m_service->impl().io, [socket = m_socket, host = m_host, port = m_port, weak, loop] {
        // If the Preparing handler cancelled, its close() was posted before this task and has
        // already run.
        if (socket->closed) return;
        socket->resolver.async_resolve(
            host, std::to_string(port), [socket, weak, loop](const boost::system::error_code& ec,
                                                             tcp::resolver::results_type results) {
                auto fail = [weak, loop](base::Error error) {
                    postTo(loop, [weak, error = std::move(error)] {
                        if (auto self = weak.lock()) self->setState(State::Failed, error);
                    });
                };
                if (socket->closed) return;
                if (ec) return fail(socketError(ec, "cannot resolve the peer"));
                // Tries the resolved addresses in turn until one connects; ec2 is set only when
                // none did, and endpoint is the one that worked.
                asio::async_connect(socket->socket, results,
                                    [socket, weak, loop, fail](const boost::system::error_code& ec2,
                                                               const tcp::endpoint& endpoint) {
                                        if (socket->closed) return;
                                        if (ec2) return fail(socketError(ec2, "cannot connect to the peer"));
                                        boost::system::error_code ignored;
                                        // Turns off Nagle's algorithm so that small writes go out
                                        // without waiting. The connection works without the
                                        // option, so a failure is ignored.
                                        socket->socket.set_option(tcp::no_delay(true), ignored);
                                        std::string address = endpoint.address().to_string();
                                        postTo(loop, [weak, address = std::move(address)] {
                                            auto self = weak.lock();
                                            if (!self) return;
                                            // Set before Ready is reported, so that the state
                                            // handler can already read remoteAddress().
                                            self->m_remoteAddress = address;
                                            self->setState(State::Ready);
                                        });
                                    });
            });
    });
}

void TcpConnection::receive(std::size_t maxLength, ReceiveHandler handler) {
    if (m_state == State::Cancelled) return;
    // A refusal calls the handler at once, inside this call, while the result of a real read comes
    // later from the loop.
    if (m_receiving || maxLength == 0) {
        handler({}, false,
                base::Error(kLinkErrorDomain, LinkErrorCode::kStreamRefused,
                            m_receiving ? "a receive is already outstanding" : "a receive of no bytes"));
        return;
    }
    m_receiving = true;
    // Reads are bounded by the buffer, not by maxLength alone, so that one
    // receive never holds megabytes the peer has not sent.
    constexpr std::size_t kBufferLength = 256 * 1024;
    // The smallest of the three wins: a maxLength of 100 reads up to 100 bytes, and one of
    // 9,999,999 is cut to 262,144.
    const std::size_t length = std::min(std::min(maxLength, kMaxReceiveLength), kBufferLength);
    auto weak = weak_from_this();
    auto loop = m_loop;
    // Shared so that passing the handler between the threads copies a pointer and not the callable
    // with its captures.
    auto shared = std::make_shared<ReceiveHandler>(std::move(handler));
    asio::post(m_service->impl().io, [socket = m_socket, length, weak, loop, shared] {
        if (socket->closed) return;
        // One buffer serves the whole connection because m_receiving admits a single read at a
        // time; resizing it during a read would pull the memory from under the socket.
        socket->readBuffer.resize(length);
        // Completes as soon as some bytes are there and does not wait for the full length, so a
        // message may arrive in several chunks.
        socket->socket.async_read_some(
            asio::buffer(socket->readBuffer),
            [socket, weak, loop, shared](const boost::system::error_code& ec, std::size_t count) {
                if (socket->closed) return;
                // Copied because the handler may start the next receive, which reuses the buffer,
                // while it is still reading this chunk.
                base::Data chunk(socket->readBuffer.begin(), socket->readBuffer.begin() + static_cast<long>(count));
                // The peer closing its sending side is a normal end: the handler gets an empty
                // chunk, isComplete true and no error.
                const bool complete = ec == asio::error::eof;
                std::optional<base::Error> error;
                if (ec && !complete) error = socketError(ec, "receive failed");
                postTo(loop, [weak, shared, chunk = std::move(chunk), complete, error = std::move(error)] {
                    auto self = weak.lock();
                    if (!self || self->m_state == State::Cancelled) return;
                    // Cleared before the handler runs, so that the handler can ask for the next
                    // receive itself.
                    self->m_receiving = false;
                    (*shared)(chunk, complete, error);
                });
            });
    });
}

void TcpConnection::send(base::Data data, SendCompletion completion) {
    if (m_state == State::Cancelled) return;
    auto weak = weak_from_this();
    auto loop = m_loop;
    // Called on the I/O thread with the result of the write; it only passes the result on, so the
    // completion itself runs on the loop.
    auto done = [weak, loop, completion = std::move(completion)](const boost::system::error_code& ec) {
        std::optional<base::Error> error;
        if (ec) error = socketError(ec, "send failed");
        postTo(loop, [weak, completion, error = std::move(error)] {
            auto self = weak.lock();
            if (!self || self->m_state == State::Cancelled) return;
            if (completion) completion(error);
        });
    };
    asio::post(m_service->impl().io, [socket = m_socket, data = std::move(data), done = std::move(done)]() mutable {
        if (socket->closed) return;
        // The queue also tells whether a write is running. With sends A, B and C, A finds a size
        // of 1 and starts; B and C find 2 and 3 and return, and A's handler then starts B.
        socket->writes.emplace_back(std::move(data), std::move(done));
        if (socket->writes.size() > 1) return; // a write is running; it starts the next
        struct Writer {
            static void next(const std::shared_ptr<Socket>& socket) {
                if (socket->writes.empty() || socket->closed) return;
                // async_write repeats partial writes until the whole buffer is out or an error
                // occurs. Two of them at once on one socket could mix their bytes, hence the
                // queue.
                asio::async_write(socket->socket, asio::buffer(socket->writes.front().first),
                                  [socket](const boost::system::error_code& ec, std::size_t) {
                                      if (socket->closed) return;
                                      // Moved out first, because pop_front() destroys the entry
                                      // that holds it.
                                      auto finished = std::move(socket->writes.front().second);
                                      socket->writes.pop_front();
                                      finished(ec);
                                      if (ec) {
                                          // Part of a message may have gone out, so the stream
                                          // cannot go on: the sends behind it get the same error,
                                          // in order.
                                          for (auto& pending : socket->writes) pending.second(ec);
                                          socket->writes.clear();
                                          return;
                                      }
                                      next(socket);
                                  });
            }
        };
        Writer::next(socket);
    });
}

// The state changes at once, so results already posted to the loop are dropped, while the socket
// closes a little later on the I/O thread. The state handler is released without being told of
// Cancelled.
void TcpConnection::cancel() {
    if (m_state == State::Cancelled) return;
    m_state = State::Cancelled;
    m_stateHandler = nullptr;
    asio::post(m_service->impl().io, [socket = m_socket] { socket->close(); });
}

std::string TcpConnection::remoteAddress() const { return m_remoteAddress; }

// ---- TcpListener ------------------------------------------------------------

struct TcpListener::Acceptor {
    explicit Acceptor(asio::io_context& io) : acceptor(io) {}
    tcp::acceptor acceptor;
    bool closed = false;
};

// Works on the acceptor directly from the caller's thread, which is possible because nothing has
// been posted for it yet. Clients can connect once listen() succeeds and wait in the backlog until
// start().
base::Result<std::shared_ptr<TcpListener>> TcpListener::make(std::shared_ptr<SocketService> service,
                                                             base::RunLoop& loop, const std::string& address,
                                                             std::uint16_t port) {
    std::shared_ptr<TcpListener> listener(new TcpListener(std::move(service), loop));
    boost::system::error_code ec;
    const auto ip = asio::ip::make_address(address, ec);
    if (ec) return socketError(ec, "bad listening address \"" + address + "\"");
    auto& acceptor = listener->m_acceptor->acceptor;
    const tcp::endpoint endpoint(ip, port);
    acceptor.open(endpoint.protocol(), ec);
    // Each step runs only while ec is clear, so the first failure is the one reported. The option
    // has to be set before bind() to take effect; it lets the port be bound while old connections
    // linger.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return socketError(ec, "cannot listen on port " + std::to_string(port));
    // Read back from the socket, since a requested port 0 has been replaced by the one the system
    // picked.
    listener->m_port = acceptor.local_endpoint(ec).port();
    return listener;
}

TcpListener::TcpListener(std::shared_ptr<SocketService> service, base::RunLoop& loop)
    : m_service(std::move(service)), m_loop(loop.shared_from_this()),
      m_acceptor(std::make_shared<Acceptor>(m_service->impl().io)) {}

TcpListener::~TcpListener() {
    asio::post(m_service->impl().io, [acceptor = m_acceptor] {
        acceptor->closed = true;
        boost::system::error_code ignored;
        acceptor->acceptor.close(ignored);
    });
}

// m_onAccept doubles as the mark that listening has begun, so a second call does nothing. It must
// not be empty, because it is called without a test.
void TcpListener::start(AcceptHandler onAccept, FailureHandler onFailure) {
    if (m_cancelled || m_onAccept) return;
    m_onAccept = std::move(onAccept);
    m_onFailure = std::move(onFailure);
    acceptNext();
}

// Keeps one accept pending at a time; the loop task that takes a connection asks for the next one.
void TcpListener::acceptNext() {
    auto weak = weak_from_this();
    auto loop = m_loop;
    // The I/O side holds no SocketService: its last owner must let go on the
    // loop's thread, never inside one of the service's own handlers.
    asio::io_context* io = &m_service->impl().io;
    asio::post(*io, [acceptor = m_acceptor, weak, loop, io] {
        if (acceptor->closed) return;
        // A fresh struct for each accept, as it goes on to become the accepted connection's own
        // socket.
        auto socket = std::make_shared<TcpConnection::Socket>(*io);
        acceptor->acceptor.async_accept(socket->socket, [acceptor, socket, weak, loop](
                                                            const boost::system::error_code& ec) {
            if (acceptor->closed) return;
            std::string address;
            if (!ec) {
                boost::system::error_code ignored;
                socket->socket.set_option(tcp::no_delay(true), ignored);
                address = socket->socket.remote_endpoint(ignored).address().to_string();
            }
            postTo(loop, [weak, socket, ec, address = std::move(address)] {
                auto self = weak.lock();
                if (!self || self->m_cancelled) return;
                if (ec) {
                    if (self->m_onFailure) self->m_onFailure(socketError(ec, "accept failed"));
                    // No further accept is asked for after an error, so the listener takes no more
                    // connections.
                    return;
                }
                auto& loopRef = *self->m_loop.lock();
                std::shared_ptr<TcpConnection> connection(new TcpConnection(self->m_service, loopRef, {}, 0, true));
                // Replaces the unconnected Socket that the constructor made, before the connection
                // has posted any work on it. The empty host and port 0 go unused, as an accepted
                // connection never resolves.
                connection->m_socket = socket;
                connection->m_remoteAddress = address;
                // Asked for before the handler runs: if the handler cancels the listener, the
                // close is posted after this accept and ends it.
                self->acceptNext();
                // A copy, because cancel() inside the handler clears m_onAccept and would destroy
                // the callable while it runs. The handler receives the only owner of the
                // connection, which closes if it is not kept.
                auto handler = self->m_onAccept;
                handler(std::move(connection));
            });
        });
    });
}

void TcpListener::cancel() {
    if (m_cancelled) return;
    m_cancelled = true;
    m_onAccept = nullptr;
    m_onFailure = nullptr;
    asio::post(m_service->impl().io, [acceptor = m_acceptor] {
        acceptor->closed = true;
        boost::system::error_code ignored;
        acceptor->acceptor.close(ignored);
    });
}

// ---- UdpBroadcaster ---------------------------------------------------------

struct UdpBroadcaster::Socket {
    explicit Socket(asio::io_context& io) : socket(io) {}
    udp::socket socket;
    // Buffer and sender are filled in by a pending receive, so they live in the shared struct and
    // not in the broadcaster.
    std::array<std::uint8_t, kReceiveLength> buffer{};
    udp::endpoint sender;
    bool closed = false;
};

base::Result<std::shared_ptr<UdpBroadcaster>> UdpBroadcaster::make(std::shared_ptr<SocketService> service,
                                                                   base::RunLoop& loop,
                                                                   std::optional<std::string> bindAddress,
                                                                   std::optional<std::uint16_t> bindPort) {
    std::shared_ptr<UdpBroadcaster> broadcaster(new UdpBroadcaster(std::move(service), loop));
    auto& socket = broadcaster->m_socket->socket;
    boost::system::error_code ec;
    socket.open(udp::v4(), ec);
    if (!ec) socket.set_option(asio::socket_base::broadcast(true), ec);
    // Without a port the address is not looked at and m_port stays 0, which startReceiving() takes
    // to mean that the socket cannot receive.
    if (!ec && bindPort) {
        socket.set_option(asio::socket_base::reuse_address(true), ec);
        asio::ip::address ip = asio::ip::address_v4::any();
        if (!ec && bindAddress) ip = asio::ip::make_address(*bindAddress, ec);
        if (!ec) socket.bind(udp::endpoint(ip, *bindPort), ec);
        if (!ec) broadcaster->m_port = socket.local_endpoint(ec).port();
    }
    if (ec) return socketError(ec, "cannot open the broadcast socket");
    return broadcaster;
}

UdpBroadcaster::UdpBroadcaster(std::shared_ptr<SocketService> service, base::RunLoop& loop)
    : m_service(std::move(service)), m_loop(loop.shared_from_this()),
      m_socket(std::make_shared<Socket>(m_service->impl().io)) {}

UdpBroadcaster::~UdpBroadcaster() {
    asio::post(m_service->impl().io, [socket = m_socket] {
        socket->closed = true;
        boost::system::error_code ignored;
        socket->socket.close(ignored);
    });
}

void UdpBroadcaster::startReceiving(ReceiveHandler handler) {
    // Does nothing, and reports nothing, when closed, unbound or already receiving.
    if (m_closed || m_port == 0 || m_onReceive) return;
    m_onReceive = std::move(handler);
    receiveNext();
}

// The next receive is asked for only after the handler has returned, so one buffer is enough.
// Datagrams that arrive meanwhile wait in the system's socket buffer, which drops them when it is
// full.
void UdpBroadcaster::receiveNext() {
    auto weak = weak_from_this();
    auto loop = m_loop;
    asio::post(m_service->impl().io, [socket = m_socket, weak, loop] {
        if (socket->closed) return;
        socket->socket.async_receive_from(
            asio::buffer(socket->buffer), socket->sender,
            [socket, weak, loop](const boost::system::error_code& ec, std::size_t count) {
                if (socket->closed) return;
                base::Data datagram(socket->buffer.begin(), socket->buffer.begin() + static_cast<long>(count));
                std::string sender = socket->sender.address().to_string();
                postTo(loop, [weak, ec, datagram = std::move(datagram), sender = std::move(sender)] {
                    auto self = weak.lock();
                    if (!self || self->m_closed) return;
                    // A datagram larger than the buffer arrives cut; the reader's
                    // parser refuses it. Errors of one datagram do not end receiving.
                    if (!ec) {
                        // A copy, since the handler may call close(), which clears m_onReceive;
                        // the same case is why m_closed is tested again below.
                        auto handler = self->m_onReceive;
                        handler(datagram, sender);
                    }
                    if (!self->m_closed) self->receiveNext();
                });
            });
    });
}

void UdpBroadcaster::sendTo(const std::string& address, std::uint16_t port, base::Data datagram,
                            SendCompletion completion) {
    if (m_closed) return;
    boost::system::error_code ec;
    // Takes a dotted IPv4 address only, not a host name. A bad one is reported at once, inside
    // this call.
    const auto ip = asio::ip::make_address_v4(address, ec);
    if (ec) {
        if (completion) completion(socketError(ec, "bad broadcast address \"" + address + "\""));
        return;
    }
    auto weak = weak_from_this();
    auto loop = m_loop;
    // Unlike TCP sends these need no queue, as a datagram goes out whole. Several may be pending,
    // so each has its own shared bytes, which the handler keeps alive until its send ends.
    asio::post(m_service->impl().io, [socket = m_socket, endpoint = udp::endpoint(ip, port),
                                      datagram = std::make_shared<base::Data>(std::move(datagram)), weak, loop,
                                      completion = std::move(completion)] {
        if (socket->closed) return;
        socket->socket.async_send_to(
            asio::buffer(*datagram), endpoint,
            [socket, datagram, weak, loop, completion](const boost::system::error_code& ec2, std::size_t) {
                // Without a completion a failed send goes unreported.
                if (socket->closed || !completion) return;
                std::optional<base::Error> error;
                if (ec2) error = socketError(ec2, "broadcast failed");
                postTo(loop, [weak, completion, error = std::move(error)] {
                    auto self = weak.lock();
                    if (!self || self->m_closed) return;
                    completion(error);
                });
            });
    });
}

// Datagrams already posted to the loop are dropped by the m_closed test, and send completions
// likewise.
void UdpBroadcaster::close() {
    if (m_closed) return;
    m_closed = true;
    m_onReceive = nullptr;
    asio::post(m_service->impl().io, [socket = m_socket] {
        socket->closed = true;
        boost::system::error_code ignored;
        socket->socket.close(ignored);
    });
}

// ---- interfaces -------------------------------------------------------------

std::vector<std::string> localIPv4Addresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    // A failure gives an empty list, the same as having no suitable interface.
    if (getifaddrs(&list) != 0) return addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An entry stands for one address, so an interface can appear several times, and ifa_addr
        // is null where there is none.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) addresses.emplace_back(text);
    }
    freeifaddrs(list);
    return addresses;
}

} // namespace net

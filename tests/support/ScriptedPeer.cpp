/*
 * Plays the remote side of TCP and UDP exchanges from the test's own thread, over plain sockets on
 * loopback. The sockets it reads from are non-blocking, since a blocked call would also stop the
 * app code that has to answer. Waiting goes through pumpUntil, which alternates socket reads with
 * turns of the main run loop; send does the same by hand while the kernel takes no more bytes.
 * Incoming TCP bytes gather in m_pending and move to m_messages at each end byte.
 */
#include "support/ScriptedPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/RunLoop.h"

namespace testsupport {

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void nonBlocking(int socket) { ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK); }

// Turns the loop until the condition holds, in real time: the tests may run
// the loop on a ManualClock, whose time moves only when told.
bool pumpUntil(const std::function<bool()>& condition, const std::function<void()>& read, double seconds) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // The first read makes room for an app that is waiting to write; the one after the turn
        // picks up what the app just wrote, so the condition sees it in the same round.
        read();
        base::RunLoop::main().runUntilIdle();
        read();
        // Tested before the time limit, so a wait of 0 seconds still gets one full round.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

std::unique_ptr<ScriptedPeer> ScriptedPeer::connect(const std::string& host, std::uint16_t port) {
    EXPECT_EQ(host, "127.0.0.1") << "the scripted peer speaks on loopback only";
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket < 0) return nullptr;
    const sockaddr_in address = loopback(port);
    // The socket still blocks here, but the kernel completes the handshake from the listen
    // backlog, so this returns without the app having accepted yet.
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return nullptr;
    }
    nonBlocking(socket);
    return std::unique_ptr<ScriptedPeer>(new ScriptedPeer(socket));
}

ScriptedPeer::Listener::Listener(std::uint16_t port) {
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address = loopback(port);
    if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_socket, 4) != 0) {
        ADD_FAILURE() << "cannot listen on TCP port " << port;
    }
    // With port 0 the kernel picks the number at bind, so it has to be read back.
    socklen_t length = sizeof address;
    ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    nonBlocking(m_socket);
}

ScriptedPeer::Listener::~Listener() {
    if (m_socket >= 0) ::close(m_socket);
}

std::unique_ptr<ScriptedPeer> ScriptedPeer::Listener::accept(double seconds) {
    int accepted = -1;
    // Takes nothing more after the first connection: pumpUntil reads again after the turn, and a
    // second accept would overwrite the descriptor and leak it.
    pumpUntil([&] { return accepted >= 0; }, [&] { if (accepted < 0) accepted = ::accept(m_socket, nullptr, nullptr); },
              seconds);
    if (accepted < 0) return nullptr;
    nonBlocking(accepted);
    return std::unique_ptr<ScriptedPeer>(new ScriptedPeer(accepted));
}

ScriptedPeer::~ScriptedPeer() {
    if (m_socket >= 0) ::close(m_socket);
}

void ScriptedPeer::send(const std::string& bytes) {
    std::size_t sent = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sent < bytes.size()) {
        // The kernel may take only part of the bytes: if 60 of 100 go out, the next try sends 40
        // from offset 60. MSG_NOSIGNAL turns a write to a closed connection into an error instead
        // of a SIGPIPE that would end the test binary.
        const ssize_t n = ::send(m_socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            ADD_FAILURE() << "the scripted peer could not send: " << errno;
            return;
        }
        if (std::chrono::steady_clock::now() > limit) {
            ADD_FAILURE() << "the app stopped reading";
            return;
        }
        // The app's side drains its socket while the loop turns.
        read();
        base::RunLoop::main().runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void ScriptedPeer::read() {
    if (m_socket < 0 || m_closed) return;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (n > 0) {
            m_pending.append(buffer, static_cast<std::size_t>(n));
            // One recv can bring several messages or a piece of one: "ab", 0x04, "cd" stores "ab"
            // and keeps "cd" until its own end byte arrives.
            for (auto end = m_pending.find('\x04'); end != std::string::npos; end = m_pending.find('\x04')) {
                m_messages.push_back(m_pending.substr(0, end));
                m_pending.erase(0, end + 1);
            }
            continue;
        }
        // Zero means the other side closed in order; a real error counts as closed too. Bytes
        // still in m_pending then never become a message.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) m_closed = true;
        return;
    }
}

bool ScriptedPeer::waitFor(const std::function<bool()>& condition, double seconds) {
    return pumpUntil(condition, [this] { read(); }, seconds);
}

void ScriptedPeer::settle(double seconds) {
    // The condition never holds, so this always uses up the whole time.
    pumpUntil([] { return false; }, [this] { read(); }, seconds);
}

std::vector<int> ScriptedPeer::statuses() const {
    std::vector<int> statuses;
    for (const auto& message : m_messages) {
        const auto key = message.find("\"Status\":");
        // The key is 9 characters long, so for "Status":200 parsing starts at the 2 and gives 200.
        statuses.push_back(key == std::string::npos ? -1 : std::atoi(message.c_str() + key + 9));
    }
    return statuses;
}

void ScriptedPeer::kill() {
    if (m_socket < 0) return;
    // Linger switched on with a time of zero makes close drop unsent data and send a reset.
    const linger abort{1, 0};
    ::setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(m_socket);
    // Keeps the destructor from closing a descriptor number that may belong to another socket by
    // then.
    m_socket = -1;
    m_closed = true;
}

ScriptedPeer::Datagrams::Datagrams(std::uint16_t port) {
    m_socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int yes = 1;
    ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address = loopback(port);
    if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "cannot bind UDP port " << port;
    }
    socklen_t length = sizeof address;
    ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    nonBlocking(m_socket);
}

ScriptedPeer::Datagrams::~Datagrams() {
    if (m_socket >= 0) ::close(m_socket);
}

void ScriptedPeer::Datagrams::read() {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
        // Unlike in TCP, a length of zero is an empty datagram and is stored; only a negative
        // result ends the loop.
        if (n < 0) return;
        m_received.emplace_back(buffer, static_cast<std::size_t>(n));
    }
}

bool ScriptedPeer::Datagrams::waitFor(const std::function<bool()>& condition, double seconds) {
    return pumpUntil(condition, [this] { read(); }, seconds);
}

void ScriptedPeer::sendDatagram(std::uint16_t port, const std::string& bytes) {
    const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in address = loopback(port);
    ::sendto(socket, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(socket);
}

// TCP and UDP ports are separate, so `udp` must match the kind of socket the test will open.
std::uint16_t ScriptedPeer::freePort(bool udp) {
    const int socket = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(socket);
    return ntohs(address.sin_port);
}

} // namespace testsupport

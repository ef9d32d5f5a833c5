#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A device on the local network as a test scripts it, byte by byte: it
// connects over TCP, sends whatever bytes it is told (messages, raw file
// data, garbage), reads what comes back split at the end byte 0x04, and can
// die in the middle of anything. It runs in the test's thread: every wait
// turns the main run loop, so the app side in the same process goes on
// working. Loopback only.
class ScriptedPeer {
public:
    // Connects to host:port; none when nobody listens there.
    static std::unique_ptr<ScriptedPeer> connect(const std::string& host, std::uint16_t port);

    // A TCP listener on 127.0.0.1 the app connects to (port 0: a free one).
    class Listener {
    public:
        explicit Listener(std::uint16_t port = 0);
        ~Listener();
        std::uint16_t port() const { return m_port; }
        // The next connection, turning the run loop meanwhile; none in time.
        std::unique_ptr<ScriptedPeer> accept(double seconds = 20.0);

    private:
        int m_socket = -1;
        std::uint16_t m_port = 0;
    };
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // Sends the bytes as they stand (all of them, or fails the test).
    void send(const std::string& bytes);
    // Sends one message text followed by 0x04.
    void sendMessage(const std::string& text) { send(text + std::string(1, '\x04')); }

    // Turns the run loop and reads until `condition` holds or `seconds` of
    // real time pass; answers the condition.
    bool waitFor(const std::function<bool()>& condition, double seconds = 20.0);
    // Reads for a while (what a test gives the app to react to nothing).
    void settle(double seconds = 0.3);

    // The messages received so far, without their end byte.
    const std::vector<std::string>& messages() const { return m_messages; }
    // The "Status" of each received message (-1 when it is not one).
    std::vector<int> statuses() const;
    // True once the app closed the connection.
    bool closed() const { return m_closed; }

    // Closes abruptly, as a device that died (a reset, no goodbye).
    void kill();

    // A UDP socket bound to 127.0.0.1 (port 0: a free one) that collects
    // datagrams; each wait turns the run loop.
    class Datagrams {
    public:
        explicit Datagrams(std::uint16_t port = 0);
        ~Datagrams();
        std::uint16_t port() const { return m_port; }
        bool waitFor(const std::function<bool()>& condition, double seconds = 20.0);
        const std::vector<std::string>& received() const { return m_received; }

    private:
        void read();
        int m_socket = -1;
        std::uint16_t m_port = 0;
        std::vector<std::string> m_received;
    };
    // Sends one datagram to 127.0.0.1:port.
    static void sendDatagram(std::uint16_t port, const std::string& bytes);

    // A port that was free a moment ago (TCP or UDP), for a test's settings.
    static std::uint16_t freePort(bool udp);

private:
    explicit ScriptedPeer(int socket) : m_socket(socket) {}
    void read();

    int m_socket = -1;
    bool m_closed = false;
    std::string m_pending;
    std::vector<std::string> m_messages;
};

} // namespace testsupport

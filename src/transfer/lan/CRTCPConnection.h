#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/Data.h"
#include "base/Result.h"
#include "net/FrameSplitter.h"

namespace base {
class RunLoop;
}
namespace net {
class SocketService;
class TcpConnection;
class TcpListener;
} // namespace net

namespace corvane {

class CRTCPConnection;

// What a connection of the device link reports, on the run loop the
// connection was made on. The connection holds its delegate weakly: the
// device connection manager owns both and may go first.
class CRTCPConnectionDelegate {
public:
    virtual ~CRTCPConnectionDelegate() = default;
    // The connection is ready (connected, or accepted and started).
    virtual void didStartConnection(CRTCPConnection& connection) = 0;
    // Raw file bytes arrived: the peer is alive, the watchdog starts over.
    virtual void restartPingListener() = 0;
    // One complete message, without its end byte.
    virtual void handleReceivedData(CRTCPConnection& connection, base::ByteView message) = 0;
    // The next piece of an announced raw file, in order, as it arrives; a
    // receiver that keeps the file streams the pieces to disk.
    virtual void handleRawFilePiece(CRTCPConnection& connection, base::ByteView piece) = 0;
    // The pieces handed on since the announcement add up to its size: the file
    // is complete. `requestID` is the one set for it, possibly empty.
    virtual void handleRawFileData(CRTCPConnection& connection, const std::string& requestID) = 0;
    // The connection failed (connect, receive, refused framing) and has been
    // cancelled.
    virtual void closeConnection(CRTCPConnection& connection, const base::Error& error) = 0;
    // The connection ended while its delegate was set (the peer closed, a send
    // failed, or its owner cancelled it without clearing the delegate).
    virtual void connectionLost(CRTCPConnection& connection) = 0;
};

// What a connection may be made to hold. The assembler hands these down
// from the settings.
struct CRTCPConnectionSettings {
    // Longest message text (the codec's CRProtocolMessageLimits::maxMessageBytes()).
    std::size_t maxMessageBytes = 0;
    // Largest raw file a peer may announce.
    std::uint64_t maxRawFileBytes = 0;
};

// One TCP connection of the device link: the framing of its stream (messages
// ended by 0x04, raw files of an announced length handed on piece by piece as
// they arrive, so memory stays flat however large the file) and its sends. Made,
// used and destroyed on one run loop (the main loop in the app).
class CRTCPConnection : public std::enable_shared_from_this<CRTCPConnection> {
public:
    static constexpr std::uint8_t kEndOfMessage = net::FrameSplitter::kTerminator;
    // Raw files are sent in pieces of this size, the next once the last is written.
    static constexpr std::size_t kRawSendPiece = 1024 * 1024;
    using SendCompletion = std::function<void(const std::optional<base::Error>&)>;

    ~CRTCPConnection();
    CRTCPConnection(const CRTCPConnection&) = delete;
    CRTCPConnection& operator=(const CRTCPConnection&) = delete;

    // Unique within a run, never reused; client and server connections share the count.
    std::int64_t id() const { return m_id; }
    std::string remoteAddress() const;

    // Connects (a client) or reports ready (an accepted connection), and receives.
    void start();
    // Closes the connection. With the delegate still set it reports
    // connectionLost once (a raw file half received is then incomplete).
    void cancel();
    bool isCancelled() const { return m_cancelled; }
    // The owners that want no report clear the delegate before cancel().
    void clearDelegate() { m_delegate.reset(); }

    // Every send's completion runs once: when the bytes are written, when the
    // write fails, or when the connection is closed first (with an error).
    // Only a connection destroyed first leaves it unheard.

    // One message: the bytes and the end byte.
    void sendMessage(base::ByteView message, SendCompletion completion = {});
    // Raw bytes as they stand, no end byte.
    void sendRawData(base::Data bytes, SendCompletion completion = {});
    // The file's bytes as raw data, read and sent a piece at a time. The
    // completion hears the end or the first failure (an unreadable file is an
    // error, never empty data).
    void sendRawFile(const std::filesystem::path& file, SendCompletion completion);

    // Expects `size` raw bytes next (expected true), or none (false). Refused
    // for a size of 0 or over the cap, or while a raw file is arriving.
    base::Result<void> setRawTransferExpected(bool expected, std::int64_t size);
    void setRequestID(std::string requestID) { m_requestID = std::move(requestID); }
    bool receivingRawTransferData() const { return m_splitter.isReadingRaw(); }

private:
    friend class CRTCPServer;
    friend class CRTCPClient;
    class Sink;

    CRTCPConnection(std::shared_ptr<net::TcpConnection> connection, std::weak_ptr<CRTCPConnectionDelegate> delegate,
                    CRTCPConnectionSettings settings);
    void receiveNextChunk();
    void handleChunk(base::ByteView chunk, bool isComplete, const std::optional<base::Error>& error);
    void fail(const base::Error& error);
    void sendNextFilePiece(std::shared_ptr<std::ifstream> input, SendCompletion completion);
    std::shared_ptr<CRTCPConnectionDelegate> delegate() const { return m_delegate.lock(); }

    const std::int64_t m_id;
    std::shared_ptr<net::TcpConnection> m_connection;
    std::weak_ptr<CRTCPConnectionDelegate> m_delegate;
    CRTCPConnectionSettings m_settings;
    net::FrameSplitter m_splitter;
    std::string m_requestID;
    std::map<std::uint64_t, SendCompletion> m_pendingSends;
    std::uint64_t m_nextSendID = 0;
    bool m_cancelled = false;
    bool m_started = false;
};

// Listens for peers and keeps every accepted connection under its id (ended
// ones are let go when the next one comes).
class CRTCPServer {
public:
    // Connections open at once; the ones beyond are closed as they come.
    static constexpr std::size_t kMaxConnections = 8;

    static base::Result<std::unique_ptr<CRTCPServer>> make(std::shared_ptr<net::SocketService> service,
                                                           base::RunLoop& loop, const std::string& address,
                                                           std::uint16_t port, CRTCPConnectionSettings settings);
    ~CRTCPServer();

    void setTcpConnectionDelegate(std::weak_ptr<CRTCPConnectionDelegate> delegate) {
        m_delegate = std::move(delegate);
    }
    void start();
    // Cancels the listener, then closes every connection without loss report.
    void stop();
    // Closes every accepted connection without loss report; keeps listening.
    void closeAllConnections();
    const std::map<std::int64_t, std::shared_ptr<CRTCPConnection>>& connectionsByID() const {
        return m_connectionsByID;
    }
    std::uint16_t port() const;

private:
    CRTCPServer(std::shared_ptr<net::TcpListener> listener, CRTCPConnectionSettings settings);
    void didAccept(std::shared_ptr<net::TcpConnection> connection);

    std::shared_ptr<net::TcpListener> m_listener;
    CRTCPConnectionSettings m_settings;
    std::weak_ptr<CRTCPConnectionDelegate> m_delegate;
    std::map<std::int64_t, std::shared_ptr<CRTCPConnection>> m_connectionsByID;
    bool m_stopped = false;
};

// The one outgoing connection of a device that connects to another; the
// owner calls start() on connection().
class CRTCPClient {
public:
    CRTCPClient(std::shared_ptr<net::SocketService> service, base::RunLoop& loop, const std::string& host,
                std::uint16_t port, std::weak_ptr<CRTCPConnectionDelegate> delegate, CRTCPConnectionSettings settings);
    const std::shared_ptr<CRTCPConnection>& connection() const { return m_connection; }

private:
    std::shared_ptr<CRTCPConnection> m_connection;
};

} // namespace corvane

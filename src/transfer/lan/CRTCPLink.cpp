/*
 * Carries the traffic of one peer between its TCP connection and the transport listener. A
 * connection comes from the server or from the outgoing client; the one that reports ready while
 * m_current is empty becomes m_current, and one that reports ready later is cancelled. Incoming
 * messages and raw pieces are passed on if they belong to m_current, and sends need it to be
 * connected. When the peer goes, m_current is emptied before the listener hears transportDidClose,
 * so the listener finds the link already disconnected.
 */
#include "transfer/lan/CRTCPLink.h"

#include "base/RunLoop.h"
#include "log/Log.h"
#include "net/FrameSplitter.h"

namespace corvane {

std::shared_ptr<CRTCPLink> CRTCPLink::make(std::shared_ptr<net::SocketService> service, base::RunLoop& loop,
                                           CRTCPConnectionSettings settings) {
    // The constructor is private, which std::make_shared cannot reach. The link has to live in a
    // shared_ptr because listen() and connectTo() hand out weak_from_this() as the delegate.
    return std::shared_ptr<CRTCPLink>(new CRTCPLink(std::move(service), loop, std::move(settings)));
}

CRTCPLink::CRTCPLink(std::shared_ptr<net::SocketService> service, base::RunLoop& loop,
                     CRTCPConnectionSettings settings)
    : m_service(std::move(service)), m_loop(loop), m_settings(std::move(settings)) {}

CRTCPLink::~CRTCPLink() {
    // Delegates are cleared before cancel(), which would otherwise report connectionLost. If the
    // peer is the client's connection, both blocks work on the same object.
    if (m_current) {
        m_current->clearDelegate();
        m_current->cancel();
    }
    if (m_client) {
        m_client->connection()->clearDelegate();
        m_client->connection()->cancel();
    }
}

// The old server goes before the new one is made, so a failed bind leaves the link not listening.
// A current peer survives this, as in stopListening().
base::Result<std::uint16_t> CRTCPLink::listen(const std::string& address, std::uint16_t port) {
    stopListening();
    auto server = CRTCPServer::make(m_service, m_loop, address, port, m_settings);
    if (!server) return server.error();
    m_server = std::move(*server);
    // The delegate is set before start(), so no connection can be accepted before there is a link
    // to report it to.
    m_server->setTcpConnectionDelegate(weak_from_this());
    m_server->start();
    return m_server->port();
}

void CRTCPLink::stopListening() {
    if (!m_server) return;
    // The peer's connection may be one the server accepted: it stays.
    if (m_current) {
        for (const auto& [id, connection] : m_server->connectionsByID()) {
            if (connection == m_current) {
                auto keep = m_current;
                m_server.reset(); // closes the others unreported
                m_current = std::move(keep);
                return;
            }
        }
    }
    m_server.reset();
}

void CRTCPLink::connectTo(const std::string& host, std::uint16_t port, std::function<void(const base::Error&)> failed) {
    // A client whose connection was cancelled does not block a new attempt; it is replaced below.
    // The refusal reaches `failed` before this call returns.
    if (m_current || (m_client && !m_client->connection()->isCancelled())) {
        if (failed)
            failed(base::Error(net::kLinkErrorDomain, net::LinkErrorCode::kStreamRefused,
                               "A peer is connected or being connected to."));
        return;
    }
    m_connectFailed = std::move(failed);
    // m_client must be in place before start(), because didStartConnection() and closeConnection()
    // recognise the attempt by comparing its connection with the one that reports.
    m_client = std::make_unique<CRTCPClient>(m_service, m_loop, host, port, weak_from_this(), m_settings);
    m_client->connection()->start();
}

void CRTCPLink::cancelConnecting() {
    m_connectFailed = nullptr;
    // Once the client's connection has become the peer's, nothing is being made any more and it
    // stays open; close() is the way to end it.
    if (!m_client || isCurrent(*m_client->connection())) return;
    m_client->connection()->clearDelegate();
    m_client->connection()->cancel();
    m_client.reset();
}

// Both pointers are compared because m_client can outlive its connection: after an outgoing
// connection has ended, the current peer may be one the server accepted.
bool CRTCPLink::currentIsClient() const { return m_current && m_client && m_client->connection() == m_current; }

std::optional<std::string> CRTCPLink::peerAddress() const {
    if (!isConnected()) return std::nullopt;
    return m_current->remoteAddress();
}

bool CRTCPLink::isConnected() const { return m_current && !m_current->isCancelled(); }

void CRTCPLink::setMaxMessageBytes(std::size_t maxBytes) {
    // Applies to connections made from now on; a limit never grows under a
    // peer that is already talking.
    m_settings.maxMessageBytes = maxBytes;
}

void CRTCPLink::sendMessage(base::ByteView message) {
    // Without a connected peer the message is dropped and the caller hears nothing, unlike
    // sendRawBytes(), which reports an error.
    if (isConnected()) m_current->sendMessage(message);
}

void CRTCPLink::sendRawBytes(base::Data piece, std::function<void(base::Result<void>)> written) {
    // With no peer, `written` runs inside this call, so a caller must be ready to hear the result
    // before sendRawBytes() returns.
    if (!isConnected()) {
        if (written)
            written(base::Error(net::kLinkErrorDomain, net::LinkErrorCode::kStreamRefused, "No peer is connected."));
        return;
    }
    m_current->sendRawData(std::move(piece), [written = std::move(written)](const std::optional<base::Error>& error) {
        if (!written) return;
        if (error)
            written(*error);
        else
            written(base::Result<void>());
    });
}

void CRTCPLink::expectRawBytes(std::int64_t count) {
    if (!isConnected()) return;
    // A count of 5000 announces 5000 raw bytes; a count of 0 passes expected = false, which asks
    // for none.
    auto armed = m_current->setRawTransferExpected(count > 0, count);
    if (!armed) {
        // A size the link cannot take means the peer and this device disagree
        // on what comes next; reading on would take file bytes for messages.
        LOG_ERROR("TCP link: %@", armed.error().localizedDescription());
        close();
    }
}

void CRTCPLink::close() {
    if (!m_current) return;
    // Moving the pointer out does two things: isConnected() is false by the time the listener is
    // told, and a second close() returns at once, so one connection is reported closed once. The
    // local copy keeps the connection alive through cancel().
    auto connection = std::move(m_current);
    connection->clearDelegate();
    connection->cancel();
    if (auto listener = m_listener.lock()) listener->transportDidClose();
}

void CRTCPLink::ended() {
    m_current.reset();
    if (auto listener = m_listener.lock()) listener->transportDidClose();
}

void CRTCPLink::didStartConnection(CRTCPConnection& connection) {
    // The newcomer loses its delegate first, so its end is not reported as a lost connection.
    if (m_current) {
        // One peer at a time.
        LOG_INFO("TCP link: connection %lld closed, a peer is connected", static_cast<long long>(connection.id()));
        connection.clearDelegate();
        connection.cancel();
        return;
    }
    std::shared_ptr<CRTCPConnection> shared;
    // The callback brings a plain reference, but m_current has to share ownership. The owning
    // pointer is looked up in the client or, by id, among the server's connections; a connection
    // found in neither is not taken as the peer.
    if (m_client && m_client->connection().get() == &connection) {
        shared = m_client->connection();
        // The attempt has succeeded. From here a failure reaches the listener as transportDidClose
        // instead of this callback.
        m_connectFailed = nullptr;
    } else if (m_server) {
        auto found = m_server->connectionsByID().find(connection.id());
        if (found != m_server->connectionsByID().end()) shared = found->second;
    }
    if (!shared) return;
    m_current = std::move(shared);
    if (auto listener = m_listener.lock()) listener->transportDidOpen();
}

void CRTCPLink::restartPingListener() {
    if (m_activity) m_activity();
}

void CRTCPLink::handleReceivedData(CRTCPConnection& connection, base::ByteView message) {
    // Data from a connection that is not the peer's is dropped, so the listener does not get two
    // streams mixed.
    if (!isCurrent(connection)) return;
    if (auto listener = m_listener.lock()) listener->transportDidReceiveMessage(message);
}

void CRTCPLink::handleRawFilePiece(CRTCPConnection& connection, base::ByteView piece) {
    if (!isCurrent(connection)) return;
    if (auto listener = m_listener.lock()) listener->transportDidReceiveRawBytes(piece);
}

void CRTCPLink::handleRawFileData(CRTCPConnection&, const std::string&) {
    // The listener counts the pieces against what it armed; nothing to add.
}

// A failure goes to one of two places: the listener if the peer's connection broke, or the
// connectTo() callback if the client had not become ready. A failed accepted connection that was
// not the peer's is reported to neither.
void CRTCPLink::closeConnection(CRTCPConnection& connection, const base::Error& error) {
    if (isCurrent(connection)) {
        LOG_INFO("TCP link: the connection failed: %@", error.localizedDescription());
        ended();
        return;
    }
    if (m_client && m_client->connection().get() == &connection) {
        // The member is emptied before the call, so the callback runs once and may set a new one
        // by calling connectTo() again.
        if (auto failed = std::exchange(m_connectFailed, nullptr)) failed(error);
    }
}

void CRTCPLink::connectionLost(CRTCPConnection& connection) {
    if (isCurrent(connection)) ended();
}

} // namespace corvane

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Result.h"
#include "transfer/lan/CRTCPConnection.h"
#include "transfer/messages/CRProtocolTransport.h"

namespace corvane {

// The TCP road of the device link as the protocol message handler sees it:
// one connection to one peer at a time, over the listener (a peer connects
// here) or the client (this device connects to a peer). While a peer is
// connected, further connections are closed as they come, unreported: a
// hand-over talks to one peer. Main queue only.
class CRTCPLink final : public CRProtocolTransport,
                        public CRTCPConnectionDelegate,
                        public std::enable_shared_from_this<CRTCPLink> {
public:
    static std::shared_ptr<CRTCPLink> make(std::shared_ptr<net::SocketService> service, base::RunLoop& loop,
                                           CRTCPConnectionSettings settings);
    ~CRTCPLink() override;

    // Listens on address:port (port 0: a free port); answers the port bound.
    base::Result<std::uint16_t> listen(const std::string& address, std::uint16_t port);
    void stopListening();
    // Connects to a peer unless one is connected or being connected to.
    // `failed` hears a connection that could not be made.
    void connectTo(const std::string& host, std::uint16_t port,
                   std::function<void(const base::Error&)> failed = {});
    // Gives up a connection being made; nothing is reported.
    void cancelConnecting();
    // True while the peer's connection is the one this device made.
    bool currentIsClient() const;
    // The peer's address while connected.
    std::optional<std::string> peerAddress() const;
    // Hears every chunk of raw bytes as a sign of life (the link's watchdog).
    void setActivityHandler(std::function<void()> handler) { m_activity = std::move(handler); }

    // CRProtocolTransport
    void setListener(std::weak_ptr<CRProtocolTransportListener> listener) override { m_listener = std::move(listener); }
    bool isConnected() const override;
    void setMaxMessageBytes(std::size_t maxBytes) override;
    void sendMessage(base::ByteView message) override;
    void sendRawBytes(base::Data piece, std::function<void(base::Result<void>)> written) override;
    void expectRawBytes(std::int64_t count) override;
    void close() override;

    // CRTCPConnectionDelegate
    void didStartConnection(CRTCPConnection& connection) override;
    void restartPingListener() override;
    void handleReceivedData(CRTCPConnection& connection, base::ByteView message) override;
    void handleRawFilePiece(CRTCPConnection& connection, base::ByteView piece) override;
    void handleRawFileData(CRTCPConnection& connection, const std::string& requestID) override;
    void closeConnection(CRTCPConnection& connection, const base::Error& error) override;
    void connectionLost(CRTCPConnection& connection) override;

private:
    CRTCPLink(std::shared_ptr<net::SocketService> service, base::RunLoop& loop, CRTCPConnectionSettings settings);
    bool isCurrent(const CRTCPConnection& connection) const { return m_current.get() == &connection; }
    // Drops the current connection and tells the listener, once.
    void ended();

    std::shared_ptr<net::SocketService> m_service;
    base::RunLoop& m_loop;
    CRTCPConnectionSettings m_settings;
    std::unique_ptr<CRTCPServer> m_server;
    std::unique_ptr<CRTCPClient> m_client;
    std::shared_ptr<CRTCPConnection> m_current; // the peer's connection, once ready
    std::function<void(const base::Error&)> m_connectFailed;
    std::weak_ptr<CRProtocolTransportListener> m_listener;
    std::function<void()> m_activity;
};

} // namespace corvane

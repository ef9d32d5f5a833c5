#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/Data.h"
#include "base/Result.h"
#include "net/NearbyPeers.h"
#include "transfer/messages/CRProtocolTransport.h"

namespace corvane {

// The nearby-peer session as a protocol message handler's link, so that the
// briefing hand-over runs over it as over TCP. It talks to one connected
// peer at a time (the first to connect, or the one bound): protocol messages
// are session data ending in 0x04, raw file bytes armed by the handler are
// session data too, taken by count. Session data that is neither (control
// messages) is not its own and goes on to the multipeer handler's
// notifications. `close` ends the protocol link only; the session, which the
// crew accepted, stays. Main thread only; the multipeer handler feeds it.
class CRNearbyProtocolTransport final : public CRProtocolTransport {
public:
    using Send = std::function<base::Result<void>(const base::Data& bytes, const net::nearby::PeerID& peer)>;
    explicit CRNearbyProtocolTransport(Send send) : m_send(std::move(send)) {}

    // Talks to this peer from now on (it must be connected); an earlier one's
    // link ends first.
    void bindToPeer(const net::nearby::PeerID& peer);
    const std::optional<net::nearby::PeerID>& peer() const { return m_peer; }

    // From the multipeer handler.
    void peerConnected(const net::nearby::PeerID& peer);
    void peerDisconnected(const net::nearby::PeerID& peer);
    // True when the data is this link's (and it has been handed on): raw
    // bytes it waits for, or a protocol message while a handler listens.
    bool takeData(const base::Data& data, const net::nearby::PeerID& from);

    // CRProtocolTransport
    void setListener(std::weak_ptr<CRProtocolTransportListener> listener) override;
    bool isConnected() const override { return m_peer.has_value() && m_open; }
    void setMaxMessageBytes(std::size_t maxBytes) override { m_maxMessageBytes = maxBytes; }
    void sendMessage(base::ByteView message) override;
    void sendRawBytes(base::Data piece, std::function<void(base::Result<void>)> written) override;
    void expectRawBytes(std::int64_t count) override { m_rawLeft = count > 0 ? count : 0; }
    void close() override;

private:
    void open();
    void ended();

    Send m_send;
    std::weak_ptr<CRProtocolTransportListener> m_listener;
    std::optional<net::nearby::PeerID> m_peer;
    bool m_open = false;
    std::size_t m_maxMessageBytes = 0;
    std::int64_t m_rawLeft = 0;
};

} // namespace corvane

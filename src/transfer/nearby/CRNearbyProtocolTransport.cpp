/*
 * Turns session data of one peer at a time into a protocol link for a weakly held listener. A peer
 * is taken by connecting first or by being bound, and the link opens once both peer and listener
 * exist. Incoming data is then split into messages ended by 0x04 and counted raw bytes; outgoing
 * messages get that end byte, raw pieces go unchanged.
 */
#include "transfer/nearby/CRNearbyProtocolTransport.h"

#include <algorithm>

#include "base/RunLoop.h"
#include "log/Log.h"

namespace corvane {

namespace {
constexpr std::uint8_t kEndOfMessage = 0x04;
}

void CRNearbyProtocolTransport::setListener(std::weak_ptr<CRProtocolTransportListener> listener) {
    m_listener = std::move(listener);
    // A peer connected before anyone listened is this link's peer now.
    if (m_peer && !m_open) open();
}

// Unlike peerConnected, this replaces the current peer. The old link ends first, so the listener
// sees a close before the next open. Binding the same peer again reopens a link that was closed.
void CRNearbyProtocolTransport::bindToPeer(const net::nearby::PeerID& peer) {
    if (m_peer && *m_peer == peer && m_open) return;
    if (m_open) ended();
    m_peer = peer;
    open();
}

void CRNearbyProtocolTransport::peerConnected(const net::nearby::PeerID& peer) {
    if (m_peer) return; // one peer at a time
    m_peer = peer;
    open();
}

void CRNearbyProtocolTransport::peerDisconnected(const net::nearby::PeerID& peer) {
    if (!m_peer || !(*m_peer == peer)) return;
    if (m_open) ended();
    m_peer.reset();
}

// Without a listener the link stays closed but m_peer is kept, so setListener can open it later.
void CRNearbyProtocolTransport::open() {
    auto listener = m_listener.lock();
    if (!listener) return;
    m_open = true;
    m_rawLeft = 0;
    listener->transportDidOpen();
}

void CRNearbyProtocolTransport::ended() {
    // Cleared before the listener is told, so a close() made from transportDidClose does nothing.
    m_open = false;
    m_rawLeft = 0;
    if (auto listener = m_listener.lock()) listener->transportDidClose();
}

// False means the data was not taken as protocol traffic. Pending raw bytes go first: with
// m_rawLeft at 5, an 8-byte block gives 5 raw bytes and leaves 3 to be read as messages.
bool CRNearbyProtocolTransport::takeData(const base::Data& data, const net::nearby::PeerID& from) {
    if (!m_open || !m_peer || !(*m_peer == from)) return false;
    auto listener = m_listener.lock();
    if (!listener) return false;
    base::ByteView rest(data);
    if (m_rawLeft > 0) {
        const auto take = std::min<std::size_t>(static_cast<std::size_t>(m_rawLeft), rest.size());
        m_rawLeft -= static_cast<std::int64_t>(take);
        listener->transportDidReceiveRawBytes(rest.subspan(0, take));
        rest = rest.subspan(take);
        if (rest.empty()) return true;
        // What follows the count is a message of its own, if anything.
    }
    if (rest.empty() || rest.back() != kEndOfMessage) return false;
    // m_open is tested each round because the listener may close the link while handling a
    // message.
    while (!rest.empty() && m_open) {
        const auto end = std::find(rest.begin(), rest.end(), kEndOfMessage);
        const auto length = static_cast<std::size_t>(end - rest.begin());
        // The length excludes the end byte, and a limit of 0 means no limit.
        if (m_maxMessageBytes > 0 && length > m_maxMessageBytes) {
            LOG_WARN("[MultiPeer] A peer's message is longer than allowed; its protocol link ends");
            close();
            return true;
        }
        listener->transportDidReceiveMessage(rest.subspan(0, length));
        rest = rest.subspan(std::min(rest.size(), length + 1));
        if (m_rawLeft > 0 && !rest.empty()) {
            // Raw bytes armed by that message arrived in the same data.
            const auto take = std::min<std::size_t>(static_cast<std::size_t>(m_rawLeft), rest.size());
            m_rawLeft -= static_cast<std::int64_t>(take);
            listener->transportDidReceiveRawBytes(rest.subspan(0, take));
            rest = rest.subspan(take);
        }
    }
    return true;
}

void CRNearbyProtocolTransport::sendMessage(base::ByteView message) {
    if (!isConnected()) return;
    base::Data bytes(message.begin(), message.end());
    bytes.push_back(kEndOfMessage);
    if (auto sent = m_send(bytes, *m_peer); !sent)
        LOG_WARN("[MultiPeer] A protocol message could not be sent: %@", sent.error().localizedDescription());
}

void CRNearbyProtocolTransport::sendRawBytes(base::Data piece, std::function<void(base::Result<void>)> written) {
    base::Result<void> sent = isConnected() ? m_send(piece, *m_peer)
                                            : base::Result<void>(base::Error(net::nearby::kErrorDomain,
                                                                             net::nearby::kNotConnected,
                                                                             "No peer is connected."));
    if (!written) return;
    // Told on a later turn, as a socket write would be.
    base::RunLoop::main().post([written = std::move(written), sent = std::move(sent)] { written(sent); });
}

// Keeps m_peer, so peerConnected takes no other peer until this one disconnects.
void CRNearbyProtocolTransport::close() {
    if (m_open) ended();
}

} // namespace corvane

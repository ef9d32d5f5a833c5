/*
 * Announces this device by repeated UDP broadcast and hears the announcements of others, over two
 * separate sockets. Announcing resends one stored datagram on a timer until it is stopped or the
 * caller's check reports a connected peer. On the listening side a datagram passes the own-address
 * and ignore filters, is parsed for a name, and then goes to the stored handler. close() ends both
 * sides and drops their sockets, after which either can be started anew.
 */
#include "transfer/lan/CRDeviceDiscovery.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/JSON.h"
#include "base/RunLoop.h"
#include "base/Timer.h"
#include "log/Log.h"
#include "net/Sockets.h"

namespace corvane {

CRDeviceDiscovery::CRDeviceDiscovery(std::shared_ptr<net::SocketService> service, base::RunLoop& loop,
                                     CRDiscoverySettings settings, OwnAddresses ownAddresses)
    : m_service(std::move(service)), m_loop(loop), m_settings(std::move(settings)),
      m_ownAddresses(std::move(ownAddresses)) {}

CRDeviceDiscovery::~CRDeviceDiscovery() { close(); }

base::Result<void> CRDeviceDiscovery::startAnnouncing(base::Data datagram, std::function<bool()> peerConnected) {
    stopAnnouncing();
    // The sending socket outlives a run: stopAnnouncing() leaves it open and close() drops it, so
    // a new run reuses it.
    if (!m_sender) {
        auto sender = net::UdpBroadcaster::make(m_service, m_loop, m_settings.sendAddress,
                                                m_settings.sendAddress ? std::optional<std::uint16_t>(0) : std::nullopt);
        if (!sender) {
            LOG_ERROR("CRBroadcastManager Init and Sending error");
            return sender.error();
        }
        m_sender = std::move(*sender);
    }
    m_datagram = std::move(datagram);
    m_peerConnected = std::move(peerConnected);
    // The timer's block uses `this`: the handle is owned here and its
    // destruction invalidates the timer.
    m_timer = base::Timer::schedule(kAnnounceInterval, true, [this](base::Timer&) { announce(); }, m_loop);
    // Runs after the timer is set, so that if a peer is already connected, announce() resets that
    // timer and the run ends before anything is sent.
    announce();
    return {};
}

void CRDeviceDiscovery::announce() {
    if (m_peerConnected && m_peerConnected()) {
        stopAnnouncing();
        return;
    }
    if (!m_sender) return;
    m_sender->sendTo(m_settings.broadcastAddress, m_settings.udpPort, m_datagram,
                     [](const std::optional<base::Error>& error) {
                         if (error) LOG_INFO("CRBroadcastManager Sending Message error");
                     });
}

void CRDeviceDiscovery::stopAnnouncing() {
    m_timer.reset();
    m_peerConnected = nullptr;
}

base::Result<void> CRDeviceDiscovery::startListening(HeardHandler heard) {
    auto listener = net::UdpBroadcaster::make(m_service, m_loop, m_settings.bindAddress, m_settings.udpPort);
    if (!listener) {
        LOG_ERROR("CRBroadcastManager Init error");
        return listener.error();
    }
    // The old listener goes only once the new one exists, so a failed start leaves the earlier
    // listener and handler in place.
    if (m_listener) m_listener->close();
    m_listener = std::move(*listener);
    m_heard = std::move(heard);
    // The broadcaster belongs to this object and is closed with it, which
    // drops the handler before `this` goes.
    m_listener->startReceiving(
        [this](base::ByteView datagram, const std::string& sender) { this->heard(datagram, sender); });
    return {};
}

void CRDeviceDiscovery::heard(base::ByteView datagram, const std::string& sender) {
    if (!m_heard) return;
    const auto own = m_ownAddresses ? m_ownAddresses() : std::vector<std::string>{};
    if (std::find(own.begin(), own.end(), sender) != own.end() || m_ignoring) return;
    auto name = deviceNameOfDatagram(datagram);
    if (!name) return;
    // Called through a copy, since the handler may call close(), which clears m_heard while the
    // call is still running.
    auto handler = m_heard;
    handler(sender, *name);
}

void CRDeviceDiscovery::close() {
    stopAnnouncing();
    if (m_sender) m_sender->close();
    if (m_listener) m_listener->close();
    m_sender.reset();
    m_listener.reset();
    m_heard = nullptr;
}

std::uint16_t CRDeviceDiscovery::listeningPort() const { return m_listener ? m_listener->port() : 0; }

// JSON of an unexpected shape still yields a name: {"CustomProperties":{"DeviceName":7}} gives "7"
// and [] gives "null".
std::optional<std::string> CRDeviceDiscovery::deviceNameOfDatagram(base::ByteView datagram) {
    std::string text = base::stringFromData(datagram);
    // JSON allows no raw control characters, so a leftover 0x04 would fail the parse. Erasing it
    // cannot split a character, as multi-byte UTF-8 uses only bytes from 0x80 up.
    std::erase(text, '\x04');
    auto json = base::parseJSON(text, kMaxDatagramDepth);
    if (!json) return std::nullopt;
    if (!json->is_object()) return "null";
    const auto properties = json->find("CustomProperties");
    if (properties == json->end() || !properties->is_object()) return "null";
    const auto name = properties->find("DeviceName");
    if (name == properties->end()) return "null";
    if (name->is_string()) return name->get<std::string>();
    return name->dump();
}

} // namespace corvane

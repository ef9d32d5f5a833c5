#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Data.h"
#include "base/Date.h"
#include "base/Result.h"

namespace base {
class RunLoop;
class Timer;
} // namespace base
namespace net {
class SocketService;
class UdpBroadcaster;
} // namespace net

namespace corvane {

// Where discovery runs. Settings, so that tests (and two app instances on
// one machine) can move them.
struct CRDiscoverySettings {
    std::uint16_t udpPort = 15000;
    std::string broadcastAddress = "255.255.255.255";
    // The address the listening side binds.
    std::string bindAddress = "0.0.0.0";
    // The address announcements go out from; none: the system's choice. A
    // peer that hears them from its own address takes them for its own.
    std::optional<std::string> sendAddress;
};

// The UDP side of the device link: a device in TCP mode announces itself once
// a second with one datagram (the same bytes for a whole run), until a peer
// has connected; a device looking for peers listens and hears every datagram
// that is not its own. Loop thread only.
class CRDeviceDiscovery {
public:
    static constexpr base::Duration kAnnounceInterval{1.0};
    // Nesting of a datagram's JSON; a discovery message is two levels deep.
    static constexpr std::size_t kMaxDatagramDepth = 8;

    // The sender's IPv4 address and the DeviceName it announced.
    using HeardHandler = std::function<void(const std::string& address, const std::string& deviceName)>;
    // The device's own IPv4 addresses, whose datagrams are dropped.
    using OwnAddresses = std::function<std::vector<std::string>()>;

    CRDeviceDiscovery(std::shared_ptr<net::SocketService> service, base::RunLoop& loop, CRDiscoverySettings settings,
                      OwnAddresses ownAddresses);
    ~CRDeviceDiscovery();
    CRDeviceDiscovery(const CRDeviceDiscovery&) = delete;
    CRDeviceDiscovery& operator=(const CRDeviceDiscovery&) = delete;

    // Broadcasts `datagram` now and then every second; a tick that finds
    // `peerConnected()` true ends the run instead. A run already going is
    // stopped first. Fails when no socket can be opened.
    base::Result<void> startAnnouncing(base::Data datagram, std::function<bool()> peerConnected);
    void stopAnnouncing();
    bool isAnnouncing() const { return m_timer != nullptr; }

    // Binds the discovery port and hears datagrams until close().
    base::Result<void> startListening(HeardHandler heard);
    // Ignores what is heard while set (this device is connected as a client).
    void setIgnoring(bool ignoring) { m_ignoring = ignoring; }
    // Stops announcing and closes the socket; a later start opens a new one.
    void close();
    // The bound port while listening (tests bind port 0).
    std::uint16_t listeningPort() const;
    // The discovery port of the settings.
    std::uint16_t port() const { return m_settings.udpPort; }

    // The DeviceName of a discovery datagram: text as it stands, another
    // value as its JSON text, "null" when missing; none when the datagram is
    // not JSON (or not UTF-8, or nested too deep). U+0004 is dropped first.
    static std::optional<std::string> deviceNameOfDatagram(base::ByteView datagram);

private:
    void announce();
    void heard(base::ByteView datagram, const std::string& sender);

    std::shared_ptr<net::SocketService> m_service;
    base::RunLoop& m_loop;
    CRDiscoverySettings m_settings;
    OwnAddresses m_ownAddresses;
    std::shared_ptr<net::UdpBroadcaster> m_sender;
    std::shared_ptr<net::UdpBroadcaster> m_listener;
    std::unique_ptr<base::Timer> m_timer;
    base::Data m_datagram;
    std::function<bool()> m_peerConnected;
    HeardHandler m_heard;
    bool m_ignoring = false;
};

} // namespace corvane

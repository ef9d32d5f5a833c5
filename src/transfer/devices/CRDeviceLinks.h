#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/ObserverToken.h"
#include "base/Result.h"

namespace corvane {

// The transport that found a nearby device.
enum class InterDeviceType { multipeer = 0, udp = 1 };

// A device heard of nearby: for `multipeer` a found peer (`key` the key the
// transport keeps it under), for `udp` a device that announced itself
// (`key` and `address` its sender address).
struct CRNearbyDevice {
    InterDeviceType type = InterDeviceType::udp;
    std::string key;
    std::string address;
    std::string displayName;
};

// What happened on the device links, as the device screens hear it.
struct CRDeviceLinkEvent {
    enum class Kind {
        // A discovery datagram: `address` and `displayName` (type udp).
        announced,
        // A multipeer peer's state: `key`, `displayName`, `peerState`
        // (0 not connected, 1 connecting, 2 connected).
        peerStateChanged,
        // The TCP link was accepted: `displayName` the peer's name (may be
        // empty), `connectionID` one number per connection. (A multipeer
        // connection comes as `peerStateChanged` with state 2.)
        linkEstablished,
        // Connecting to the device under `key` failed: `reason` says why.
        connectFailed,
        // The accepted link ended.
        linkLost,
    };
    Kind kind = Kind::announced;
    InterDeviceType type = InterDeviceType::udp;
    std::string key;
    std::string address;
    std::string displayName;
    int peerState = 0;
    std::uint64_t connectionID = 0;
    std::string reason;
};

// What the device screens need of the device links: the device connection
// manager (the local network: UDP discovery and the TCP link) and the
// multipeer transport, behind one face. The start-up implements it over
// them. Main thread: every call, and every event, on the main queue.
class CRDeviceLinks {
public:
    virtual ~CRDeviceLinks() = default;

    // The settings `multiPeerModeEnabled` and `tcpModeEnabled`.
    virtual bool multiPeerModeEnabled() const = 0;
    virtual bool tcpModeEnabled() const = 0;

    // Multipeer: browsing for peers, the found ones forgotten at the start.
    virtual void startBrowsing() = 0;
    virtual void stopBrowsing() = 0;
    // The local network: this device stops announcing itself, closes its
    // links and listens for the announcements of others.
    virtual void startListening() = 0;
    // The local network: this device announces itself and accepts links again.
    virtual void resumeAnnouncing() = 0;

    // The peers the multipeer browser has found.
    virtual std::vector<CRNearbyDevice> foundPeers() const = 0;
    // Connects to a device of the list: invites a multipeer peer, or becomes
    // the TCP client of a device that announced itself. The outcome comes as
    // `linkEstablished` or `connectFailed` (or, for multipeer, the peer's state).
    virtual void connect(const CRNearbyDevice& device) = 0;

    // At least one multipeer peer is connected.
    virtual bool hasConnectedPeer() const = 0;
    // A TCP link exists and has been accepted.
    virtual bool isTCPConnected() const = 0;

    // Every event until the token goes.
    virtual base::ObserverToken observe(std::function<void(const CRDeviceLinkEvent&)> observer) = 0;

    // Sends a file to the connected device with `module` (multipeer when a
    // peer is connected, else the TCP link). `done` runs once, on the main
    // queue, with the outcome: an unreadable file or no connected device is
    // an error, never an empty file.
    virtual void sendFile(const std::filesystem::path& path, const std::string& fileName, const std::string& module,
                          std::function<void(base::Result<void>)> done) = 0;
};

} // namespace corvane

#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace docstore {

// The announcement a store's transport sends on the local network every
// second, so that devices of one operator find each other without a server:
// which application it is (a hash of the application id, never the key),
// which transport instance, the TCP port its links are accepted on and the
// device's name. Where to connect is the sender's address as the socket saw
// it plus the port, so a beacon cannot point a device anywhere but at its
// own sender; the link itself then needs the shared key.
struct Beacon {
    std::uint64_t applicationHash = 0;
    std::uint64_t instance = 0; // random per transport; never 0
    std::uint16_t port = 0;     // never 0
    std::string deviceName;     // UTF-8, at most kMaxDeviceNameBytes

    static constexpr std::size_t kMaxDeviceNameBytes = 63;
    static constexpr std::size_t kMaxBytes = 4 + 1 + 8 + 8 + 2 + 1 + kMaxDeviceNameBytes;

    // The device name is cut, on a character boundary, to what fits.
    std::string encode() const;
    // None unless the bytes are exactly one beacon of this version.
    static std::optional<Beacon> decode(std::string_view bytes);

    static std::uint64_t hashApplicationId(std::string_view applicationId);
};

// Where the beacons go: a multicast group (or, for tests, one address) and a
// port, and how often.
struct BeaconConfig {
    std::string address = "239.255.41.28";
    std::uint16_t port = 15029;
    // The port this transport hears beacons on; 0: the one above.
    std::uint16_t listenPort = 0;
    std::chrono::milliseconds interval{1000};
    std::string deviceName;
};

} // namespace docstore

#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace wifi {

// Tells the name (SSID) of the Wi-Fi network the device is on.
class WifiNetworkNameSource {
public:
    virtual ~WifiNetworkNameSource() = default;
    // The SSID of the current Wi-Fi network, "" when none is known. Blocks for
    // at most the source's time limit; safe from any thread.
    virtual std::string currentSSID() = 0;
};

// Asks NetworkManager on the system bus: the access point of the first active
// Wi-Fi connection. "" without a system bus, without NetworkManager, without
// an active Wi-Fi connection, or when NetworkManager does not answer within
// `timeout`.
std::unique_ptr<WifiNetworkNameSource> makeNetworkManagerWifiName(
    std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

} // namespace wifi

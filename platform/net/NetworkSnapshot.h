#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"
#include "net/NetworkPath.h"

namespace net {

// One network interface as the kernel reports it.
struct InterfaceState {
    std::string name;
    bool isUp = false;      // administratively up (IFF_UP)
    bool isRunning = false; // operational, with a carrier (IFF_RUNNING)
    bool isLoopback = false;
    // The driver's device type from sysfs ("wlan", "wwan", ...); empty when it gives none.
    std::string deviceType;
};

// One usable default route (IPv4 0.0.0.0/0 or IPv6 ::/0).
struct DefaultRoute {
    std::string interfaceName;
    std::uint32_t metric = 0;
    bool isIPv6 = false;
};

// One address of an interface, in numeric form ("192.168.1.20", "fe80::1").
struct InterfaceAddress {
    std::string interfaceName;
    std::string address;
    bool isIPv6 = false;
    // fe80::/10: valid on its link only.
    bool isLinkLocal = false;
};

// The kernel's view of interfaces and default routes at one moment; the
// network path is a pure function of it.
struct NetworkSnapshot {
    std::vector<InterfaceState> interfaces;
    std::vector<DefaultRoute> defaultRoutes;
    std::vector<InterfaceAddress> addresses = {};
};

// The device type decides when the driver gives one ("wlan", "wwan"); the
// name otherwise.
InterfaceType interfaceTypeFor(const InterfaceState& interface);
InterfaceType interfaceTypeForName(std::string_view name, bool isLoopback);

// The path a snapshot describes: the default route of lowest metric (IPv4
// before IPv6 on a tie, then the order given) whose interface is up, running
// and not loopback.
NetworkPath evaluatePath(const NetworkSnapshot& snapshot);

// The address by which the device is reached over `path`: the first IPv4
// address of the path's interface, else its first IPv6 address that is not
// link-local; "" when the path is not satisfied or the interface has none.
std::string addressOfPath(const NetworkSnapshot& snapshot, const NetworkPath& path);

// The default routes of the text of /proc/net/route and /proc/net/ipv6_route;
// routes that are down or reject traffic are left out, malformed lines skipped.
std::vector<DefaultRoute> parseIPv4Routes(std::string_view text);
std::vector<DefaultRoute> parseIPv6Routes(std::string_view text);

// Reads the current snapshot (getifaddrs and the two route files). A missing
// IPv6 route file (IPv6 disabled) is no error.
base::Result<NetworkSnapshot> readNetworkSnapshot();

} // namespace net

#pragma once

#include <string>

namespace net {

// The kind of link a path runs over, as far as Linux can tell from the
// interface name: "wl*" Wi-Fi, "en*"/"eth*" wired, "ww*"/"ppp*" cellular.
enum class InterfaceType { Other, Wifi, WiredEthernet, Cellular, Loopback };

// "wifi", "wiredEthernet", "cellular", "loopback" or "other".
const char* interfaceTypeText(InterfaceType type);

enum class PathStatus { Satisfied, Unsatisfied };

// Where traffic to the internet would go now: satisfied when a default route
// leads over an interface that is up, has a carrier and is not loopback.
struct NetworkPath {
    PathStatus status = PathStatus::Unsatisfied;
    // The interface of the preferred default route; empty when unsatisfied.
    std::string interfaceName;
    InterfaceType interfaceType = InterfaceType::Other;
    // Cellular links, whose data the user may pay for.
    bool isExpensive = false;

    bool isSatisfied() const { return status == PathStatus::Satisfied; }
    bool usesInterfaceType(InterfaceType type) const { return isSatisfied() && interfaceType == type; }
    bool isCellular() const { return usesInterfaceType(InterfaceType::Cellular); }

    bool operator==(const NetworkPath&) const = default;
};

} // namespace net

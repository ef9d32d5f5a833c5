/*
 * Reads the kernel's interfaces, addresses and default routes into a snapshot and derives from it
 * the path that internet traffic would take. readNetworkSnapshot does the system access through
 * getifaddrs, sysfs and the two route files under /proc/net, and hands the route text to the
 * parsers. evaluatePath then joins routes to interfaces by name and picks one, and addressOfPath
 * looks up an address for the interface chosen. The parsers and these two functions work on their
 * arguments alone, so they can be run on made-up text and snapshots.
 */
#include "net/NetworkSnapshot.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

namespace net {

namespace {

// Route flags of <linux/route.h>, repeated to keep that header out.
constexpr unsigned long kRouteUp = 0x0001;
constexpr unsigned long kRouteReject = 0x0200;

// Splits on runs of blanks and tabs, so column padding yields no empty fields. The views point
// into the caller's text and must not outlive it.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        // Trailing blanks leave i equal to start at the end of the line; without the test they
        // would add an empty last field.
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

template <class Fn>
void forEachLine(std::string_view text, Fn fn) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        fn(line);
        // When the last line has no newline, end is the text size, so start passes it and the loop
        // ends. "a\nb" gives two lines and "a\n" gives one.
        start = end + 1;
    }
}

// The number must fill the whole field: from_chars stops at the first character it cannot use, so
// the end pointer is checked too. In base 16 "Destination" reads "De" and stops at "s", which is
// how the IPv4 header line gets rejected.
bool parseNumber(std::string_view text, int base, unsigned long& out) {
    if (text.empty()) return false;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return ec == std::errc() && ptr == text.data() + text.size();
}

bool allZeroHex(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c == '0'; });
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// "DEVTYPE=wlan" of /sys/class/net/<name>/uevent; empty when absent.
// An IPv4 or IPv6 address of a getifaddrs entry; none for other families.
std::optional<InterfaceAddress> numericAddressOf(const ifaddrs& entry) {
    // getifaddrs may list an interface without an address, leaving this pointer null.
    if (!entry.ifa_addr) return std::nullopt;
    // INET6_ADDRSTRLEN covers the longest IPv6 text with its terminator, so the shorter IPv4 form
    // fits as well.
    char text[INET6_ADDRSTRLEN] = {};
    InterfaceAddress address;
    address.interfaceName = entry.ifa_name;
    if (entry.ifa_addr->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry.ifa_addr);
        if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return std::nullopt;
    } else if (entry.ifa_addr->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry.ifa_addr);
        if (!inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) return std::nullopt;
        address.isIPv6 = true;
        address.isLinkLocal = IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr);
    } else {
        return std::nullopt;
    }
    address.address = text;
    return address;
}

std::string deviceTypeOf(const std::string& name) {
    // The name becomes part of a file path, so anything that could lead to another directory is
    // turned away first.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return {};
    std::ifstream in("/sys/class/net/" + name + "/uevent");
    std::string line;
    while (std::getline(in, line)) {
        // "DEVTYPE=" is 8 characters long, so "DEVTYPE=wlan" gives "wlan". If the file cannot be
        // opened, the loop body never runs and the result is empty.
        if (line.rfind("DEVTYPE=", 0) == 0) return line.substr(8);
    }
    return {};
}

base::Result<std::string> readWholeFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return base::posixError(errno, path);
    std::ostringstream text;
    // An empty file sets the fail bit on the output stream, but str() still returns an empty
    // string, so it counts as success.
    text << in.rdbuf();
    return text.str();
}

} // namespace

const char* interfaceTypeText(InterfaceType type) {
    switch (type) {
    case InterfaceType::Wifi: return "wifi";
    case InterfaceType::WiredEthernet: return "wiredEthernet";
    case InterfaceType::Cellular: return "cellular";
    case InterfaceType::Loopback: return "loopback";
    case InterfaceType::Other: break;
    }
    return "other";
}

InterfaceType interfaceTypeForName(std::string_view name, bool isLoopback) {
    if (isLoopback) return InterfaceType::Loopback;
    // Kernel names (wlan0, eth0, wwan0, ppp0) and the predictable names of
    // udev (wlp2s0, enp0s3, wwp0s20u4).
    if (startsWith(name, "wl")) return InterfaceType::Wifi;
    if (startsWith(name, "en") || startsWith(name, "eth")) return InterfaceType::WiredEthernet;
    if (startsWith(name, "ww") || startsWith(name, "ppp")) return InterfaceType::Cellular;
    return InterfaceType::Other;
}

// Device types other than these two fall through to the name. An interface renamed "lan0" is still
// Wi-Fi if its driver reports "wlan".
InterfaceType interfaceTypeFor(const InterfaceState& interface) {
    if (interface.isLoopback) return InterfaceType::Loopback;
    if (interface.deviceType == "wlan") return InterfaceType::Wifi;
    if (interface.deviceType == "wwan") return InterfaceType::Cellular;
    return interfaceTypeForName(interface.name, false);
}

NetworkPath evaluatePath(const NetworkSnapshot& snapshot) {
    // The keys are views of names inside the snapshot, which outlives the map. emplace keeps the
    // first interface if a name occurs twice.
    std::map<std::string_view, const InterfaceState*> byName;
    for (const auto& interface : snapshot.interfaces) byName.emplace(interface.name, &interface);

    const DefaultRoute* best = nullptr;
    const InterfaceState* bestInterface = nullptr;
    for (const auto& route : snapshot.defaultRoutes) {
        auto found = byName.find(route.interfaceName);
        // A route whose interface is not in the snapshot cannot be checked for link state, so it
        // is passed over.
        if (found == byName.end()) continue;
        const InterfaceState& interface = *found->second;
        if (!interface.isUp || !interface.isRunning || interface.isLoopback) continue;
        // With usable routes wlan0 at 600 and eth0 at 100, eth0 wins; if eth0 loses its carrier,
        // it was skipped above and wlan0 wins. At equal metrics an IPv4 route displaces an IPv6
        // one, and otherwise the earlier route stays.
        const bool better = !best || route.metric < best->metric ||
                            (route.metric == best->metric && best->isIPv6 && !route.isIPv6);
        if (better) {
            best = &route;
            bestInterface = &interface;
        }
    }

    NetworkPath path;
    if (!best) return path;
    path.status = PathStatus::Satisfied;
    path.interfaceName = bestInterface->name;
    path.interfaceType = interfaceTypeFor(*bestInterface);
    path.isExpensive = path.interfaceType == InterfaceType::Cellular;
    return path;
}

std::string addressOfPath(const NetworkSnapshot& snapshot, const NetworkPath& path) {
    if (!path.isSatisfied()) return {};
    const InterfaceAddress* global6 = nullptr;
    for (const auto& address : snapshot.addresses) {
        if (address.interfaceName != path.interfaceName) continue;
        // IPv4 returns at once, even if an IPv6 candidate was already noted; that candidate counts
        // only after the whole list has been searched.
        if (!address.isIPv6) return address.address;
        if (!address.isLinkLocal && !global6) global6 = &address;
    }
    return global6 ? global6->address : std::string();
}

// Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT, in
// hexadecimal (destination and mask as little-endian words); a header line first.
std::vector<DefaultRoute> parseIPv4Routes(std::string_view text) {
    std::vector<DefaultRoute> routes;
    forEachLine(text, [&](std::string_view line) {
        auto f = fields(line);
        // The mask is field 7, so fewer than 8 fields cannot be read; the columns after it are not
        // needed.
        if (f.size() < 8) return;
        unsigned long destination = 0, flags = 0, metric = 0, mask = 0;
        if (!parseNumber(f[1], 16, destination) || !parseNumber(f[3], 16, flags) ||
            !parseNumber(f[6], 10, metric) || !parseNumber(f[7], 16, mask)) {
            return; // the header, or a line we cannot read
        }
        if (destination != 0 || mask != 0) return;
        if (!(flags & kRouteUp) || (flags & kRouteReject)) return;
        routes.push_back({std::string(f[0]), static_cast<std::uint32_t>(metric), false});
    });
    return routes;
}

// Destination, prefix length, source, source prefix length, next hop, metric,
// reference count, use, flags, device; all hexadecimal.
std::vector<DefaultRoute> parseIPv6Routes(std::string_view text) {
    std::vector<DefaultRoute> routes;
    forEachLine(text, [&](std::string_view line) {
        auto f = fields(line);
        // An IPv6 destination is 32 hexadecimal digits without colons. These 128 bits exceed an
        // unsigned long, so the digits are compared as text.
        if (f.size() < 10 || f[0].size() != 32) return;
        unsigned long prefixLength = 0, metric = 0, flags = 0;
        // The metric is hexadecimal here, unlike in the IPv4 file: "00000400" means 1024. Reading
        // it as decimal would spoil the comparison between the two families.
        if (!allZeroHex(f[0]) || !parseNumber(f[1], 16, prefixLength) || !parseNumber(f[5], 16, metric) ||
            !parseNumber(f[8], 16, flags)) {
            return;
        }
        if (prefixLength != 0) return;
        if (!(flags & kRouteUp) || (flags & kRouteReject)) return;
        routes.push_back({std::string(f[9]), static_cast<std::uint32_t>(metric), true});
    });
    return routes;
}

base::Result<NetworkSnapshot> readNetworkSnapshot() {
    NetworkSnapshot snapshot;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return base::posixError(errno, "getifaddrs");
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name) continue;
        // This comes before the duplicate check below, so the second and later addresses of an
        // interface are still recorded.
        if (auto address = numericAddressOf(*entry)) snapshot.addresses.push_back(std::move(*address));
        // One entry per address: keep the first of each interface.
        std::string_view name = entry->ifa_name;
        // The view borrows from the getifaddrs list, while the state below copies the name, so
        // nothing in the snapshot refers to the list once it is freed.
        auto same = [&](const InterfaceState& known) { return known.name == name; };
        if (std::any_of(snapshot.interfaces.begin(), snapshot.interfaces.end(), same)) continue;
        InterfaceState state;
        state.name = entry->ifa_name;
        state.isUp = (entry->ifa_flags & IFF_UP) != 0;
        state.isRunning = (entry->ifa_flags & IFF_RUNNING) != 0;
        state.isLoopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        state.deviceType = deviceTypeOf(state.name);
        snapshot.interfaces.push_back(std::move(state));
    }
    freeifaddrs(list);

    auto ipv4 = readWholeFile("/proc/net/route");
    if (!ipv4) return ipv4.error();
    snapshot.defaultRoutes = parseIPv4Routes(*ipv4);
    if (auto ipv6 = readWholeFile("/proc/net/ipv6_route")) {
        auto routes = parseIPv6Routes(*ipv6);
        // IPv6 routes go after the IPv4 ones, keeping the kernel's order within each family, which
        // settles ties in evaluatePath.
        snapshot.defaultRoutes.insert(snapshot.defaultRoutes.end(), std::make_move_iterator(routes.begin()),
                                      std::make_move_iterator(routes.end()));
    }
    return snapshot;
}

} // namespace net

/*
 * The tests check how the state of the machine's network is turned into one answer: which
 * interface carries traffic, of what type, and at what cost. Route text is parsed into default
 * routes, these are combined with interface states in a snapshot, and evaluatePath() picks the
 * winner, from which addressOfPath() finds the local address. Nearly all cases build their
 * snapshot or route text by hand and so do not depend on the host. The last test reads the real
 * system and therefore checks just what a Linux host is sure to have.
 */
#include <gtest/gtest.h>

#include "net/NetworkSnapshot.h"

using namespace net;

namespace {

TEST(InterfaceType, FollowsKernelAndUdevNames) {
    struct Case {
        const char* name;
        bool loopback;
        InterfaceType type;
        const char* text;
    };
    // The kernel's classic names and udev's longer ones must give the same type, as with wlan0 and
    // wlp2s0. Names that fit no known pattern, the empty one included, fall to Other instead of
    // being guessed.
    const Case cases[] = {
        {"wlan0", false, InterfaceType::Wifi, "wifi"},
        {"wlp2s0", false, InterfaceType::Wifi, "wifi"},
        {"eth0", false, InterfaceType::WiredEthernet, "wiredEthernet"},
        {"enp0s31f6", false, InterfaceType::WiredEthernet, "wiredEthernet"},
        {"wwan0", false, InterfaceType::Cellular, "cellular"},
        {"wwp0s20u4i6", false, InterfaceType::Cellular, "cellular"},
        {"ppp0", false, InterfaceType::Cellular, "cellular"},
        {"lo", true, InterfaceType::Loopback, "loopback"},
        {"tun0", false, InterfaceType::Other, "other"},
        {"docker0", false, InterfaceType::Other, "other"},
        {"", false, InterfaceType::Other, "other"},
    };
    for (const auto& c : cases) {
        // The checks below don't stop the loop, so the trace is what ties a failure to its row.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(interfaceTypeForName(c.name, c.loopback), c.type);
        EXPECT_STREQ(interfaceTypeText(interfaceTypeForName(c.name, c.loopback)), c.text);
    }
}

TEST(InterfaceType, DriverDeviceTypeWinsOverTheName) {
    struct Case {
        InterfaceState interface;
        InterfaceType type;
    };
    // The initializers give name, up, carrier, loopback and device type, in that order. The
    // loopback flag outranks the device type, which outranks the name: "lo" stays Loopback despite
    // "wlan", and "eth1" becomes Cellular through "wwan". With an empty device type the name
    // decides, as for wlan0.
    const Case cases[] = {
        {{"mywifi", true, true, false, "wlan"}, InterfaceType::Wifi},
        {{"modem", true, true, false, "wwan"}, InterfaceType::Cellular},
        {{"eth1", true, true, false, "wwan"}, InterfaceType::Cellular}, // a USB modem seen as Ethernet
        {{"wlan0", true, true, false, ""}, InterfaceType::Wifi},
        {{"br0", true, true, false, "bridge"}, InterfaceType::Other},
        {{"lo", true, true, true, "wlan"}, InterfaceType::Loopback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interface.name);
        EXPECT_EQ(interfaceTypeFor(c.interface), c.type);
    }
    // The same rule has to hold through evaluatePath(): the name "modem" says nothing, so cellular
    // and expensive can come from the "wwan" device type alone.
    NetworkSnapshot renamedModem{{{"modem", true, true, false, "wwan"}}, {{"modem", 0, false}}};
    EXPECT_TRUE(evaluatePath(renamedModem).isCellular());
    EXPECT_TRUE(evaluatePath(renamedModem).isExpensive);
}

TEST(EvaluatePath, PicksTheBestUsableDefaultRoute) {
    // The two flags after the name differ in meaning: ethDown is switched off, while ethNoCarrier
    // is switched on but has no link. Either one makes the interface unusable for a route.
    const InterfaceState lo{"lo", true, true, true, ""};
    const InterfaceState eth{"eth0", true, true, false, ""};
    const InterfaceState ethDown{"eth0", false, false, false, ""};
    const InterfaceState ethNoCarrier{"eth0", true, false, false, ""};
    const InterfaceState wifi{"wlan0", true, true, false, ""};
    const InterfaceState wifiNoCarrier{"wlan0", true, false, false, ""};
    const InterfaceState wwan{"wwan0", true, true, false, ""};
    struct Case {
        const char* what;
        NetworkSnapshot snapshot;
        PathStatus status;
        const char* interface;
        InterfaceType type;
        bool expensive;
    };
    // Routes are written as interface, metric and IPv6 flag. A route counts if its interface is
    // listed, up, has carrier and is not loopback; among those the lowest metric wins, then IPv4,
    // then list order. With wlan0 at 600 and eth0 at 100, eth0 is chosen though it is listed
    // second. If wlan0 at 600 has no carrier, it is passed over and wwan0 at 700 is taken.
    const Case cases[] = {
        {"no interfaces at all", {}, PathStatus::Unsatisfied, "", InterfaceType::Other, false},
        {"interfaces but no default route", {{lo, eth}, {}}, PathStatus::Unsatisfied, "", InterfaceType::Other, false},
        {"wired default route", {{lo, eth}, {{"eth0", 0, false}}}, PathStatus::Satisfied, "eth0",
         InterfaceType::WiredEthernet, false},
        {"IPv6-only default route", {{lo, wifi}, {{"wlan0", 1024, true}}}, PathStatus::Satisfied, "wlan0",
         InterfaceType::Wifi, false},
        {"interface administratively down", {{lo, ethDown}, {{"eth0", 0, false}}}, PathStatus::Unsatisfied, "",
         InterfaceType::Other, false},
        {"cable pulled: up without carrier", {{lo, ethNoCarrier}, {{"eth0", 0, false}}}, PathStatus::Unsatisfied,
         "", InterfaceType::Other, false},
        {"route over an interface that is gone", {{lo}, {{"eth0", 0, false}}}, PathStatus::Unsatisfied, "",
         InterfaceType::Other, false},
        {"default route over loopback only", {{lo}, {{"lo", 0, false}}}, PathStatus::Unsatisfied, "",
         InterfaceType::Other, false},
        {"lower metric wins", {{lo, wifi, eth}, {{"wlan0", 600, false}, {"eth0", 100, false}}},
         PathStatus::Satisfied, "eth0", InterfaceType::WiredEthernet, false},
        {"Wi-Fi preferred over cellular by metric", {{wwan, wifi}, {{"wwan0", 700, false}, {"wlan0", 600, false}}},
         PathStatus::Satisfied, "wlan0", InterfaceType::Wifi, false},
        {"cellular only is expensive", {{lo, wwan}, {{"wwan0", 700, false}}}, PathStatus::Satisfied, "wwan0",
         InterfaceType::Cellular, true},
        {"Wi-Fi lost its carrier: cellular takes over",
         {{wifiNoCarrier, wwan}, {{"wlan0", 600, false}, {"wwan0", 700, false}}}, PathStatus::Satisfied, "wwan0",
         InterfaceType::Cellular, true},
        {"equal metric: IPv4 before IPv6", {{wifi, eth}, {{"wlan0", 100, true}, {"eth0", 100, false}}},
         PathStatus::Satisfied, "eth0", InterfaceType::WiredEthernet, false},
        {"equal metric and family: first listed", {{wifi, eth}, {{"wlan0", 100, false}, {"eth0", 100, false}}},
         PathStatus::Satisfied, "wlan0", InterfaceType::Wifi, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const NetworkPath path = evaluatePath(c.snapshot);
        EXPECT_EQ(path.status, c.status);
        // An unsatisfied path must not leak the interface it rejected: its name is empty and its
        // type is Other.
        EXPECT_EQ(path.interfaceName, c.interface);
        EXPECT_EQ(path.interfaceType, c.type);
        EXPECT_EQ(path.isExpensive, c.expensive);
        EXPECT_EQ(path.isCellular(), c.type == InterfaceType::Cellular && c.status == PathStatus::Satisfied);
    }
}

TEST(RouteFiles, IPv4KeepsOnlyUsableDefaultRoutes) {
    // A row is kept when destination and mask are both zero, the lowest flag bit (up) is set and
    // the reject bit is not. That leaves eth0 and wwan0, the latter in spite of its carriage
    // return. The column header, the short line and the destination that is not hexadecimal are
    // skipped without ending the parse, since wwan0 comes after the header and before the others.
    const char* text =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"  // subnet route
        "wlan0\t00000000\t0101A8C0\t0002\t0\t0\t600\t00000000\t0\t0\t0\n" // not up
        "lo\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n"      // reject
        "wwan0\t00000000\t00000000\t0001\t0\t0\t700\t00000000\t0\t0\t0\r\n"
        "broken line\n"
        "eth1\tzzzzzzzz\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
        "eth2\t00000000\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n"; // 0.0.0.0/8 is no default
    const auto routes = parseIPv4Routes(text);
    // The count is asserted, not just expected, because the lines below index into the vector.
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[0].interfaceName, "eth0");
    // The metric column of this table is decimal, unlike the hexadecimal address and flag columns
    // around it.
    EXPECT_EQ(routes[0].metric, 100u);
    EXPECT_FALSE(routes[0].isIPv6);
    EXPECT_EQ(routes[1].interfaceName, "wwan0");
    EXPECT_EQ(routes[1].metric, 700u);
    EXPECT_TRUE(parseIPv4Routes("").empty());
}

TEST(RouteFiles, IPv6KeepsOnlyUsableDefaultRoutes) {
    // This table has no header line, and the interface name comes last. A default route has an
    // all-zero destination and prefix length 00, so the first row (hexadecimal 40, or /64) and the
    // one ending in 1 with length 80 (/128) are out. Of the zero-length rows, lo carries the
    // reject flag and wlan0 lacks the up flag, which leaves the second row for eth0.
    const char* text =
        "fd000000000000000000000000000000 40 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n"
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
        "fd000000000000000000000000000001 00000400 00000002 00000000 00000003     eth0\n"
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n"
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 00000400 00000001 00000000 00000000    wlan0\n" // not up
        "00000000000000000000000000000001 80 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 00000000 00000002 00000000 80200001       lo\n"
        "0000 00 garbage\n";
    const auto routes = parseIPv6Routes(text);
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].interfaceName, "eth0");
    // Here the metric is hexadecimal: 00000400 is 1024, and reading it as decimal would give 400
    // and upset the comparison with IPv4 metrics.
    EXPECT_EQ(routes[0].metric, 0x400u);
    EXPECT_TRUE(routes[0].isIPv6);
}

TEST(AddressOfPath, IsTheAddressOfTheInterfaceCarryingThePath) {
    NetworkSnapshot snapshot;
    snapshot.interfaces = {{"lo", true, true, true, ""}, {"eth0", true, true, false, ""}, {"wlan0", true, true, false, ""}};
    snapshot.defaultRoutes = {{"wlan0", 600, false}, {"eth0", 100, false}};
    // The two flags mark IPv6 and link-local. The IPv4 address of eth0 is placed last on purpose,
    // so that simply taking the first match would return fe80::1 and fail. It also lets the steps
    // below peel off the preferred address with pop_back().
    snapshot.addresses = {{"lo", "127.0.0.1", false, false},
                          {"wlan0", "10.0.0.7", false, false},
                          {"eth0", "fe80::1", true, true},
                          {"eth0", "2001:db8::5", true, false},
                          {"eth0", "192.168.1.20", false, false}};
    // The path is worked out once and reused: eth0 wins with metric 100 against 600, and later
    // changes touch the addresses but not the routes.
    const NetworkPath path = evaluatePath(snapshot);
    ASSERT_EQ(path.interfaceName, "eth0");
    EXPECT_EQ(addressOfPath(snapshot, path), "192.168.1.20") << "IPv4 first, whatever the order";

    // IPv6 only: the global address, never the link-local one.
    snapshot.addresses.pop_back();
    EXPECT_EQ(addressOfPath(snapshot, path), "2001:db8::5");
    snapshot.addresses.pop_back();
    EXPECT_EQ(addressOfPath(snapshot, path), "");
    // No connection, no address: not the one of another interface.
    EXPECT_EQ(addressOfPath(snapshot, NetworkPath{}), "");
}

TEST(RouteFiles, ReadsTheKernelsSnapshot) {
    // This reads the live system, so the checks must hold on a host with no network too: loopback
    // has to be there, whereas the loop over default routes may run zero times.
    auto snapshot = readNetworkSnapshot();
    ASSERT_TRUE(snapshot.ok()) << snapshot.error().debugDescription();
    bool hasLoopback = false;
    for (const auto& interface : snapshot->interfaces) hasLoopback = hasLoopback || interface.isLoopback;
    EXPECT_TRUE(hasLoopback);
    for (const auto& route : snapshot->defaultRoutes) EXPECT_FALSE(route.interfaceName.empty());
    bool hasLoopbackAddress = false;
    for (const auto& address : snapshot->addresses)
        hasLoopbackAddress = hasLoopbackAddress || address.address == "127.0.0.1" || address.address == "::1";
    EXPECT_TRUE(hasLoopbackAddress);
}

} // namespace

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

// Where the password comes from when no file is named: the environment
// (readable by its own user only, unlike a command line).
inline constexpr const char* kPasswordVariable = "CORVANE_PASSWORD";

// What the command line asks of a run of the app.
struct AppArguments {
    std::optional<std::string> container;
    std::optional<std::string> managedConfig;
    std::optional<std::string> resources;
    std::optional<std::string> server;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> tenant;
    std::vector<std::string> files;
    // Serve the screens to a browser after the start-up (until interrupted).
    bool frontEnd = false;
    bool frontEndExitAfterStart = false;
    // Run one synchronisation after the sign-in and print its outcome.
    bool synchronize = false;
    std::optional<std::string> frontEndPort;
    // The front end's caps: connections on both ports together, and pages
    // attached at once; none: the front end's own.
    std::optional<std::size_t> frontEndMaxConnections;
    std::optional<std::size_t> frontEndMaxPages;
    // The system version the app claims ("17.0" shows the classic tab bar).
    std::optional<std::string> systemVersion;
    // The device links' ports (TCP link, UDP discovery, nearby-peer beacons),
    // so that instances on one machine (tests) keep apart; none: the usual ones.
    struct LinkPorts {
        std::uint16_t tcp = 0;
        std::uint16_t udp = 0;
        std::uint16_t nearby = 0;
        // Both or neither: the IPv4 address this device's link listens on and
        // announces itself from, and the one its announcements go to, in place
        // of the broadcast (two instances on one host: 127.0.0.1 and 127.0.0.2).
        std::string address;
        std::string peerAddress;
    };
    std::optional<LinkPorts> linkPorts;
    // The peer store's links: the TCP port it accepts them on (none: any
    // free one) and devices it dials by address, in place of finding them
    // by their beacons (instances on one host, tests).
    std::optional<std::uint16_t> peerStorePort;
    std::vector<std::pair<std::string, std::uint16_t>> peerStorePeers;
    // Where the reader's recorded audio goes: "device" (the default), "null"
    // (nowhere, at the real pace) or the path of a WAV file to write.
    std::optional<std::string> audioOutput;
    // The periodic status check's interval, in place of the settings'
    // minutes: for the end-to-end tests, which wait for the next check. Only
    // a build with the checks on (the tests' build) takes it.
    std::optional<std::chrono::seconds> statusCheckInterval;
    // The log files' level in place of "info": "debug" also keeps what the
    // peer store does link by link, for an end-to-end run that failed to
    // tell its story. Only a build with the checks on takes it.
    bool debugLog = false;
    // An address of the app's own scheme, given as the one plain argument
    // (the desktop's handler for the scheme starts the app so): this launch
    // hands it to the instance running on the container and exits.
    std::optional<std::string> handOverURL;
};

// None when an argument is unknown, lacks its value, or a port or a cap is out of range.
std::optional<AppArguments> parseAppArguments(int argc, char** argv);
void printAppUsage();

} // namespace corvane

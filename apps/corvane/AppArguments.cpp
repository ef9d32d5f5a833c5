/*
 * Reads the command line into an AppArguments value, or into none at the first thing it cannot
 * take. One pass goes over the words: an option with plain text picks a slot that the foot of the
 * loop fills, while the other options parse and store their own value and go on to the next word.
 * After the pass the password is settled from its possible sources, and the audio output and
 * front-end port are checked. The parser prints nothing, so showing printAppUsage is up to the
 * caller.
 */
#include "AppArguments.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>

#include <arpa/inet.h>

#include "base/AsciiCase.h"
#include "base/SecretInput.h"

namespace corvane {

namespace {

// A port from 1 to 65535, the whole text.
std::optional<std::uint16_t> portOf(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    long port = std::strtol(text.c_str(), &end, 10);
    // A character left at end means the number did not fill the text: "80x" stops at the x and is
    // refused. A number too large for long comes back as the largest long, which the upper bound
    // refuses.
    if (*end || port < 1 || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

} // namespace

void printAppUsage() {
    std::fprintf(stderr,
                 "usage: corvane [--container DIR] [--managed-config PLIST] [--resources DIR]\n"
                 "               [--server URL [--user NAME [--password-file FILE] [--tenant T] [--fetch PATH]... [--synchronize]]]\n"
                 "               [--frontend [--frontend-port PORT] [--frontend-exit-after-start]\n"
                 "                [--frontend-max-connections N] [--frontend-max-pages N]] [--system-version V]\n"
                 "               [--link-ports TCP,UDP,NEARBY[,ADDRESS,PEER]]\n"
                 "               [--peer-store-port PORT] [--peer-store-peers ADDRESS:PORT[,ADDRESS:PORT]...]\n"
                 "               [--audio-output device|null|FILE.wav]\n"
                 "       corvane [--container DIR] corvane:ADDRESS  (hands the address to the running app)\n"
                 "The password is the first line of FILE (\"-\": standard input), else the environment's %s.\n"
                 "(--password PASSWORD still works, but any local user can read a command line.)\n",
                 kPasswordVariable);
}

std::optional<AppArguments> parseAppArguments(int argc, char** argv) {
    AppArguments options;
    std::optional<std::string> passwordFile;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Moves i on to the word it takes, so the loop does not read that word as an option. Call
        // it once for each option, as a second call would take the next word too.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        // Stays null only in branches that continue or return, so the assignment at the foot of
        // the loop has a target. A new branch must do one or the other.
        std::optional<std::string>* slot = nullptr;
        if (arg == "--container") slot = &options.container;
        else if (arg == "--managed-config") slot = &options.managedConfig;
        else if (arg == "--resources") slot = &options.resources;
        else if (arg == "--server") slot = &options.server;
        else if (arg == "--user") slot = &options.user;
        else if (arg == "--password") slot = &options.password;
        else if (arg == "--password-file") slot = &passwordFile;
        else if (arg == "--tenant") slot = &options.tenant;
        else if (arg == "--frontend-port") slot = &options.frontEndPort;
        else if (arg == "--system-version") slot = &options.systemVersion;
        else if (arg == "--audio-output") slot = &options.audioOutput;
        else if (arg == "--frontend") {
            options.frontEnd = true;
            continue;
        } else if (arg == "--synchronize") {
            options.synchronize = true;
            continue;
        } else if (arg == "--frontend-exit-after-start") {
            options.frontEndExitAfterStart = true;
            continue;
        } else if (arg == "--frontend-max-connections" || arg == "--frontend-max-pages") {
            // A count from 1 to 65535.
            auto text = value();
            if (!text || text->empty()) return std::nullopt;
            char* end = nullptr;
            long count = std::strtol(text->c_str(), &end, 10);
            if (*end || count < 1 || count > 65535) return std::nullopt;
            (arg == "--frontend-max-pages" ? options.frontEndMaxPages : options.frontEndMaxConnections) =
                static_cast<std::size_t>(count);
            continue;
        } else if (arg == "--link-ports") {
            // Three ports from 1 to 65535, comma-separated; then, optionally,
            // this device's IPv4 address and its peer's.
            auto text = value();
            if (!text) return std::nullopt;
            std::uint16_t ports[3] = {};
            const char* at = text->c_str();
            for (int n = 0; n < 3; ++n) {
                char* end = nullptr;
                long port = std::strtol(at, &end, 10);
                // The first two ports must be followed by a comma; the third may also end the
                // text. With end still at the start, no digits were read.
                if (end == at || port < 1 || port > 65535 || (*end != ',' && (n < 2 || *end != '\0')))
                    return std::nullopt;
                ports[n] = static_cast<std::uint16_t>(port);
                at = *end ? end + 1 : end;
            }
            AppArguments::LinkPorts linkPorts{ports[0], ports[1], ports[2], {}, {}};
            // After three ports, at is on the terminator unless more text follows.
            // "7001,7002,7003" ends here without addresses; "7001,7002,7003," has a comma just
            // before at, so it goes in and fails for want of the address pair.
            if (*at || at[-1] == ',') {
                const std::string rest = at;
                const auto comma = rest.find(',');
                if (comma == std::string::npos) return std::nullopt;
                linkPorts.address = rest.substr(0, comma);
                linkPorts.peerAddress = rest.substr(comma + 1);
                // Only receives inet_pton's result; the addresses are kept as text.
                in_addr parsed{};
                for (const auto* address : {&linkPorts.address, &linkPorts.peerAddress})
                    if (inet_pton(AF_INET, address->c_str(), &parsed) != 1) return std::nullopt;
            }
            options.linkPorts = linkPorts;
            continue;
        } else if (arg == "--peer-store-port") {
            auto text = value();
            auto port = text ? portOf(*text) : std::nullopt;
            if (!port) return std::nullopt;
            options.peerStorePort = port;
            continue;
        } else if (arg == "--peer-store-peers") {
            // IPv4 address and port pairs, comma-separated.
            auto text = value();
            if (!text || text->empty()) return std::nullopt;
            std::size_t start = 0;
            // With a text of 23 characters and a comma at 11, start goes 0, 12, 24 and the loop
            // ends. The <= matters for a trailing comma: start then equals the size, and the empty
            // last entry is refused.
            while (start <= text->size()) {
                // The min turns "no comma found" into the end of the text, so the last entry needs
                // no case of its own.
                const std::size_t comma = std::min(text->find(',', start), text->size());
                const std::string peer = text->substr(start, comma - start);
                const auto colon = peer.rfind(':');
                in_addr parsed{};
                if (colon == std::string::npos || inet_pton(AF_INET, peer.substr(0, colon).c_str(), &parsed) != 1)
                    return std::nullopt;
                auto port = portOf(peer.substr(colon + 1));
                if (!port) return std::nullopt;
                // Entries add up when the option is repeated, whereas a repeated single-value
                // option replaces the earlier value.
                options.peerStorePeers.emplace_back(peer.substr(0, colon), *port);
                start = comma + 1;
            }
            continue;
#ifdef CORVANE_CHECKS
        } else if (arg == "--status-check-seconds") {
            // From 1 s to an hour.
            auto text = value();
            // A build without CORVANE_CHECKS leaves this branch out, and the option is then
            // refused like an unknown one.
            if (!text || text->empty()) return std::nullopt;
            char* end = nullptr;
            long seconds = std::strtol(text->c_str(), &end, 10);
            if (*end || seconds < 1 || seconds > 3600) return std::nullopt;
            options.statusCheckInterval = std::chrono::seconds(seconds);
            continue;
        } else if (arg == "--log-level") {
            auto text = value();
            if (!text || (*text != "debug" && *text != "info")) return std::nullopt;
            options.debugLog = *text == "debug";
            continue;
#endif
        } else if (arg == "--fetch") {
            auto path = value();
            if (!path) return std::nullopt;
            options.files.push_back(*path);
            continue;
        } else if (arg.size() > 8 && base::asciiLowercase(arg.substr(0, 8)) == "corvane:" && !options.handOverURL) {
            // The scheme matches in either case, and something must follow it. A second address
            // fails the condition and is refused as unknown.
            options.handOverURL = arg;
            continue;
        } else return std::nullopt;
        *slot = value();
        if (!*slot) return std::nullopt;
    }
    // The file wins over --password wherever the two stand on the line. If it cannot be read, the
    // parse fails and no other source is tried.
    if (passwordFile) {
        options.password = base::readSecretLine(*passwordFile);
        if (!options.password) return std::nullopt;
    }
    // Taken out of the environment whether used or not: not handed on to the
    // processes the app starts (its browser), nor left in its own
    // first environment block.
    auto fromEnvironment = base::takeSecretFromEnvironment(kPasswordVariable);
    // The environment's password counts only when a user is named and neither the option nor the
    // file gave one.
    if (!options.password && options.user) options.password = std::move(fromEnvironment);
    if (options.audioOutput && options.audioOutput->empty()) return std::nullopt;
    if (options.frontEndPort) {
        char* end = nullptr;
        long port = std::strtol(options.frontEndPort->c_str(), &end, 10);
        // Zero is allowed here, unlike for the other ports, so the empty text needs its own test:
        // strtol would read it as 0 with nothing left over.
        if (options.frontEndPort->empty() || *end || port < 0 || port > 65535) return std::nullopt;
    }
    return options;
}

} // namespace corvane

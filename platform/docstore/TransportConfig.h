#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Result.h"
#include "docstore/Discovery.h"
#include "docstore/Store.h"
#include "docstore/Transport.h"

namespace docstore {

// How a store reaches other devices, as the app sets it up: links over the
// local network, found by the beacon and/or named in advance (tests, a hub).
struct TransportConfig {
    bool lan = true;
    std::string listenAddress = "0.0.0.0";
    std::uint16_t port = 0; // 0: any free port, which the beacon announces
    // "host" (an IP address), port: dialled without discovery, retried while unreachable.
    std::vector<std::pair<std::string, std::uint16_t>> staticPeers;
    // None: no beacon is sent nor heard.
    std::optional<BeaconConfig> beacon = BeaconConfig{};
    // Asked for by the app, but there is no such transport on this platform.
    bool bluetooth = false;
    bool peerWifi = false;
};

// The transport for `config`, keyed by the identity's shared key; the
// beacon names the device `deviceName`. None (and no error) when the local
// network is off: the store then cannot start syncing.
base::Result<std::shared_ptr<Transport>> makeTransport(const Identity& identity, const TransportConfig& config,
                                                       const std::string& deviceName);

} // namespace docstore

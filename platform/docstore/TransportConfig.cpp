/*
 * Turns an app's network settings and a store's identity into a TCP transport, giving a null
 * pointer in place of an error when the local network is off.
 */
#include "docstore/TransportConfig.h"

#include "docstore/TcpTransport.h"

namespace docstore {

base::Result<std::shared_ptr<Transport>> makeTransport(const Identity& identity, const TransportConfig& config,
                                                       const std::string& deviceName) {
    if (!config.lan) return std::shared_ptr<Transport>();
    TcpTransport::Config tcp;
    tcp.applicationId = identity.applicationId;
    tcp.sharedKey = identity.sharedKey;
    tcp.listenAddress = config.listenAddress;
    tcp.port = config.port;
    tcp.staticPeers = config.staticPeers;
    tcp.beacon = config.beacon;
    // The name passed in replaces any the beacon settings carried; without a beacon it goes
    // unused.
    if (tcp.beacon) tcp.beacon->deviceName = deviceName;
    auto made = TcpTransport::make(std::move(tcp));
    if (!made) return made.error();
    return std::shared_ptr<Transport>(*made);
}

} // namespace docstore

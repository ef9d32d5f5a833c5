/*
 * Passes on the current Wi-Fi network name from an injected source, or "" without one.
 */
#include "transfer/lan/CRSSID.h"

#include "wifi/WifiNetworkName.h"

namespace corvane {

CRSSID::CRSSID(std::shared_ptr<wifi::WifiNetworkNameSource> source) : m_source(std::move(source)) {}

CRSSID::~CRSSID() = default;

std::string CRSSID::fetchSSIDInfo() const { return m_source ? m_source->currentSSID() : std::string(); }

} // namespace corvane

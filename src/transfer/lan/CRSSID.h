#pragma once

#include <memory>
#include <string>

namespace wifi {
class WifiNetworkNameSource;
}

namespace corvane {

// The name of the current Wi-Fi network for the screens and the app core.
// The source is handed down by the assembler (NetworkManager in the app, a
// fake in tests); without one no network is known.
class CRSSID {
public:
    explicit CRSSID(std::shared_ptr<wifi::WifiNetworkNameSource> source);
    ~CRSSID();

    // The network's name, "" when none is known.
    std::string fetchSSIDInfo() const;

private:
    std::shared_ptr<wifi::WifiNetworkNameSource> m_source;
};

} // namespace corvane

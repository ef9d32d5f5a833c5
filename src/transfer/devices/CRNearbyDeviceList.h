#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "transfer/devices/CRDeviceLinks.h"

namespace corvane {

// The model of the nearby device list: multipeer peers and devices that
// announce themselves on the local network merged into one list sorted by
// name, a UDP device dropped once it has not been heard for 5 seconds, and
// the one device being connected. Times are handed in, so tests need no clock.
class CRNearbyDeviceList {
public:
    static constexpr std::chrono::seconds kUDPDeviceLifetime{5};

    struct Row {
        CRNearbyDevice device;
        // This row is being connected; every other row is dimmed meanwhile.
        bool connecting = false;
        bool enabled = true;
    };

    // An announcement: a new address is added, a known one only counts as
    // heard again (its first name stays).
    void heard(const std::string& address, const std::string& displayName, base::MonoTime now);
    // Rebuilds the rows from the found multipeer peers and the UDP devices
    // heard within their lifetime (older ones are forgotten); a multipeer
    // entry under the same key wins. With a transport's setting off, its
    // devices are left out.
    void refresh(const std::vector<CRNearbyDevice>& foundPeers, bool multiPeer, bool udp, base::MonoTime now);
    const std::vector<Row>& rows() const { return m_rows; }

    // Chooses row `index` for connecting; none while another one connects
    // or for a row that is not there.
    std::optional<CRNearbyDevice> choose(std::size_t index);
    bool isConnecting() const { return m_connecting.has_value(); }
    // The multipeer peer of that name reported connected or not connected:
    // the choice ends. A failure names the device in `failure()`.
    void peerStateChanged(const std::string& displayName, int state);
    // Connecting to `key` failed.
    void connectFailed(const std::string& key, const std::string& reason);
    // The text of the last failure, empty when none.
    const std::string& failure() const { return m_failure; }

private:
    struct Heard {
        std::string displayName;
        base::MonoTime lastHeard;
    };
    void markRows();

    std::map<std::string, Heard> m_udpDevices;
    std::vector<Row> m_rows;
    std::optional<CRNearbyDevice> m_connecting;
    std::string m_failure;
};

} // namespace corvane

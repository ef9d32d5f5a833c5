/*
 * Keeps the devices heard on the local network with the time of their last announcement, and
 * merges them with the found peers into sorted rows on each refresh. Choosing a row locks the list
 * until a peer state or a failure ends the choice. The choice is held as a copy of the device, so
 * it outlasts a rebuild of the rows.
 */
#include "transfer/devices/CRNearbyDeviceList.h"

#include <algorithm>

#include "base/Format.h"
#include "base/Localization.h"
#include "base/Unicode.h"

namespace corvane {

void CRNearbyDeviceList::heard(const std::string& address, const std::string& displayName, base::MonoTime now) {
    if (address.empty()) return;
    auto found = m_udpDevices.find(address);
    if (found != m_udpDevices.end()) {
        found->second.lastHeard = now;
        return;
    }
    m_udpDevices.emplace(address, Heard{displayName, now});
}

void CRNearbyDeviceList::refresh(const std::vector<CRNearbyDevice>& foundPeers, bool multiPeer, bool udp,
                                 base::MonoTime now) {
    std::map<std::string, CRNearbyDevice> all;
    if (multiPeer)
        for (const auto& peer : foundPeers) {
            CRNearbyDevice device = peer;
            device.type = InterDeviceType::multipeer;
            // emplace does not replace an existing key, so adding the peers before the UDP devices
            // is what lets a peer win.
            all.emplace(device.key, std::move(device));
        }
    if (udp) {
        for (auto it = m_udpDevices.begin(); it != m_udpDevices.end();) {
            // The limit itself still counts: a device heard at 10 s is kept at 15 s and dropped
            // after that.
            if (it->second.lastHeard + kUDPDeviceLifetime < now) {
                it = m_udpDevices.erase(it);
                continue;
            }
            all.emplace(it->first, CRNearbyDevice{InterDeviceType::udp, it->first, it->first, it->second.displayName});
            ++it;
        }
    }
    m_rows.clear();
    for (auto& [key, device] : all) m_rows.push_back(Row{std::move(device)});
    // Rows start in key order and the sort is stable, so devices with equal names do not swap
    // places between refreshes.
    std::stable_sort(m_rows.begin(), m_rows.end(), [](const Row& a, const Row& b) {
        return base::compareStrings(a.device.displayName, b.device.displayName, true) < 0;
    });
    markRows();
}

void CRNearbyDeviceList::markRows() {
    for (auto& row : m_rows) {
        // Compared by key and type, not by index, because a refresh can move the row.
        row.connecting = m_connecting && row.device.key == m_connecting->key && row.device.type == m_connecting->type;
        row.enabled = !m_connecting;
    }
}

std::optional<CRNearbyDevice> CRNearbyDeviceList::choose(std::size_t index) {
    if (m_connecting || index >= m_rows.size()) return std::nullopt;
    m_connecting = m_rows[index].device;
    m_failure.clear();
    markRows();
    return m_connecting;
}

void CRNearbyDeviceList::peerStateChanged(const std::string& displayName, int state) {
    if (!m_connecting || m_connecting->type != InterDeviceType::multipeer || m_connecting->displayName != displayName)
        return;
    // State 1 is still under way and leaves the choice standing; 2 ends it without a failure text.
    if (state != 0 && state != 2) return;
    if (state == 0)
        m_failure = base::format(base::localized("Could not connect to %@."), m_connecting->displayName);
    m_connecting.reset();
    markRows();
}

void CRNearbyDeviceList::connectFailed(const std::string& key, const std::string& reason) {
    // A late failure of a device other than the chosen one is ignored.
    if (!m_connecting || m_connecting->key != key) return;
    m_failure = base::format(base::localized("Could not connect to %@."), m_connecting->displayName);
    if (!reason.empty()) m_failure += " " + reason;
    m_connecting.reset();
    markRows();
}

} // namespace corvane

/*
 * Reads battery state and level from small text files and turns changes between two readings into
 * notifications. read() is stateless: it scans the folder, merges all batteries and chargers into
 * one Reading, and leaves the defaults when it finds no battery. Enabling takes a first reading
 * silently and starts a repeating timer, whose refresh() compares each new reading with the stored
 * one. The timer doubles as the on/off flag.
 */
#include "app/core/CRPowerSupplyBatteryMonitor.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/core/CRAppCoreNotifications.h"
#include "base/NotificationCenter.h"
#include "base/Timer.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

// The first line of a small attribute file, without spaces around it.
std::optional<std::string> readValue(const fs::path& file) {
    // An attribute that cannot be opened gives no value, which callers keep apart from an empty
    // one.
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string value(CRPowerSupplyBatteryMonitor::kMaxValueBytes, '\0');
    in.read(value.data(), std::streamsize(value.size()));
    // A file shorter than the buffer puts the stream in a failed state, yet gcount() still tells
    // how many bytes arrived.
    value.resize(size_t(in.gcount()));
    if (auto nl = value.find('\n'); nl != std::string::npos) value.resize(nl);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    size_t start = 0;
    while (start < value.size() && std::isspace(static_cast<unsigned char>(value[start]))) ++start;
    return value.substr(start);
}

std::optional<long> readNumber(const fs::path& file) {
    auto text = readValue(file);
    if (!text || text->empty()) return std::nullopt;
    char* end = nullptr;
    long n = std::strtol(text->c_str(), &end, 10);
    // The whole text must be a number: "85" passes, "85%" does not.
    if (*end) return std::nullopt;
    return n;
}

} // namespace

CRPowerSupplyBatteryMonitor::CRPowerSupplyBatteryMonitor(base::NotificationCenter& center, std::string folder,
                                                         base::Duration interval)
    : m_center(center), m_folder(std::move(folder)), m_interval(interval) {}

CRPowerSupplyBatteryMonitor::~CRPowerSupplyBatteryMonitor() = default;

CRPowerSupplyBatteryMonitor::Reading CRPowerSupplyBatteryMonitor::read(const std::string& folder) {
    Reading reading;
    bool battery = false, charging = false, full = false, discharging = false, notCharging = false, online = false;
    double capacity = 0;
    int batteries = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    // The increment stands in the loop header so that every `continue` still advances. Skipped
    // entries count towards the limit too, and a missing folder sets `ec`, so the loop never runs.
    for (int seen = 0; !ec && it != end && seen < kMaxEntries; it.increment(ec), ++seen) {
        const fs::path entry = it->path();
        auto type = readValue(entry / "type");
        if (!type) continue;
        if (*type == "Battery") {
            // A battery the kernel says is absent (an empty bay) does not count.
            if (auto present = readNumber(entry / "present"); present && *present == 0) continue;
            battery = true;
            auto status = readValue(entry / "status").value_or("");
            charging |= status == "Charging";
            full |= status == "Full";
            discharging |= status == "Discharging";
            notCharging |= status == "Not charging";
            // A percentage outside 0 to 100 is left out of the average instead of distorting it.
            // Two batteries at 80 and 40 give (0.8 + 0.4) / 2 = 0.6.
            if (auto percent = readNumber(entry / "capacity"); percent && *percent >= 0 && *percent <= 100) {
                capacity += double(*percent) / 100;
                ++batteries;
            }
        } else if (*type == "Mains" || *type == "USB" || *type == "USB_C" || *type == "USB_PD") {
            if (auto on = readNumber(entry / "online"); on && *on == 1) online = true;
        }
    }
    if (!battery) return reading;
    // With several batteries the order decides: one that charges outweighs one that discharges,
    // and both outweigh full or held ones. When no status is recognised, the charger's "online"
    // alone decides.
    if (charging)
        reading.state = BatteryState::Charging;
    else if (discharging)
        reading.state = BatteryState::Unplugged;
    // On the charger but not charging: a full battery, or one held below full to spare it.
    else if (full || notCharging)
        reading.state = online || full ? BatteryState::Full : BatteryState::Unplugged;
    else
        reading.state = online ? BatteryState::Charging : BatteryState::Unplugged;
    // Without a usable capacity the level stays at -1 although the state is known.
    if (batteries > 0) reading.level = capacity / batteries;
    return reading;
}

void CRPowerSupplyBatteryMonitor::setBatteryMonitoringEnabled(bool enabled) {
    m_sequence.check();
    if (!enabled) {
        m_timer.reset();
        m_state = BatteryState::Unknown;
        m_level = -1;
        return;
    }
    // Enabling twice keeps the running timer and its rhythm.
    if (m_timer) return;
    // The first reading is stored directly, so switching monitoring on posts nothing.
    Reading now = read(m_folder);
    m_state = now.state;
    m_level = now.level;
    // The timer is owned here and ends with the monitor, so `this` outlives it.
    m_timer = base::Timer::schedule(m_interval, true, [this](base::Timer&) { refresh(); });
}

void CRPowerSupplyBatteryMonitor::refresh() {
    m_sequence.check();
    // Without a timer monitoring is off, and a reading would overwrite the Unknown and -1 set when
    // it was disabled.
    if (!m_timer) return;
    Reading now = read(m_folder);
    bool stateChanged = now.state != m_state;
    bool levelChanged = now.level != m_level;
    // Both values are stored before either post, so an observer that asks the monitor from its
    // callback sees the new state and level together.
    m_state = now.state;
    m_level = now.level;
    if (stateChanged) m_center.post(kBatteryStateDidChangeNotification, this);
    if (levelChanged) m_center.post(kBatteryLevelDidChangeNotification, this);
}

} // namespace corvane

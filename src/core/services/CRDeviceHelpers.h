#pragma once

#include <optional>
#include <string>

namespace corvane {

// The device's hardware network address and identifiers derived from it.
class CRDeviceHelpers {
public:
    // The hardware address as "AA:BB:CC:DD:EE:FF" (upper case): of the
    // interface "en0" where there is one, otherwise of the first network
    // interface (by name) that is not a loopback and has a non-zero address;
    // none when there is no such interface. `sysClassNet` is the folder that
    // lists the interfaces ("/sys/class/net" on Linux).
    static std::optional<std::string> macaddress(const std::string& sysClassNet = "/sys/class/net");
    static std::optional<std::string> MACAddress();
    // MD5 hex of the address text followed by the bundle identifier of the
    // app's resources at `bundleResourcesPath`.
    static std::string uniqueDeviceIdentifier(const std::string& bundleResourcesPath);
    // MD5 hex of the address text.
    static std::string uniqueGlobalDeviceIdentifier();
    // "CFBundleIdentifier" of the "Info.plist" in the app's resources at
    // `bundleResourcesPath`, else the app's default.
    static std::string bundleIdentifier(const std::string& bundleResourcesPath);
};

} // namespace corvane

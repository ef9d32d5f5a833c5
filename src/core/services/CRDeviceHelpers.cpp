/*
 * Derives device identifiers by hashing a network interface's hardware address, alone or followed
 * by the bundle identifier. The address is read from the interface's files, filtered by type, then
 * checked and upper-cased, so the hashes see one spelling. Nothing is cached: each call reads the
 * files again, and a missing address is hashed as empty text.
 */
#include "core/services/CRDeviceHelpers.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "base/AsciiCase.h"
#include "base/FileManager.h"
#include "base/PropertyList.h"
#include "core/services/CRContainerPaths.h"
#include "sec/Digest.h"

namespace corvane {
namespace fs = std::filesystem;

namespace {

// "aa:bb:cc:dd:ee:ff" -> upper case; none for anything else or all zeros.
std::optional<std::string> normalisedAddress(std::string text) {
    // The kernel ends these files with a newline, which would make a 17-character address 18 long
    // and fail the length check.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    if (text.size() != 17) {
        return std::nullopt;
    }
    bool nonZero = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char& c = text[i];
        // Each group is two digits and a separator, so indexes 2, 5, 8, 11 and 14 must hold
        // colons.
        if (i % 3 == 2) {
            if (c != ':') {
                return std::nullopt;
            }
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        c = base::asciiUppercase(c);
        nonZero = nonZero || c != '0';
    }
    return nonZero ? std::optional<std::string>(text) : std::nullopt;
}

std::optional<std::string> addressOf(const fs::path& iface) {
    auto text = base::FileManager::readText(iface / "address");
    if (!text) {
        return std::nullopt;
    }
    // Type 1 is Ethernet (Wi-Fi too); loopbacks are type 772.
    auto type = base::FileManager::readText(iface / "type");
    // Compared as a prefix because the text may carry a trailing newline; an interface without a
    // readable type file is still considered.
    if (type && type->rfind("772", 0) == 0) {
        return std::nullopt;
    }
    return normalisedAddress(*text);
}

} // namespace

std::optional<std::string> CRDeviceHelpers::macaddress(const std::string& sysClassNet) {
    const fs::path root(sysClassNet);
    if (auto en0 = addressOf(root / "en0")) {
        return en0;
    }
    std::vector<std::string> names;
    std::error_code ec;
    // The error code keeps a missing or unreadable folder from throwing; the loop just ends with
    // the names gathered so far.
    for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    // Directory order is unspecified, so sorting keeps the choice of interface, and the
    // identifiers hashed from it, repeatable.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        if (name == "lo") {
            continue;
        }
        if (auto address = addressOf(root / name)) {
            return address;
        }
    }
    return std::nullopt;
}

std::optional<std::string> CRDeviceHelpers::MACAddress() { return macaddress(); }

std::string CRDeviceHelpers::bundleIdentifier(const std::string& bundleResourcesPath) {
    if (auto info = CRContainerPaths({}, bundleResourcesPath).pathForResource("Info", "plist")) {
        if (auto dict = base::PropertyList::readDictionaryFile(*info)) {
            if (auto it = dict->find("CFBundleIdentifier"); it != dict->end() && it->second.asString()) {
                return *it->second.asString();
            }
        }
    }
    return "com.example.corvane";
}

std::string CRDeviceHelpers::uniqueDeviceIdentifier(const std::string& bundleResourcesPath) {
    // The digest depends on the address coming first and on its upper-case spelling; changing
    // either gives a device a different identifier.
    return sec::md5Hex(MACAddress().value_or("") + bundleIdentifier(bundleResourcesPath));
}

std::string CRDeviceHelpers::uniqueGlobalDeviceIdentifier() { return sec::md5Hex(MACAddress().value_or("")); }

} // namespace corvane

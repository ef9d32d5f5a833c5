/*
 * Turns a beacon into a datagram and back. Numbers go out most significant byte first, and the
 * offsets decode() reads at are the sums of the widths encode() writes, so the two must change
 * together.
 */
#include "docstore/Discovery.h"

#include <openssl/sha.h>

#include "base/TextEncoding.h"

namespace docstore {

namespace {

constexpr std::string_view kMagic = "DSBN";
constexpr std::uint8_t kVersion = 1;

// Port 15029 (0x3AB5) in two bytes goes out as 0x3A, 0xB5.
void putInteger(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(char((value >> (8 * i)) & 0xFF));
}

std::uint64_t getInteger(std::string_view in, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | std::uint8_t(in[at + std::size_t(i)]);
    return value;
}

// The longest prefix of `name` within `limit` bytes that ends on a character.
std::string_view fitted(std::string_view name, std::size_t limit) {
    if (name.size() <= limit) return name;
    // Bytes 0x80 to 0xBF continue a character: with a two-byte one at offsets 62 and 63 and a
    // limit of 63, name[63] is such a byte, so `end` steps back to 62 and the character is dropped
    // whole.
    std::size_t end = limit;
    while (end > 0 && (std::uint8_t(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

} // namespace

std::string Beacon::encode() const {
    std::string_view name = fitted(deviceName, kMaxDeviceNameBytes);
    std::string out(kMagic);
    out.push_back(char(kVersion));
    putInteger(out, applicationHash, 8);
    putInteger(out, instance, 8);
    putInteger(out, port, 2);
    out.push_back(char(name.size()));
    out.append(name);
    return out;
}

std::optional<Beacon> Beacon::decode(std::string_view bytes) {
    // 87 - 63 = 24 bytes stand before the name. Once this lower bound is tested, the fixed offsets
    // below, up to 23, are in range.
    constexpr std::size_t kHeader = kMaxBytes - kMaxDeviceNameBytes;
    if (bytes.size() < kHeader || bytes.size() > kMaxBytes) return std::nullopt;
    if (bytes.substr(0, kMagic.size()) != kMagic || std::uint8_t(bytes[4]) != kVersion) return std::nullopt;
    Beacon beacon;
    beacon.applicationHash = getInteger(bytes, 5, 8);
    beacon.instance = getInteger(bytes, 13, 8);
    beacon.port = std::uint16_t(getInteger(bytes, 21, 2));
    const std::size_t nameLength = std::uint8_t(bytes[23]);
    // A 30-byte datagram must state a name of 6 bytes; a cut or padded one is refused.
    if (nameLength != bytes.size() - kHeader || beacon.instance == 0 || beacon.port == 0) return std::nullopt;
    std::string_view name = bytes.substr(kHeader);
    if (!base::TextEncoding::isValidUtf8(name)) return std::nullopt;
    for (char c : name)
        if (std::uint8_t(c) < 0x20 || c == 0x7F) return std::nullopt;
    beacon.deviceName = std::string(name);
    return beacon;
}

// Keeps the first 8 of the digest's 32 bytes, put together by shifts so that the machine's byte
// order does not matter.
std::uint64_t Beacon::hashApplicationId(std::string_view applicationId) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(applicationId.data()), applicationId.size(), digest);
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | digest[i];
    return value;
}

} // namespace docstore

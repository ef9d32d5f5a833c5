#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"

namespace docstore {

// The device's own Ed25519 key pair. Its public key is the store's site id
// (the 64 hex digits of its 32 bytes), so a peer that proves it holds the
// private key has proved the site id it names, and nothing but the key can
// name a site.
//
// The private key never leaves this object: it signs, and a copy of the
// public key is all it shows. Signing only reads the key, so one object may
// sign on several threads at once.
class DeviceKey {
public:
    static constexpr std::size_t kPublicKeyBytes = 32;
    static constexpr std::size_t kSignatureBytes = 64;
    // The key file a store keeps in its folder.
    static constexpr const char* kFileName = "device.key";

    // The key of the file, or a new one written there first (readable by the
    // user only, written whole or not at all). A file that holds no Ed25519
    // private key is an error: replacing it would change the site id unasked.
    static base::Result<std::shared_ptr<const DeviceKey>> loadOrCreate(const std::filesystem::path& file);
    // A key held in memory only (tests).
    static base::Result<std::shared_ptr<const DeviceKey>> generate();
    ~DeviceKey();
    DeviceKey(const DeviceKey&) = delete;
    DeviceKey& operator=(const DeviceKey&) = delete;

    const std::vector<std::uint8_t>& publicKey() const { return m_public; }
    const std::string& siteId() const { return m_siteId; }
    // The 64-byte signature of `bytes`; empty if the crypto library failed.
    std::string sign(std::string_view bytes) const;

    struct Key;

private:
    explicit DeviceKey(std::unique_ptr<Key> key);
    std::unique_ptr<Key> m_key;
    std::vector<std::uint8_t> m_public;
    std::string m_siteId;
};

// The site id a public key stands for.
std::string siteIdOfKey(const std::vector<std::uint8_t>& publicKey);
// Whether `signature` is the Ed25519 signature of `bytes` by `publicKey`.
bool verifySignature(const std::vector<std::uint8_t>& publicKey, std::string_view bytes, std::string_view signature);

} // namespace docstore

#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "docstore/Presence.h"

namespace docstore {

class DeviceKey;

// What a caller of the store may do with keys: sign with this device's key
// and check a signature against a peer's key as presence reported it. A
// peer is present only once its hello proved the key on its link, so a
// signature that verifies here was made by that device. The private key is
// not reachable from here. Cheap to copy; safe on any thread.
class Signatures {
public:
    explicit Signatures(std::shared_ptr<const DeviceKey> key) : m_key(std::move(key)) {}
    // The signature of `bytes` by this device (64 bytes); empty on failure.
    std::string sign(std::string_view bytes) const;
    // Whether `signature` over `bytes` is `peer`'s.
    static bool verify(const PresencePeer& peer, std::string_view bytes, std::string_view signature);

private:
    std::shared_ptr<const DeviceKey> m_key;
};

} // namespace docstore

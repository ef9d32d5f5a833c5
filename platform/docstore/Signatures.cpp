#include "docstore/Signatures.h"

#include "docstore/DeviceKey.h"

namespace docstore {

std::string Signatures::sign(std::string_view bytes) const { return m_key ? m_key->sign(bytes) : std::string(); }

bool Signatures::verify(const PresencePeer& peer, std::string_view bytes, std::string_view signature) {
    // The key string names the key it stands for; a peer whose two disagree
    // was not reported by a store.
    if (peer.peerKeyString != siteIdOfKey(peer.peerKey)) return false;
    return verifySignature(peer.peerKey, bytes, signature);
}

} // namespace docstore

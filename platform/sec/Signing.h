#pragma once

#include <memory>
#include <string>

#include "base/Data.h"
#include "base/Result.h"

namespace sec {

// Signatures over data with an asymmetric key: RSA PKCS#1 v1.5 with SHA-512,
// the form signed briefings carry. Keys come from PKCS#12 identities (private)
// and X.509 certificates (public); their bytes never leave this layer except
// as DER of the public key.
class Signing {
public:
    static constexpr const char* kErrorDomain = "sec.signing";
    enum Code : long {
        kMissingKey = 1,        // no key, or a public key where a private one is needed
        kUnsupportedKey = 2,    // the key cannot make or check this kind of signature
        kCryptoFailure = 3,     // the crypto library refused the operation
        kBadSignature = 4,      // verification ran and the signature does not match
    };

    enum class Algorithm { RSASignatureMessagePKCS1v15SHA512 };
    enum class KeyType { RSA, EC, Other };

    // A public or private key. Cheap to copy; copies share the key.
    class Key {
    public:
        Key() = default;
        bool isNull() const { return !m_impl; }
        explicit operator bool() const { return !isNull(); }
        KeyType type() const;
        bool isPrivate() const;
        int sizeInBits() const;
        // The public half as DER (SubjectPublicKeyInfo); empty for a null key.
        base::Data publicKeyDER() const;
        // The public half alone (a private key yields its public key).
        Key publicKey() const;
        // Reads a SubjectPublicKeyInfo DER.
        static base::Result<Key> fromPublicKeyDER(base::ByteView der);
        // Reads a private key DER (PKCS#8 or the key type's own form).
        static base::Result<Key> fromPrivateKeyDER(base::ByteView der);

        struct Impl;
        explicit Key(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
        const std::shared_ptr<Impl>& impl() const { return m_impl; }

    private:
        std::shared_ptr<Impl> m_impl;
    };

    static bool isAlgorithmSupported(const Key& key, Algorithm algorithm, bool forSigning);
    static base::Result<base::Data> sign(const Key& privateKey, base::ByteView data,
                                         Algorithm algorithm = Algorithm::RSASignatureMessagePKCS1v15SHA512);
    // Success only when the signature matches; a mismatch is kBadSignature.
    static base::Result<void> verify(const Key& publicKey, base::ByteView data, base::ByteView signature,
                                     Algorithm algorithm = Algorithm::RSASignatureMessagePKCS1v15SHA512);
};

} // namespace sec

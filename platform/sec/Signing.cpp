/*
 * Makes and checks RSA signatures over SHA-512 through OpenSSL's EVP interface, and reads the keys
 * for it. Keys enter as DER, and wrap puts the parsed key in a shared Impl together with a flag
 * for its private half. sign and verify both ask isAlgorithmSupported first, then run init,
 * padding, update and final on a context of their own, so calls share only the key.
 */
#include "sec/Signing.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace sec {

// Sole owner of the OpenSSL key: Key copies share one Impl, and the last to go frees it.
struct Signing::Key::Impl {
    EVP_PKEY* pkey = nullptr;
    bool isPrivate = false;
    ~Impl() { EVP_PKEY_free(pkey); }
};

namespace {

base::Error signingError(long code, const std::string& text) {
    return base::Error(Signing::kErrorDomain, code, text);
}

// Takes over pkey, so the caller must not free it. The flag is recorded because the EVP_PKEY type
// is the same for public and private keys.
Signing::Key wrap(EVP_PKEY* pkey, bool isPrivate) {
    auto impl = std::make_shared<Signing::Key::Impl>();
    impl->pkey = pkey;
    impl->isPrivate = isPrivate;
    return Signing::Key(std::move(impl));
}

// Frees the digest context on every return path; ctx is null if allocation failed, which callers
// test before use.
struct MdCtx {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~MdCtx() { EVP_MD_CTX_free(ctx); }
};

} // namespace

Signing::KeyType Signing::Key::type() const {
    if (!m_impl) return KeyType::Other;
    switch (EVP_PKEY_get_base_id(m_impl->pkey)) {
    case EVP_PKEY_RSA:
    // PSS-only keys count as RSA here, yet isAlgorithmSupported turns them away by their base id.
    case EVP_PKEY_RSA_PSS:
        return KeyType::RSA;
    case EVP_PKEY_EC:
        return KeyType::EC;
    default:
        return KeyType::Other;
    }
}

bool Signing::Key::isPrivate() const { return m_impl && m_impl->isPrivate; }

int Signing::Key::sizeInBits() const { return m_impl ? EVP_PKEY_get_bits(m_impl->pkey) : 0; }

base::Data Signing::Key::publicKeyDER() const {
    if (!m_impl) return {};
    int len = i2d_PUBKEY(m_impl->pkey, nullptr);
    if (len <= 0) return {};
    base::Data out(static_cast<std::size_t>(len));
    unsigned char* p = out.data();
    // p moves as bytes are written, while out keeps its start; a length differing from the first
    // call yields an empty result.
    if (i2d_PUBKEY(m_impl->pkey, &p) != len) return {};
    return out;
}

Signing::Key Signing::Key::publicKey() const {
    if (!m_impl) return {};
    if (!m_impl->isPrivate) return *this;
    // The trip through DER builds a separate key without the private part, instead of sharing this
    // Impl. A failure on the way gives a null key.
    auto der = publicKeyDER();
    auto key = fromPublicKeyDER(der);
    return key ? *key : Key();
}

base::Result<Signing::Key> Signing::Key::fromPublicKeyDER(base::ByteView der) {
    const unsigned char* p = der.data();
    EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
    if (!pkey) return signingError(kMissingKey, "The data is no public key");
    return wrap(pkey, false);
}

base::Result<Signing::Key> Signing::Key::fromPrivateKeyDER(base::ByteView der) {
    const unsigned char* p = der.data();
    EVP_PKEY* pkey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
    if (!pkey) return signingError(kMissingKey, "The data is no private key");
    return wrap(pkey, true);
}

bool Signing::isAlgorithmSupported(const Key& key, Algorithm algorithm, bool forSigning) {
    if (key.isNull() || (forSigning && !key.isPrivate())) return false;
    switch (algorithm) {
    // 768 bits are 96 bytes: enough for the 64-byte hash, its 19-byte prefix and 11 bytes of
    // padding, 94 in all.
    case Algorithm::RSASignatureMessagePKCS1v15SHA512:
        // SHA-512 with PKCS#1 padding needs at least 83 bytes of modulus.
        return key.type() == KeyType::RSA && EVP_PKEY_get_base_id(key.impl()->pkey) == EVP_PKEY_RSA &&
               key.sizeInBits() >= 768;
    }
    return false;
}

base::Result<base::Data> Signing::sign(const Key& privateKey, base::ByteView data, Algorithm algorithm) {
    if (privateKey.isNull() || !privateKey.isPrivate()) return signingError(kMissingKey, "No private key to sign with");
    if (!isAlgorithmSupported(privateKey, algorithm, true)) {
        return signingError(kUnsupportedKey, "The key cannot make this kind of signature");
    }
    MdCtx md;
    // Set by the init call and owned by md.ctx, so it is never freed here. The padding can only be
    // chosen after init has filled it.
    EVP_PKEY_CTX* pctx = nullptr;
    if (!md.ctx || EVP_DigestSignInit(md.ctx, &pctx, EVP_sha512(), nullptr, privateKey.impl()->pkey) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) <= 0) {
        return signingError(kCryptoFailure, "The signature could not be prepared");
    }
    if (EVP_DigestSignUpdate(md.ctx, data.data(), data.size()) != 1) {
        return signingError(kCryptoFailure, "The data could not be signed");
    }
    // The first final call only asks for the largest possible size, 256 bytes for a 2048-bit key.
    // The second signs and sets len to the bytes written, to which the buffer is then cut.
    std::size_t len = 0;
    if (EVP_DigestSignFinal(md.ctx, nullptr, &len) != 1) return signingError(kCryptoFailure, "The data could not be signed");
    base::Data sig(len);
    if (EVP_DigestSignFinal(md.ctx, sig.data(), &len) != 1) return signingError(kCryptoFailure, "The data could not be signed");
    sig.resize(len);
    return sig;
}

base::Result<void> Signing::verify(const Key& publicKey, base::ByteView data, base::ByteView signature,
                                   Algorithm algorithm) {
    if (publicKey.isNull()) return signingError(kMissingKey, "No key to verify with");
    // Passing false lets a private key verify as well, since it contains the public half.
    if (!isAlgorithmSupported(publicKey, algorithm, false)) {
        return signingError(kUnsupportedKey, "The key cannot check this kind of signature");
    }
    MdCtx md;
    EVP_PKEY_CTX* pctx = nullptr;
    if (!md.ctx || EVP_DigestVerifyInit(md.ctx, &pctx, EVP_sha512(), nullptr, publicKey.impl()->pkey) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) <= 0) {
        return signingError(kCryptoFailure, "The verification could not be prepared");
    }
    if (EVP_DigestVerifyUpdate(md.ctx, data.data(), data.size()) != 1) {
        return signingError(kCryptoFailure, "The data could not be verified");
    }
    // Only 1 means a match. Zero and negative results, such as for a signature of the wrong
    // length, both end as kBadSignature.
    if (EVP_DigestVerifyFinal(md.ctx, signature.data(), signature.size()) != 1) {
        return signingError(kBadSignature, "The signature does not match the data");
    }
    return {};
}

} // namespace sec

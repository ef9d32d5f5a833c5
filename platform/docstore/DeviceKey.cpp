/*
 * Makes, stores and uses an Ed25519 key pair through OpenSSL's EVP interface. loadOrCreate()
 * either parses the PEM text of an existing file or takes a pair from generate() and writes it
 * out; both ways end in the private constructor, which derives the raw public key and from it the
 * site id. An empty site id means that this derivation failed, so both factories test it before
 * handing the object out.
 */
#include "docstore/DeviceKey.h"

#include <sys/stat.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "base/FileManager.h"
#include "docstore/Errors.h"
#include "sec/Hex.h"

namespace docstore {

namespace {

// A PEM private key is a few hundred bytes; a larger file is not ours.
constexpr std::uintmax_t kMaxKeyFileBytes = 4096;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// Null when any step fails: the result of the keygen call needs no test, as `key` then stays null.
Pkey newKey() {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (ctx && EVP_PKEY_keygen_init(ctx) > 0) EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    return Pkey(key);
}

// Writes the key unencrypted (no cipher, no passphrase), the form keyOfPem() reads back.
std::optional<std::string> pemOf(EVP_PKEY* key) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return std::nullopt;
    // `data` points into the BIO's own buffer, so the text is copied out before `bio` frees it.
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    if (size <= 0 || !data) return std::nullopt;
    return std::string(data, std::size_t(size));
}

// The BIO reads `pem` in place, so `pem` must outlive it. The callback gives an empty passphrase;
// without it OpenSSL would prompt on the terminal for an encrypted file. A private key of another
// type parses but is refused, as the fixed key and signature sizes hold for Ed25519.
Pkey keyOfPem(const base::Data& pem) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    if (!bio) return nullptr;
    // No passphrase: the file is protected by its mode, as the store's file is.
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
    if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
    return key;
}

} // namespace

struct DeviceKey::Key {
    Pkey key;
};

// `length` goes in as the buffer's size and comes back as the bytes written. A constructor cannot
// return an error, so a failure leaves both m_public and m_siteId empty.
DeviceKey::DeviceKey(std::unique_ptr<Key> key) : m_key(std::move(key)) {
    std::size_t length = kPublicKeyBytes;
    m_public.resize(kPublicKeyBytes);
    if (EVP_PKEY_get_raw_public_key(m_key->key.get(), m_public.data(), &length) != 1 || length != kPublicKeyBytes)
        m_public.clear();
    m_siteId = m_public.empty() ? std::string() : siteIdOfKey(m_public);
}

DeviceKey::~DeviceKey() = default;

base::Result<std::shared_ptr<const DeviceKey>> DeviceKey::generate() {
    Pkey key = newKey();
    if (!key) return makeError(ErrorCode::Storage, "cannot make a device key");
    std::shared_ptr<const DeviceKey> made(new DeviceKey(std::make_unique<Key>(Key{std::move(key)})));
    if (made->siteId().empty()) return makeError(ErrorCode::Storage, "cannot make a device key");
    return made;
}

base::Result<std::shared_ptr<const DeviceKey>> DeviceKey::loadOrCreate(const std::filesystem::path& file) {
    std::error_code ec;
    // symlink_status() does not follow links: a link in the file's place counts as existing but
    // not as a regular file, and is refused below.
    const auto status = std::filesystem::symlink_status(file, ec);
    if (!ec && std::filesystem::exists(status)) {
        // If file_size() fails it gives the largest uintmax_t, which is above the limit too.
        if (!std::filesystem::is_regular_file(status) || std::filesystem::file_size(file, ec) > kMaxKeyFileBytes || ec)
            return makeError(ErrorCode::Storage, "the device key file is not a key: " + file.string());
        auto pem = base::FileManager::readFile(file);
        if (!pem) return makeError(ErrorCode::Storage, "cannot read the device key: " + pem.error().failureReason());
        Pkey key = keyOfPem(*pem);
        if (!key) return makeError(ErrorCode::Storage, "the device key file is damaged: " + file.string());
        // A key made readable by others (a copy, a restore) is made private again.
        if ((std::filesystem::status(file, ec).permissions() &
             (std::filesystem::perms::group_all | std::filesystem::perms::others_all)) != std::filesystem::perms::none)
            ::chmod(file.c_str(), 0600);
        std::shared_ptr<const DeviceKey> loaded(new DeviceKey(std::make_unique<Key>(Key{std::move(key)})));
        if (loaded->siteId().empty()) return makeError(ErrorCode::Storage, "the device key file is damaged");
        return loaded;
    }
    auto made = generate();
    if (!made) return made.error();
    auto pem = pemOf((*made)->m_key->key.get());
    if (!pem) return makeError(ErrorCode::Storage, "cannot write the device key");
    // The new key is returned once it is written: handing it out after a failed write would give a
    // site id that the next start could not load again.
    if (auto written = base::FileManager::writeAtomicallyPrivate(file, *pem); !written)
        return makeError(ErrorCode::Storage, "cannot write the device key: " + written.error().failureReason());
    return made;
}

// Ed25519 hashes the message itself, so the digest argument stays null and the one-shot
// EVP_DigestSign() takes all the bytes at once.
std::string DeviceKey::sign(std::string_view bytes) const {
    std::string signature(kSignatureBytes, '\0');
    std::size_t length = signature.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, m_key->key.get()) == 1 &&
                    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                                   reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok && length == kSignatureBytes ? signature : std::string();
}

std::string siteIdOfKey(const std::vector<std::uint8_t>& publicKey) { return sec::hexString(publicKey); }

bool verifySignature(const std::vector<std::uint8_t>& publicKey, std::string_view bytes, std::string_view signature) {
    if (publicKey.size() != DeviceKey::kPublicKeyBytes || signature.size() != DeviceKey::kSignatureBytes) return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    if (!key) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key.get()) == 1 &&
                    EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

} // namespace docstore

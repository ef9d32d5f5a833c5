/*
 * Encrypts and decrypts with AES-256-CBC through OpenSSL, on raw bytes or with the cipher text as
 * Base64. Both directions go through run, which checks sizes before it touches OpenSSL and picks
 * the direction by a flag. The Base64 forms wrap the raw ones: encrypt then encode, or decode then
 * decrypt. Nothing is kept between calls, and failures come back as an error with one of Cipher's
 * codes.
 */
#include "sec/Cipher.h"

#include <climits>
#include <memory>
#include <optional>

#include <openssl/evp.h>

namespace sec {
namespace {

using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

base::Error cipherError(long code, const std::string& reason) {
    return base::Error(Cipher::kErrorDomain, code, "Encryption failed", reason);
}

base::Result<base::Data> run(bool encrypt, base::ByteView input, base::ByteView key, base::ByteView iv) {
    if (key.size() != Cipher::kKeySize || iv.size() != Cipher::kBlockSize) {
        return cipherError(Cipher::kBadKeyOrIV, "The key must be 32 bytes and the IV 16 bytes.");
    }
    // OpenSSL counts lengths in int, and padding can add up to one block, so that block is kept
    // free below INT_MAX.
    if (input.size() > static_cast<std::size_t>(INT_MAX) - Cipher::kBlockSize) {
        return cipherError(Cipher::kBadInput, "The input is too large.");
    }
    // Padding adds at least one byte, so even an empty plain text encrypts to one block of 16
    // bytes. Empty cipher text is therefore invalid.
    if (!encrypt && (input.empty() || input.size() % Cipher::kBlockSize != 0)) {
        return cipherError(Cipher::kBadInput, "The cipher text is not a whole number of blocks.");
    }
    CtxPtr ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1) {
        return cipherError(Cipher::kCryptoFailure, "The cipher could not be set up.");
    }
    // Room for the largest result: 16 bytes of plain text grow to 32, because a full block of
    // padding is added.
    base::Data out(input.size() + Cipher::kBlockSize);
    int len = 0;
    int total = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &len, input.data(), static_cast<int>(input.size())) != 1) {
        return cipherError(Cipher::kCryptoFailure, "The cipher failed.");
    }
    total = len;
    // Final writes after what Update produced. Encrypting 20 bytes gives 16 from Update and 16
    // here; decrypting those 32 gives 16, then 4. When decrypting, this is also where the padding
    // is checked, hence kBadInput.
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + total, &len) != 1) {
        return cipherError(encrypt ? Cipher::kCryptoFailure : Cipher::kBadInput,
                           encrypt ? "The cipher failed." : "The padding is not valid for this key.");
    }
    total += len;
    out.resize(static_cast<std::size_t>(total));
    return out;
}

std::string toBase64(base::ByteView data) {
    // Four characters for each started group of three bytes: 5 bytes give 4 * (7 / 3) = 8.
    // EVP_EncodeBlock also writes a closing zero, which lands on the string's own terminator.
    std::string out(4 * ((data.size() + 2) / 3), '\0');
    if (!data.empty()) {
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
    }
    return out;
}

std::optional<base::Data> fromBase64(std::string_view text) {
    if (text.size() % 4 != 0 || text.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    base::Data out(text.size() / 4 * 3);
    if (text.empty()) {
        return out;
    }
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) {
        return std::nullopt;
    }
    // EVP_DecodeBlock counts padding as zero bytes; drop them.
    std::size_t pad = 0;
    if (text.back() == '=') ++pad;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
    // "QUI=" decodes to n = 3 with one pad character, leaving the 2 bytes of "AB".
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

} // namespace

base::Result<base::Data> Cipher::aes256CbcEncrypt(base::ByteView plain, base::ByteView key, base::ByteView iv) {
    return run(true, plain, key, iv);
}

base::Result<base::Data> Cipher::aes256CbcDecrypt(base::ByteView cipher, base::ByteView key, base::ByteView iv) {
    return run(false, cipher, key, iv);
}

base::Result<std::string> Cipher::encryptToBase64(std::string_view plain, base::ByteView key, base::ByteView iv) {
    auto sealed = aes256CbcEncrypt(base::byteView(plain), key, iv);
    if (!sealed) {
        return sealed.error();
    }
    return toBase64(*sealed);
}

base::Result<std::string> Cipher::decryptFromBase64(std::string_view base64, base::ByteView key, base::ByteView iv) {
    // Empty text decodes to empty data without error; the block check in run then refuses it.
    auto raw = fromBase64(base64);
    if (!raw) {
        return cipherError(kBadInput, "The cipher text is not valid Base64.");
    }
    auto plain = aes256CbcDecrypt(*raw, key, iv);
    if (!plain) {
        return plain.error();
    }
    return base::stringFromData(*plain);
}

} // namespace sec

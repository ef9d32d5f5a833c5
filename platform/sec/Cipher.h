#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/Data.h"
#include "base/Result.h"

namespace sec {

// AES-256 in CBC mode with PKCS#7 padding, the cipher the classic server
// expects for the password it receives. Keys and IVs are always parameters:
// nothing here holds a built-in secret.
class Cipher {
public:
    static constexpr std::size_t kKeySize = 32;
    static constexpr std::size_t kBlockSize = 16;
    static constexpr const char* kErrorDomain = "sec.cipher";
    enum Code : long { kBadKeyOrIV = 1, kBadInput = 2, kCryptoFailure = 3 };

    static base::Result<base::Data> aes256CbcEncrypt(base::ByteView plain, base::ByteView key, base::ByteView iv);
    // Fails on a wrong key size, a length that is not whole blocks or bad padding.
    static base::Result<base::Data> aes256CbcDecrypt(base::ByteView cipher, base::ByteView key, base::ByteView iv);

    // The same, with the cipher text as standard Base64 (with padding, no line breaks).
    static base::Result<std::string> encryptToBase64(std::string_view plain, base::ByteView key, base::ByteView iv);
    static base::Result<std::string> decryptFromBase64(std::string_view base64, base::ByteView key, base::ByteView iv);
};

} // namespace sec

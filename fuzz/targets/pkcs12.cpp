// fuzz-deps: platform_sec
// A PKCS#12 file a user or a managed configuration hands in, with its
// passphrase: the first byte gives the passphrase's length, the passphrase
// follows, then the file. Opened or refused with one of the import's codes;
// an identity is whole (key and certificate) or absent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sec/PKCS12.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t length = std::min<size_t>(data[0], size - 1);
    std::string_view passphrase(reinterpret_cast<const char*>(data + 1), length);
    base::ByteView file(data + 1 + length, size - 1 - length);
    auto imported = sec::PKCS12::import(file, passphrase);
    if (!imported) {
        const auto code = imported.error().code();
        if (imported.error().domain() != sec::PKCS12::kErrorDomain ||
            (code != sec::PKCS12::kAuthFailed && code != sec::PKCS12::kDecode && code != sec::PKCS12::kNoItems &&
             code != sec::PKCS12::kPrivateKeyUnreadable))
            std::abort();
        return 0;
    }
    if (imported->privateKey().isNull() != !imported->certificate().has_value()) std::abort();
    if (imported->hasIdentity() && imported->certificateChain().empty()) std::abort();
    return 0;
}

#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/Data.h"
#include "base/Result.h"

namespace sec {

enum class DigestAlgorithm { MD5, SHA256 };

// An incremental message digest. Feed bytes with update() and take the digest
// with finish(), which also makes the object ready for a new message.
//
// Should the crypto library ever refuse a digest (a FIPS-only build without
// MD5), finish() and the one-shot functions answer empty data: a value that
// never matches a real digest, so a comparison against one fails safely.
class Digest {
public:
    static constexpr std::size_t kFileChunkSize = 1024 * 1024;

    explicit Digest(DigestAlgorithm algorithm);
    ~Digest();
    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;

    DigestAlgorithm algorithm() const { return m_algorithm; }
    static std::size_t length(DigestAlgorithm algorithm); // 16 for MD5, 32 for SHA-256

    void update(base::ByteView bytes);
    void update(std::string_view text);
    base::Data finish();

    static base::Data digest(DigestAlgorithm algorithm, base::ByteView bytes);
    // Reads the file in chunks of kFileChunkSize; the whole file is never held
    // in memory. An error when the file cannot be opened or a read fails.
    static base::Result<base::Data> digestOfFile(DigestAlgorithm algorithm, const std::filesystem::path& path);

private:
    struct Impl;
    DigestAlgorithm m_algorithm;
    std::unique_ptr<Impl> m_impl;
};

// One-shot forms. Texts are digested as their UTF-8 bytes.
base::Data md5(base::ByteView bytes);
base::Data md5(std::string_view text);
std::string md5Hex(base::ByteView bytes);
std::string md5Hex(std::string_view text);
base::Result<base::Data> md5OfFile(const std::filesystem::path& path);
base::Result<std::string> md5HexOfFile(const std::filesystem::path& path);

base::Data sha256(base::ByteView bytes);
base::Data sha256(std::string_view text);
std::string sha256Hex(base::ByteView bytes);
std::string sha256Hex(std::string_view text);
base::Result<base::Data> sha256OfFile(const std::filesystem::path& path);
base::Result<std::string> sha256HexOfFile(const std::filesystem::path& path);

// Standard Base64 (RFC 4648, "=" padding, no line breaks) of a digest.
std::string digestBase64(base::ByteView digest);

} // namespace sec

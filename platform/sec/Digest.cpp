/*
 * Computes MD5 and SHA-256 digests of memory, text and files with OpenSSL. A Digest object takes
 * bytes through update and gives the result from finish, which starts it afresh; digest does the
 * same in one call for bytes already in memory. digestOfFile feeds a file through a Digest object
 * chunk by chunk. The free functions fix the algorithm and, where asked, turn the result into
 * hexadecimal. A crypto failure shows as empty data, which digestOfFile turns into an error.
 */
#include "sec/Digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <openssl/evp.h>

#include "base/Base64.h"
#include "sec/Hex.h"

namespace sec {

namespace {

// Fetched once: an explicit fetch spares OpenSSL a provider look-up on every
// initialisation, which matters for the many small digests of file lists.
const EVP_MD* messageDigest(DigestAlgorithm algorithm) {
    // Static locals are initialised once, even with several threads, and are kept until the
    // process ends. A refused fetch leaves null for good, so callers must check for it.
    static EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    static EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    // Whatever is not MD5 gets SHA-256, here and in length(). A new algorithm needs a change in
    // both places.
    return algorithm == DigestAlgorithm::MD5 ? md5 : sha256;
}

struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Closes the descriptor on every way out of digestOfFile. Copying is barred because two owners
// would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

struct Digest::Impl {
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context {EVP_MD_CTX_new()};
    // Once set, it stays set until the next begin, so a message with a failed step cannot yield a
    // digest.
    bool failed = false;

    void begin(DigestAlgorithm algorithm) {
        const EVP_MD* md = messageDigest(algorithm);
        failed = !context || !md || EVP_DigestInit_ex(context.get(), md, nullptr) != 1;
    }
};

Digest::Digest(DigestAlgorithm algorithm) : m_algorithm(algorithm), m_impl(std::make_unique<Impl>()) {
    m_impl->begin(algorithm);
}

// Defined here, where Impl is complete, as the unique_ptr needs its full type to destroy it. A
// moved-from Digest has no Impl and may only be assigned to or destroyed.
Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

std::size_t Digest::length(DigestAlgorithm algorithm) {
    return algorithm == DigestAlgorithm::MD5 ? 16 : 32;
}

void Digest::update(base::ByteView bytes) {
    if (!m_impl->failed && !bytes.empty() &&
        EVP_DigestUpdate(m_impl->context.get(), bytes.data(), bytes.size()) != 1) {
        m_impl->failed = true;
    }
}

void Digest::update(std::string_view text) {
    update(base::byteView(text));
}

base::Data Digest::finish() {
    base::Data result;
    if (!m_impl->failed) {
        unsigned char buffer[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(m_impl->context.get(), buffer, &size) == 1) {
            result.assign(buffer, buffer + size);
        }
    }
    // Runs after failure as well: begin sets `failed` anew, so the object gets a fresh try with
    // the next message.
    m_impl->begin(m_algorithm);
    return result;
}

base::Data Digest::digest(DigestAlgorithm algorithm, base::ByteView bytes) {
    const EVP_MD* md = messageDigest(algorithm);
    unsigned char buffer[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!md || EVP_Digest(bytes.data(), bytes.size(), buffer, &size, md, nullptr) != 1) {
        return {};
    }
    return base::Data(buffer, buffer + size);
}

base::Result<base::Data> Digest::digestOfFile(DigestAlgorithm algorithm, const std::filesystem::path& path) {
    // O_CLOEXEC keeps the descriptor from leaking into programs the process starts.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return base::posixError(errno, "Cannot open " + path.string());
    }
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Digest digest(algorithm);
    std::vector<std::uint8_t> chunk(kFileChunkSize);
    for (;;) {
        ssize_t n = ::read(file.get(), chunk.data(), chunk.size());
        if (n == 0) {
            break;
        }
        if (n < 0) {
            // A signal interrupted the read before it delivered data, so it is simply repeated.
            if (errno == EINTR) {
                continue;
            }
            // A digest of part of the file would pass for the file's own.
            return base::posixError(errno, "Cannot read " + path.string());
        }
        // Only the n bytes just read are fed, as a read may fill less than the chunk. A file of
        // 2.5 MiB typically takes reads of 1, 1 and 0.5 MiB, then one of 0 that ends the loop.
        digest.update(base::ByteView(chunk.data(), static_cast<std::size_t>(n)));
    }
    base::Data result = digest.finish();
    // Even an empty file has a digest of full length, so empty data here can only mean that the
    // crypto library failed.
    if (result.empty()) {
        return base::Error("sec.digest", 1, "The digest is not available");
    }
    return result;
}

base::Data md5(base::ByteView bytes) {
    return Digest::digest(DigestAlgorithm::MD5, bytes);
}

base::Data md5(std::string_view text) {
    return md5(base::byteView(text));
}

// A failed digest is empty data and so gives an empty string, not 32 digits; sha256Hex behaves
// alike.
std::string md5Hex(base::ByteView bytes) {
    return hexString(md5(bytes));
}

std::string md5Hex(std::string_view text) {
    return hexString(md5(text));
}

base::Result<base::Data> md5OfFile(const std::filesystem::path& path) {
    return Digest::digestOfFile(DigestAlgorithm::MD5, path);
}

// Unlike md5Hex, this can tell a failure apart: errors from opening, reading or digesting are
// passed on.
base::Result<std::string> md5HexOfFile(const std::filesystem::path& path) {
    auto digest = md5OfFile(path);
    if (!digest) {
        return digest.error();
    }
    return hexString(*digest);
}

base::Data sha256(base::ByteView bytes) {
    return Digest::digest(DigestAlgorithm::SHA256, bytes);
}

base::Data sha256(std::string_view text) {
    return sha256(base::byteView(text));
}

std::string sha256Hex(base::ByteView bytes) {
    return hexString(sha256(bytes));
}

std::string sha256Hex(std::string_view text) {
    return hexString(sha256(text));
}

base::Result<base::Data> sha256OfFile(const std::filesystem::path& path) {
    return Digest::digestOfFile(DigestAlgorithm::SHA256, path);
}

base::Result<std::string> sha256HexOfFile(const std::filesystem::path& path) {
    auto digest = sha256OfFile(path);
    if (!digest) {
        return digest.error();
    }
    return hexString(*digest);
}

std::string digestBase64(base::ByteView digest) {
    return base::Base64::encode(digest);
}

} // namespace sec

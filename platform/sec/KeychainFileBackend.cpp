/*
 * Keeps keychain items in a map in memory and mirrors them to one sealed file. The first
 * successful load reads the key, decrypts and authenticates the file and parses it into the map;
 * later lookups are answered from memory. A change is made on a copy of the map, the copy is
 * written out whole, and only then does it become the current map, so a failed save leaves the old
 * items in place. Nothing here takes a lock, so calls on one backend must not overlap.
 */
#include "sec/KeychainBackend.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "sec/Random.h"

namespace sec {
namespace fs = std::filesystem;

namespace {

// Begins every sealed file and is also authenticated with it. Changing these bytes makes existing
// files unreadable, because open() compares them before it tries to decrypt.
constexpr char kMagic[8] = {'C', 'V', 'K', 'C', 'H', 'N', '0', '1'};
// The sealed layout is magic (8 bytes), nonce (12), ciphertext, tag (16), which is 36 bytes more
// than the plaintext.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kKeySize = 32;

// Takes the error number as an argument so that callers can save errno before cleanup calls such
// as close and unlink change it.
base::Error ioError(const std::string& what, const fs::path& path, int err) {
    return keychainError(Keychain::kIOError, what + " " + path.string() + ": " + std::strerror(err));
}

// Appends a four-byte length, lowest byte first, and then the bytes themselves. A length of 300
// (0x12C) is written as 2C 01 00 00. takeField reads the same form back.
void putField(base::Data& out, const void* bytes, std::size_t n) {
    std::uint32_t len = static_cast<std::uint32_t>(n);
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
    }
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    out.insert(out.end(), p, p + n);
}

// Needs pos <= in.size(), or the subtraction would wrap. That holds because pos only moves after
// the remaining length has been checked.
bool takeU32(base::ByteView in, std::size_t& pos, std::uint32_t& v) {
    if (in.size() - pos < 4) {
        return false;
    }
    v = 0;
    for (int i = 0; i < 4; ++i) {
        v |= static_cast<std::uint32_t>(in[pos + i]) << (8 * i);
    }
    pos += 4;
    return true;
}

// A length larger than what remains is refused before anything is copied, so a damaged length
// cannot cause a read past the end. After a failure pos may already stand behind the length, so
// callers give up instead of retrying.
bool takeField(base::ByteView in, std::size_t& pos, base::Data& out) {
    std::uint32_t len = 0;
    if (!takeU32(in, pos, len) || in.size() - pos < len) {
        return false;
    }
    out.assign(in.begin() + static_cast<std::ptrdiff_t>(pos), in.begin() + static_cast<std::ptrdiff_t>(pos + len));
    pos += len;
    return true;
}

// Sets err only when it returns none. An empty file is not a failure here: it gives empty data,
// which the callers' own size checks then reject.
std::optional<base::Data> readAll(const fs::path& path, int& err) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err = errno ? errno : EIO;
        return std::nullopt;
    }
    base::Data data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        err = EIO;
        return std::nullopt;
    }
    return data;
}

// Writes `data` to a new file with mode 0600 next to `path`, then renames it over `path`.
base::Result<void> writeAtomically(const fs::path& path, base::ByteView data) {
    // The result is not checked, because a directory that is still missing makes the open below
    // fail with a reportable error.
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    fs::path tmp = path;
    tmp += ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return ioError("Cannot write", tmp, errno);
    }
    std::size_t done = 0;
    // write may take only part of the data, so the loop goes on from the count already written. An
    // interrupted call is repeated, while a result of zero counts as failure, since it would
    // otherwise loop forever.
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            int err = errno ? errno : EIO;
            ::close(fd);
            ::unlink(tmp.c_str());
            return ioError("Cannot write", tmp, err);
        }
        done += static_cast<std::size_t>(n);
    }
    // The contents must reach the disk before the rename; otherwise a crash could leave the final
    // name pointing at an incomplete file.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return ioError("Cannot flush", tmp, err);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return ioError("Cannot replace", path, err);
    }
    // Flushing the directory makes the rename itself durable. The new file is already in place by
    // now, so a failure here is not reported. A bare file name has an empty parent, hence the ".".
    int dfd = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Encrypts under a fresh random nonce each time, because GCM loses its protection when a nonce is
// used twice with one key. The nonce is not secret and is stored in front of the ciphertext for
// open() to use.
base::Result<base::Data> seal(base::ByteView plain, base::ByteView key) {
    auto nonce = Random::bytes(kNonceSize);
    if (!nonce) {
        return nonce.error();
    }
    CtxPtr ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    base::Data out(kMagic, kMagic + sizeof kMagic);
    out.insert(out.end(), nonce->begin(), nonce->end());
    std::size_t head = out.size();
    out.resize(head + plain.size() + kTagSize);
    int len = 0;
    int fin = 0;
    // GCM fixes the order: the magic goes in first as authenticated data (no output buffer), then
    // the plaintext, and the tag can be fetched only after the final step. The ciphertext is as
    // long as the plaintext, so the tag's place is known beforehand.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce->data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kMagic), sizeof kMagic) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data() + head, &len, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + head + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + head + plain.size()) != 1) {
        return keychainError(Keychain::kIOError, "The keychain could not be encrypted.");
    }
    return out;
}

// Reverses seal(). A wrong key and altered contents give the same error, since both show up only
// as a tag that does not match.
base::Result<base::Data> open(base::ByteView sealed, base::ByteView key) {
    // The minimum of 36 bytes also keeps the bodyLen subtraction below from wrapping. A file of 60
    // bytes has a body of 24.
    if (sealed.size() < sizeof kMagic + kNonceSize + kTagSize || std::memcmp(sealed.data(), kMagic, sizeof kMagic) != 0) {
        return keychainError(Keychain::kDecodeError, "The keychain file is not in the expected format.");
    }
    const std::uint8_t* nonce = sealed.data() + sizeof kMagic;
    const std::uint8_t* body = nonce + kNonceSize;
    std::size_t bodyLen = sealed.size() - sizeof kMagic - kNonceSize - kTagSize;
    base::Data tag(body + bodyLen, body + bodyLen + kTagSize);
    base::Data out(bodyLen + 16);
    CtxPtr ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    int fin = 0;
    // The tag has to be set before the final step, which is where it is compared. Until that
    // succeeds the bytes in out are unverified, so they are not returned on failure.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kMagic), sizeof kMagic) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out.data(), &len, body, static_cast<int>(bodyLen)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &fin) != 1) {
        return keychainError(Keychain::kDecodeError, "The keychain file cannot be decrypted with the stored key.");
    }
    // Cuts off the 16 spare bytes, leaving exactly the plaintext.
    out.resize(static_cast<std::size_t>(len + fin));
    return out;
}

using ItemKey = std::pair<std::string, std::string>;

// Once loaded is true, items stands for the file's contents and the file is not read again by this
// backend. While it is false, items must not be relied on.
struct FileState {
    fs::path storeFile;
    fs::path keyFile;
    bool loaded = false;
    std::map<ItemKey, KeychainItem> items;
};

// Returns the stored key or, when create is set and there is none, makes one. Only saving passes
// create; an existing store can be opened only with the key that sealed it.
base::Result<base::Data> keyLocked(const FileState& s, bool create) {
    struct stat st {};
    if (::stat(s.keyFile.c_str(), &st) == 0) {
        // Any permission bit for group or others rules the key out: 0640 & 077 is 040 and is
        // refused, while 0600 gives 0. The owner must also be the effective user of this process.
        if ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) {
            return keychainError(Keychain::kDecodeError, "The keychain key file may be read by others; it is not used: " + s.keyFile.string());
        }
        int err = 0;
        auto key = readAll(s.keyFile, err);
        if (!key) {
            return ioError("Cannot read", s.keyFile, err);
        }
        if (key->size() != kKeySize) {
            return keychainError(Keychain::kDecodeError, "The keychain key file is damaged: " + s.keyFile.string());
        }
        return *key;
    }
    if (!create) {
        return keychainError(Keychain::kDecodeError, "The keychain key file is missing: " + s.keyFile.string());
    }
    std::error_code ec;
    fs::create_directories(s.keyFile.parent_path(), ec);
    ::chmod(s.keyFile.parent_path().c_str(), 0700);
    auto key = Random::bytes(kKeySize);
    if (!key) {
        return key.error();
    }
    // O_EXCL makes creation fail if the file has appeared since the check above, so a key that may
    // already have sealed a store is not overwritten.
    int fd = ::open(s.keyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return ioError("Cannot create", s.keyFile, errno);
    }
    // A short write counts as failure, and the file is then removed; a partial key left behind
    // would be reported as damaged on every later call.
    bool ok = ::write(fd, key->data(), key->size()) == static_cast<ssize_t>(key->size()) && ::fsync(fd) == 0;
    // close stands on the left of && so that it runs even when the write has failed.
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(s.keyFile.c_str());
        return ioError("Cannot write", s.keyFile, errno ? errno : EIO);
    }
    return *key;
}

base::Result<void> loadLocked(FileState& s) {
    if (s.loaded) {
        return {};
    }
    std::error_code ec;
    // With no store file the keychain is simply empty, and the key file is not looked at.
    if (!fs::exists(s.storeFile, ec)) {
        s.items.clear();
        s.loaded = true;
        return {};
    }
    int err = 0;
    auto sealed = readAll(s.storeFile, err);
    if (!sealed) {
        return ioError("Cannot read", s.storeFile, err);
    }
    auto key = keyLocked(s, false);
    if (!key) {
        return key.error();
    }
    auto plain = open(*sealed, *key);
    if (!plain) {
        return plain.error();
    }
    // Parsing fills a local map, so a damaged file leaves the state unloaded and the next call
    // tries again.
    std::map<ItemKey, KeychainItem> items;
    base::ByteView in(*plain);
    std::size_t pos = 0;
    std::uint32_t count = 0;
    if (!takeU32(in, pos, count)) {
        return keychainError(Keychain::kDecodeError, "The keychain file is damaged.");
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        base::Data service, account, secret, generic;
        if (!takeField(in, pos, service) || !takeField(in, pos, account) || !takeField(in, pos, secret) ||
            !takeField(in, pos, generic)) {
            return keychainError(Keychain::kDecodeError, "The keychain file is damaged.");
        }
        KeychainItem item{base::stringFromData(service), base::stringFromData(account), base::stringFromData(secret),
                          std::move(generic)};
        // std::move is only a cast here; the key is built from the strings before the assignment
        // empties them. If a key occurs twice in the file, the later item wins.
        items[{item.service, item.account}] = std::move(item);
    }
    s.items = std::move(items);
    s.loaded = true;
    return {};
}

// Writes the item count and then four fields per item, in the order loadLocked reads them. One
// item "a", "b", "cd" without a generic value takes 4 + 5 + 5 + 6 + 4 = 24 bytes, or 60 once
// sealed.
base::Result<void> saveLocked(const FileState& s, const std::map<ItemKey, KeychainItem>& items) {
    auto key = keyLocked(s, true);
    if (!key) {
        return key.error();
    }
    base::Data plain;
    std::uint32_t count = static_cast<std::uint32_t>(items.size());
    for (int i = 0; i < 4; ++i) {
        plain.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
    }
    for (const auto& [k, item] : items) {
        putField(plain, item.service.data(), item.service.size());
        putField(plain, item.account.data(), item.account.size());
        putField(plain, item.secret.data(), item.secret.size());
        putField(plain, item.generic.data(), item.generic.size());
    }
    auto sealed = seal(plain, *key);
    // Wipes the secrets from this buffer whether or not sealing worked. Unlike a plain memset,
    // this call is not optimised away.
    OPENSSL_cleanse(plain.data(), plain.size());
    if (!sealed) {
        return sealed.error();
    }
    return writeAtomically(s.storeFile, *sealed);
}

// Runs change on a copy and adopts the copy only after it has been saved. An error from change
// itself stops before anything is written.
base::Result<void> changeItems(FileState& s, const std::function<base::Result<void>(std::map<ItemKey, KeychainItem>&)>& change) {
    if (auto loaded = loadLocked(s); !loaded) {
        // An unreadable store (its key lost or the file damaged) cannot be
        // recovered; keep it aside for inspection and start afresh.
        std::error_code ec;
        fs::path aside = s.storeFile;
        aside += ".unreadable";
        fs::rename(s.storeFile, aside, ec);
        // If the file cannot be moved aside, the load error is returned, so the save below does
        // not replace it.
        if (ec) {
            return loaded.error();
        }
        s.items.clear();
        s.loaded = true;
    }
    auto copy = s.items;
    if (auto r = change(copy); !r) {
        return r;
    }
    if (auto r = saveLocked(s, copy); !r) {
        return r;
    }
    s.items = std::move(copy);
    return {};
}

} // namespace

// State is a private nested type that the free functions above cannot name, so they work on its
// base instead.
struct KeychainFileBackend::State : FileState {};

KeychainFileBackend::KeychainFileBackend(fs::path storeFile, fs::path keyFile) : m_state(std::make_unique<State>()) {
    m_state->storeFile = std::move(storeFile);
    m_state->keyFile = std::move(keyFile);
}

KeychainFileBackend::~KeychainFileBackend() = default;

// Reports an unreadable store as an error and leaves the file where it is; only a change moves it
// aside.
base::Result<std::optional<KeychainItem>> KeychainFileBackend::find(const std::string& service,
                                                                    const std::string& account) {
    if (auto loaded = loadLocked(*m_state); !loaded) {
        return loaded.error();
    }
    auto it = m_state->items.find({service, account});
    if (it == m_state->items.end()) {
        return std::optional<KeychainItem>();
    }
    return std::optional<KeychainItem>(it->second);
}

base::Result<void> KeychainFileBackend::store(const KeychainItem& item) {
    return changeItems(*m_state, [&](std::map<ItemKey, KeychainItem>& items) -> base::Result<void> {
        items[{item.service, item.account}] = item;
        return {};
    });
}

// found is set inside the callback but returned only if the save worked, so true means the item is
// gone from the file too.
base::Result<bool> KeychainFileBackend::erase(const std::string& service, const std::string& account) {
    bool found = false;
    auto r = changeItems(*m_state, [&](std::map<ItemKey, KeychainItem>& items) -> base::Result<void> {
        found = items.erase({service, account}) > 0;
        return {};
    });
    if (!r) {
        return r.error();
    }
    return found;
}

base::Result<std::vector<KeychainItem>> KeychainFileBackend::allItems() {
    if (auto loaded = loadLocked(*m_state); !loaded) {
        return loaded.error();
    }
    std::vector<KeychainItem> out;
    out.reserve(m_state->items.size());
    for (const auto& [key, item] : m_state->items) {
        out.push_back(item);
    }
    return out;
}

// Loads directly instead of going through changeItems, so an unreadable store is an error here and
// is not set aside. Keys that match no item are ignored.
base::Result<void> KeychainFileBackend::eraseItems(const std::vector<std::pair<std::string, std::string>>& keys) {
    if (auto loaded = loadLocked(*m_state); !loaded) {
        return loaded.error();
    }
    auto remaining = m_state->items;
    for (const auto& key : keys) {
        remaining.erase(key);
    }
    // Only the store file is removed; the key file stays and is used again by the next save.
    // Removing a file that does not exist is not an error.
    if (remaining.empty()) {
        std::error_code ec;
        fs::remove(m_state->storeFile, ec);
        if (ec) {
            return ioError("Cannot remove", m_state->storeFile, ec.value());
        }
        m_state->items.clear();
        return {};
    }
    if (auto r = saveLocked(*m_state, remaining); !r) {
        return r;
    }
    m_state->items = std::move(remaining);
    return {};
}

} // namespace sec

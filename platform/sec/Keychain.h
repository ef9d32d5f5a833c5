#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/Data.h"
#include "base/Result.h"

namespace sec {

// One generic-password item: found by service and account, carrying a secret
// and an optional free-form attribute.
struct KeychainItem {
    std::string service;
    std::string account;
    std::string secret;
    base::Data generic;
};

// Where a keychain keeps its items.
enum class KeychainStorage {
    // The desktop's Secret Service when one answers on the session bus, the
    // encrypted file otherwise; chosen once, when the keychain is first used.
    automatic,
    encryptedFile,
    secretService,  // no fallback: every call fails while no service answers
};

struct KeychainOptions {
    KeychainStorage storage = KeychainStorage::automatic;
    // The longest a call to the Secret Service (and the look for one) may take.
    std::chrono::milliseconds timeout{5000};
    // The longest the desktop may take to unlock a locked keyring, which may
    // ask the user for its password; once, when the keychain is first used.
    std::chrono::milliseconds unlockTimeout{60000};
};

class KeychainBackend;

// A stand-in for the device keychain's generic passwords. Items are kept in
// the desktop's Secret Service when one is running; otherwise in one file,
// encrypted with AES-256-GCM, whose key lives in a separate file that only
// the user can read, placed where a backup of the app's data does not reach.
// Items left in that file are moved into the Secret Service once one is
// there. Every change is written through at once and its outcome is
// reported, so a caller knows whether a credential was kept. Calls are
// synchronous; a Secret Service that does not answer in time is an error.
// Thread-safe.
class Keychain {
public:
    static constexpr const char* kErrorDomain = "sec.keychain";
    // The codes the device platform uses for these outcomes.
    enum Status : long {
        kSuccess = 0,
        kIOError = -36,
        kParamError = -50,
        kNotAvailable = -25291,
        kDuplicateItem = -25299,
        kItemNotFound = -25300,
        kInteractionNotAllowed = -25308,
        kDecodeError = -26275,
    };

    // `storeFile` and `keyFile` are the encrypted file's places; the store
    // file's path also tells this keychain's items in the Secret Service
    // from those of keychains elsewhere.
    Keychain(std::filesystem::path storeFile, std::filesystem::path keyFile, KeychainOptions options = {});
    ~Keychain();
    Keychain(const Keychain&) = delete;
    Keychain& operator=(const Keychain&) = delete;

    base::Result<void> add(const KeychainItem& item);       // kDuplicateItem when present
    base::Result<void> update(const KeychainItem& item);    // kItemNotFound when absent
    base::Result<void> set(const KeychainItem& item);       // add or update
    base::Result<KeychainItem> find(const std::string& service, const std::string& account) const;
    base::Result<void> remove(const std::string& service, const std::string& account);  // kItemNotFound when absent

    // Convenience over set/find/remove for a secret text; an absent item reads as none.
    base::Result<void> setSecret(const std::string& service, const std::string& account, const std::optional<std::string>& secret);
    std::optional<std::string> secret(const std::string& service, const std::string& account) const;

    const std::filesystem::path& storeFile() const { return m_storeFile; }
    // Where the items are kept: encryptedFile or secretService (never
    // automatic). Chooses when nothing has used the keychain yet.
    KeychainStorage storage() const;

private:
    base::Result<KeychainBackend*> backendLocked() const;
    void migrateFileItemsLocked() const;

    std::filesystem::path m_storeFile;
    std::filesystem::path m_keyFile;
    KeychainOptions m_options;
    mutable std::mutex m_mutex;
    mutable bool m_opened = false;
    mutable KeychainStorage m_storage = KeychainStorage::encryptedFile;
    mutable std::unique_ptr<KeychainBackend> m_backend;
    mutable std::optional<base::Error> m_openError;
};

} // namespace sec

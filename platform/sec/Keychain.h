#pragma once

#include <filesystem>
#include <functional>
#include <map>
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

// A stand-in for the device keychain's generic passwords. Items are kept in
// one file, encrypted with AES-256-GCM; the key lives in a separate file that
// only the user can read, placed where a backup of the app's data does not
// reach. Every change is written through at once (atomic replace) and its
// outcome is reported, so a caller knows whether a credential was kept.
// Thread-safe.
class Keychain {
public:
    static constexpr const char* kErrorDomain = "sec.keychain";
    // The codes the device platform uses for these outcomes.
    enum Status : long {
        kSuccess = 0,
        kIOError = -36,
        kParamError = -50,
        kDuplicateItem = -25299,
        kItemNotFound = -25300,
        kDecodeError = -26275,
    };

    Keychain(std::filesystem::path storeFile, std::filesystem::path keyFile);
    ~Keychain();
    Keychain(const Keychain&) = delete;
    Keychain& operator=(const Keychain&) = delete;

    // The process-wide keychain at the location last given to setSharedLocation.
    static Keychain& shared();
    static void setSharedLocation(const std::filesystem::path& storeFile, const std::filesystem::path& keyFile);

    base::Result<void> add(const KeychainItem& item);       // kDuplicateItem when present
    base::Result<void> update(const KeychainItem& item);    // kItemNotFound when absent
    base::Result<void> set(const KeychainItem& item);       // add or update
    base::Result<KeychainItem> find(const std::string& service, const std::string& account) const;
    base::Result<void> remove(const std::string& service, const std::string& account);  // kItemNotFound when absent

    // Convenience over set/find/remove for a secret text; an absent item reads as none.
    base::Result<void> setSecret(const std::string& service, const std::string& account, const std::optional<std::string>& secret);
    std::optional<std::string> secret(const std::string& service, const std::string& account) const;

    const std::filesystem::path& storeFile() const { return m_storeFile; }

private:
    using Key = std::pair<std::string, std::string>;
    base::Result<void> changeItems(const std::function<base::Result<void>(std::map<Key, KeychainItem>&)>& change);
    base::Result<void> loadLocked() const;
    base::Result<void> saveLocked(const std::map<Key, KeychainItem>& items) const;
    base::Result<base::Data> keyLocked(bool create) const;

    std::filesystem::path m_storeFile;
    std::filesystem::path m_keyFile;
    mutable std::mutex m_mutex;
    mutable bool m_loaded = false;
    mutable std::map<Key, KeychainItem> m_items;
};

} // namespace sec

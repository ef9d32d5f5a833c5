#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "sec/Keychain.h"

namespace sec {

// Where a keychain keeps its items. The keychain itself decides add against
// update and serialises callers; a backend only reads, writes and erases one
// item at a time. Errors carry Keychain's domain and status codes.
class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;
    // None when the item is absent.
    virtual base::Result<std::optional<KeychainItem>> find(const std::string& service, const std::string& account) = 0;
    // Adds the item or replaces the one with the same service and account.
    virtual base::Result<void> store(const KeychainItem& item) = 0;
    // False when there was no such item.
    virtual base::Result<bool> erase(const std::string& service, const std::string& account) = 0;
};

// The items in one AES-256-GCM file with the key in a separate 0600 file.
class KeychainFileBackend final : public KeychainBackend {
public:
    KeychainFileBackend(std::filesystem::path storeFile, std::filesystem::path keyFile);
    ~KeychainFileBackend() override;

    base::Result<std::optional<KeychainItem>> find(const std::string& service, const std::string& account) override;
    base::Result<void> store(const KeychainItem& item) override;
    base::Result<bool> erase(const std::string& service, const std::string& account) override;

    // Every item, for moving them elsewhere; an absent file has none.
    base::Result<std::vector<KeychainItem>> allItems();
    // Drops the given items; the file goes once it would hold none.
    base::Result<void> eraseItems(const std::vector<std::pair<std::string, std::string>>& keys);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The items in the desktop's Secret Service (libsecret), one item per
// service and account under the schema kSchemaName, scoped to one keychain
// location so that two containers of one user never read each other's items.
// Every call gives up after the time-out with kNotAvailable.
class KeychainSecretServiceBackend final : public KeychainBackend {
public:
    static constexpr const char* kSchemaName = "com.example.corvane.Keychain";

    // Connects to the session bus and its Secret Service, and checks that a
    // default collection exists and is unlocked, asking the desktop to unlock
    // it when it is not (which may prompt the user, for at most
    // `unlockTimeout`). An error when there is no bus, no service, no default
    // collection, a collection left locked, or no answer within `timeout`.
    static base::Result<std::unique_ptr<KeychainSecretServiceBackend>> connect(
        const std::string& scope, std::chrono::milliseconds timeout, std::chrono::milliseconds unlockTimeout);
    ~KeychainSecretServiceBackend() override;

    base::Result<std::optional<KeychainItem>> find(const std::string& service, const std::string& account) override;
    base::Result<void> store(const KeychainItem& item) override;
    base::Result<bool> erase(const std::string& service, const std::string& account) override;

private:
    struct State;
    explicit KeychainSecretServiceBackend(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// The error every backend reports, in the keychain's domain.
base::Error keychainError(long status, const std::string& reason);

} // namespace sec

/*
 * Stores secrets by service and account in a backend that is either the Secret Service or an
 * encrypted file. The public calls take m_mutex and get the backend from backendLocked, which
 * chooses it on first use and remembers the choice or the failure. When the service is chosen,
 * items left in the file are moved into it first. add, update, set, remove and find then work on
 * the backend, while setSecret and secret are built on those calls.
 */
#include "sec/Keychain.h"

#include <vector>

#include "sec/KeychainBackend.h"

namespace sec {
namespace fs = std::filesystem;

base::Error keychainError(long status, const std::string& reason) {
    return base::Error(Keychain::kErrorDomain, status, "Keychain operation failed", reason);
}

namespace {

// The Secret Service items of one keychain carry the place of its file, made
// absolute so that a relative path names the same keychain from any folder.
std::string scopeOf(const fs::path& storeFile) {
    std::error_code ec;
    fs::path abs = fs::absolute(storeFile, ec);
    // Relative to /srv, "a/../keys" becomes "/srv/keys". The clean-up works on the text alone and
    // does not resolve symbolic links. If no absolute path can be had, the path is used as given.
    return (ec ? storeFile : abs).lexically_normal().string();
}

} // namespace

Keychain::Keychain(fs::path storeFile, fs::path keyFile, KeychainOptions options)
    : m_storeFile(std::move(storeFile)), m_keyFile(std::move(keyFile)), m_options(options) {}

Keychain::~Keychain() = default;

// Must be called with m_mutex held, since it fills the mutable members. The pointer it returns
// stays owned by the Keychain.
base::Result<KeychainBackend*> Keychain::backendLocked() const {
    if (!m_opened) {
        // Set before the attempt, so that the choice is made once: later calls reuse the backend
        // or repeat the stored error, without connecting again.
        m_opened = true;
        if (m_options.storage != KeychainStorage::encryptedFile) {
            auto service = KeychainSecretServiceBackend::connect(scopeOf(m_storeFile), m_options.timeout,
                                                                 m_options.unlockTimeout);
            if (service) {
                // The backend has to be in place before the migration, which stores through
                // m_backend.
                m_backend = std::move(*service);
                m_storage = KeychainStorage::secretService;
                migrateFileItemsLocked();
            } else if (m_options.storage == KeychainStorage::secretService) {
                // The service was asked for by name, so its failure is kept as an error and the
                // file is not used instead. With a storage option that names neither kind, the
                // code below falls back to the file.
                m_storage = KeychainStorage::secretService;
                m_openError = service.error();
            }
        }
        if (!m_backend && !m_openError) {
            m_backend = std::make_unique<KeychainFileBackend>(m_storeFile, m_keyFile);
            m_storage = KeychainStorage::encryptedFile;
        }
    }
    if (m_openError) {
        return *m_openError;
    }
    return m_backend.get();
}

// Items written while no Secret Service was there move into it, so that a
// sign-in made then is kept. The file's items win over the service's: they
// were written after the service was last in use. What cannot be moved stays
// in the file for the next time.
void Keychain::migrateFileItemsLocked() const {
    std::error_code ec;
    if (!fs::exists(m_storeFile, ec)) {
        return;
    }
    KeychainFileBackend file(m_storeFile, m_keyFile);
    auto items = file.allItems();
    if (!items) {
        return;  // an unreadable file stays as it is; nothing in it can be recovered here
    }
    // Lists only items the service has accepted. They are erased from the file after the stores,
    // so an interruption leaves an item in both places and not in neither.
    std::vector<std::pair<std::string, std::string>> moved;
    for (const auto& item : *items) {
        if (m_backend->store(item)) {
            moved.emplace_back(item.service, item.account);
        }
    }
    (void)file.eraseItems(moved);
}

KeychainStorage Keychain::storage() const {
    // The backend must be opened first, as that is what settles m_storage. The result can be
    // ignored: a failed connection to a required service still reports secretService.
    std::lock_guard lock(m_mutex);
    (void)backendLocked();
    return m_storage;
}

base::Result<void> Keychain::add(const KeychainItem& item) {
    if (item.service.empty() && item.account.empty()) {
        return keychainError(kParamError, "An item needs a service or an account.");
    }
    std::lock_guard lock(m_mutex);
    auto backend = backendLocked();
    if (!backend) {
        return backend.error();
    }
    // The answer has two layers: the outer result tells whether the look-up worked, the optional
    // inside it whether there is such an item. The lock is held from here through store, so no
    // other call on this object can add the item in between.
    auto existing = (*backend)->find(item.service, item.account);
    if (!existing) {
        return existing.error();
    }
    if (*existing) {
        return keychainError(kDuplicateItem, "The item exists already.");
    }
    return (*backend)->store(item);
}

base::Result<void> Keychain::update(const KeychainItem& item) {
    std::lock_guard lock(m_mutex);
    auto backend = backendLocked();
    if (!backend) {
        return backend.error();
    }
    auto existing = (*backend)->find(item.service, item.account);
    if (!existing) {
        return existing.error();
    }
    // The reverse of add: a missing item is an error and is not created. set is the call that
    // stores in both cases.
    if (!*existing) {
        return keychainError(kItemNotFound, "The item does not exist.");
    }
    return (*backend)->store(item);
}

base::Result<void> Keychain::set(const KeychainItem& item) {
    if (item.service.empty() && item.account.empty()) {
        return keychainError(kParamError, "An item needs a service or an account.");
    }
    std::lock_guard lock(m_mutex);
    auto backend = backendLocked();
    if (!backend) {
        return backend.error();
    }
    return (*backend)->store(item);
}

base::Result<void> Keychain::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(m_mutex);
    auto backend = backendLocked();
    if (!backend) {
        return backend.error();
    }
    auto erased = (*backend)->erase(service, account);
    if (!erased) {
        return erased.error();
    }
    // erase reports success even when there was nothing to erase; that case becomes kItemNotFound
    // here.
    if (!*erased) {
        return keychainError(kItemNotFound, "The item does not exist.");
    }
    return {};
}

base::Result<KeychainItem> Keychain::find(const std::string& service, const std::string& account) const {
    std::lock_guard lock(m_mutex);
    auto backend = backendLocked();
    if (!backend) {
        return backend.error();
    }
    auto item = (*backend)->find(service, account);
    if (!item) {
        return item.error();
    }
    if (!*item) {
        return keychainError(kItemNotFound, "The item does not exist.");
    }
    return std::move(**item);
}

// Takes no lock itself, because remove, find and set each lock m_mutex.
base::Result<void> Keychain::setSecret(const std::string& service, const std::string& account,
                                       const std::optional<std::string>& secret) {
    if (!secret) {
        auto r = remove(service, account);
        // Clearing a secret that is not there counts as done, so the call can be repeated; other
        // errors are passed on.
        if (!r && r.error().code() == kItemNotFound) {
            return {};
        }
        return r;
    }
    auto existing = find(service, account);
    // set writes the whole item, so the generic data already stored is carried over; without it, a
    // new secret would wipe that data.
    KeychainItem item{service, account, *secret, existing ? existing->generic : base::Data{}};
    return set(item);
}

std::optional<std::string> Keychain::secret(const std::string& service, const std::string& account) const {
    auto item = find(service, account);
    // Missing items and backend failures both give none here; use find to tell them apart.
    if (!item) {
        return std::nullopt;
    }
    return item->secret;
}

} // namespace sec

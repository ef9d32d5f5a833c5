/*
 * Keeps two logins in the keychain behind a cache and the tenant in the settings. Getters load an
 * item on first use and then answer from memory; setters go through one write routine that updates
 * the cache first and then stores the whole item. Reading the user or password first moves any
 * value left in the plain settings into the login item. One recursive mutex guards both items.
 */
#include "signin/services/CRFirstGenAuthentication.h"

#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "sec/Keychain.h"

namespace corvane {

namespace {

// Lets a null keychain take the same error paths as a failing one.
base::Error noKeychainError() {
    return base::Error(sec::Keychain::kErrorDomain, sec::Keychain::kNotAvailable, "Keychain operation failed",
                       "The sign-in was given no keychain.");
}

} // namespace

CRFirstGenAuthentication::CRFirstGenAuthentication(CRPreferences& preferences, std::shared_ptr<sec::Keychain> keychain)
    : m_preferences(preferences), m_keychain(std::move(keychain)) {}

void CRFirstGenAuthentication::load(Item& item) {
    if (item.loaded) return;
    auto found = m_keychain ? m_keychain->find(item.identifier, item.identifier)
                            : base::Result<sec::KeychainItem>(noKeychainError());
    if (found) {
        item.account = base::stringFromData(found->generic);
        item.secret = found->secret;
    }
    // Set after a failed find too, so a missing item counts as loaded with empty values and the
    // keychain is not searched for it again.
    item.loaded = true;
}

base::Result<void> CRFirstGenAuthentication::write(Item& item, const std::optional<std::string>& account,
                                                   const std::optional<std::string>& secret) {
    // The item is stored as a whole, so the half that isn't being set must be loaded first. With
    // "ann" and "x" stored, writing only the account "bob" stores "bob" and "x"; without the load
    // the secret would be overwritten with an empty one. A nullopt leaves its half alone, while an
    // empty string is a value and replaces it.
    load(item);
    bool changed = false;
    if (account && *account != item.account) {
        item.account = *account;
        changed = true;
    }
    if (secret && *secret != item.secret) {
        item.secret = *secret;
        changed = true;
    }
    if (!changed) return {};
    sec::KeychainItem stored{item.identifier, item.identifier, item.secret, base::dataFromString(item.account)};
    auto r = m_keychain ? m_keychain->set(stored) : base::Result<void>(noKeychainError());
    if (!r)
        LOG_ERROR("[Credentials] The keychain did not keep the item %@: %@", std::string(item.identifier),
                  r.error().localizedDescription());
    return r;
}

void CRFirstGenAuthentication::reset(Item& item) {
    auto r = m_keychain ? m_keychain->remove(item.identifier, item.identifier) : base::Result<void>(noKeychainError());
    // Removing an item that was not there is an expected outcome, for example when no service
    // account was ever set, so it isn't logged.
    if (!r && r.error().code() != sec::Keychain::kItemNotFound) {
        LOG_ERROR("[Credentials] The keychain did not remove the item %@", std::string(item.identifier));
    }
    item.account.clear();
    item.secret.clear();
    // Keeps later reads on the emptied cache instead of searching the keychain again.
    item.loaded = true;
}

std::string CRFirstGenAuthentication::user() {
    std::lock_guard lock(m_mutex);
    // setUser locks m_mutex again on this thread, which is why the mutex is recursive. A non-empty
    // plain value takes precedence over the name already in the keychain.
    if (auto plain = m_preferences.user(); plain && !plain->empty()) (void)setUser(plain);
    load(m_login);
    return m_login.account;
}

base::Result<void> CRFirstGenAuthentication::setUser(const std::optional<std::string>& user) {
    std::lock_guard lock(m_mutex);
    auto r = write(m_login, user, std::nullopt);
    // A value left here would be moved again on the next read of user() and overwrite a newer
    // name.
    m_preferences.setUser(std::string());
    return r;
}

std::string CRFirstGenAuthentication::password() {
    std::lock_guard lock(m_mutex);
    if (auto plain = m_preferences.password(); plain && !plain->empty()) (void)setPassword(plain);
    load(m_login);
    return m_login.secret;
}

base::Result<void> CRFirstGenAuthentication::setPassword(const std::optional<std::string>& password) {
    std::lock_guard lock(m_mutex);
    auto r = write(m_login, std::nullopt, password);
    // The settings copy goes (the settings store keeps it in the keychain too,
    // under its own name; the login item is the one place for it).
    m_preferences.setPassword(std::nullopt);
    return r;
}

std::string CRFirstGenAuthentication::tenant() {
    auto t = m_preferences.tenant();
    if (!t || t->empty()) {
        m_preferences.setTenant(std::string("default"));
        return "default";
    }
    return *t;
}

// Clearing the tenant with nullopt or an empty string makes the next tenant() call store and
// return "default".
void CRFirstGenAuthentication::setTenant(const std::optional<std::string>& tenant) { m_preferences.setTenant(tenant); }

std::string CRFirstGenAuthentication::serviceUser() {
    std::lock_guard lock(m_mutex);
    load(m_serviceLogin);
    return m_serviceLogin.account;
}

base::Result<void> CRFirstGenAuthentication::setServiceUser(const std::optional<std::string>& user) {
    std::lock_guard lock(m_mutex);
    return write(m_serviceLogin, user, std::nullopt);
}

std::string CRFirstGenAuthentication::servicePassword() {
    std::lock_guard lock(m_mutex);
    load(m_serviceLogin);
    return m_serviceLogin.secret;
}

base::Result<void> CRFirstGenAuthentication::setServicePassword(const std::optional<std::string>& password) {
    std::lock_guard lock(m_mutex);
    return write(m_serviceLogin, std::nullopt, password);
}

void CRFirstGenAuthentication::configureCredentialsItems() {
    std::lock_guard lock(m_mutex);
    auto user = m_preferences.serviceUser();
    auto password = m_preferences.servicePassword();
    // One value without the other counts as no service account and removes the item. The lock is
    // held across both writes, so no other thread's call on this object sees the new user paired
    // with the old password.
    if (user && !user->empty() && password && !password->empty()) {
        (void)setServiceUser(user);
        (void)setServicePassword(password);
    } else {
        reset(m_serviceLogin);
    }
}

void CRFirstGenAuthentication::logout() {
    std::lock_guard lock(m_mutex);
    // Plain settings are not touched here, so a name or password put there later is moved into the
    // login item by the next read.
    reset(m_login);
}

} // namespace corvane

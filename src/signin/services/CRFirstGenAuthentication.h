#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/Result.h"

namespace sec {
class Keychain;
}

namespace corvane {

class CRPreferences;

// The first-generation credentials: the user's login (name and password) and
// the service account, each in one keychain item ("CorvaneAppLoginData",
// "CorvaneAppServiceLoginData"), and the tenant in the settings store.
//
// Each item is one keychain entry whose service is the identifier; the user
// name is its account attribute and the password its secret. Values are
// cached, so writing the value that is already stored does not touch the
// keychain. Writes report whether the keychain kept the value (an error is
// also logged, without the value); the cache keeps the value either way so
// the running app goes on with it.
class CRFirstGenAuthentication {
public:
    static constexpr const char* kLoginItemIdentifier = "CorvaneAppLoginData";
    static constexpr const char* kServiceLoginItemIdentifier = "CorvaneAppServiceLoginData";

    // Over the given settings and keychain. Without a keychain no item is
    // read, and every write reports that nothing was kept.
    CRFirstGenAuthentication(CRPreferences& preferences, std::shared_ptr<sec::Keychain> keychain);

    // A user name or password still found in the plain settings ("key_user",
    // "key_password") is moved into the keychain on the first read.
    std::string user();
    base::Result<void> setUser(const std::optional<std::string>& user);
    std::string password();
    base::Result<void> setPassword(const std::optional<std::string>& password);

    // "default" (also stored) when no tenant is set.
    std::string tenant();
    void setTenant(const std::optional<std::string>& tenant);

    std::string serviceUser();
    base::Result<void> setServiceUser(const std::optional<std::string>& user);
    std::string servicePassword();
    base::Result<void> setServicePassword(const std::optional<std::string>& password);

    // At start: fills the service-account item from the managed configuration
    // (both values non-empty), or removes it.
    void configureCredentialsItems();
    // Forgets the login; the service account and the tenant stay.
    void logout();

private:
    struct Item {
        const char* identifier;
        bool loaded = false;
        std::string account;
        std::string secret;
    };
    void load(Item& item);
    base::Result<void> write(Item& item, const std::optional<std::string>& account,
                             const std::optional<std::string>& secret);
    void reset(Item& item);

    CRPreferences& m_preferences;
    const std::shared_ptr<sec::Keychain> m_keychain;
    std::recursive_mutex m_mutex;
    Item m_login{kLoginItemIdentifier, false, {}, {}};
    Item m_serviceLogin{kServiceLoginItemIdentifier, false, {}, {}};
};

} // namespace corvane

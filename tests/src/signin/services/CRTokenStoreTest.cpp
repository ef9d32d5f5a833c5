#include <gtest/gtest.h>

#include <string>

#include "core/services/CRPreferences.h"
#include "sec/Keychain.h"
#include "signin/services/CRTokenStore.h"
#include "src/signin/services/SigninTestSupport.h"
#include "support/TempDir.h"

namespace corvane {
namespace {

// The tokens are the keychain items that earlier builds kept (the settings'
// service, one fixed key each): a device updated to this build is still
// signed in, and what the store writes an earlier build would read. None of
// them reaches the user-defaults file.
TEST(CRTokenStoreTest, TokensAreTheKeychainItemsEarlierBuildsKept) {
    testing::SigninEnvironment env;
    CRTokenStore store(*env.prefs);
    auto& keychain = *env.keychain();
    using Token = CRTokenStore::Token;
    const struct {
        const char* key;
        Token (CRTokenStore::*read)() const;
        void (CRTokenStore::*write)(const Token&);
    } rows[] = {
        {"accessToken", &CRTokenStore::accessToken, &CRTokenStore::setAccessToken},
        {"refreshToken", &CRTokenStore::refreshToken, &CRTokenStore::setRefreshToken},
        {"idToken", &CRTokenStore::idToken, &CRTokenStore::setIdToken},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        const std::string earlier = std::string("earlier-") + row.key;
        ASSERT_TRUE(keychain.setSecret(CRPreferences::kSecretsService, row.key, earlier).ok());
        EXPECT_EQ((store.*row.read)(), earlier);
        const std::string later = std::string("later-") + row.key + "-5e1f";
        (store.*row.write)(later);
        EXPECT_EQ(keychain.secret(CRPreferences::kSecretsService, row.key), later);
        EXPECT_EQ(testsupport::readFile(env.defaultsFile()).find(later), std::string::npos);
    }

    store.clear();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_FALSE((store.*row.read)());
        EXPECT_FALSE(keychain.secret(CRPreferences::kSecretsService, row.key));
    }
}

} // namespace
} // namespace corvane

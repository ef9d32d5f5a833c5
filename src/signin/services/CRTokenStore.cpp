/*
 * Passes each token straight through to the preferences under its fixed key; nothing is cached
 * here, so a read asks the preferences every time.
 */
#include "signin/services/CRTokenStore.h"

#include "core/services/CRPreferences.h"

namespace corvane {

CRTokenStore::Token CRTokenStore::accessToken() const { return m_preferences.stringForKey(kAccessTokenKey); }
void CRTokenStore::setAccessToken(const Token& token) { m_preferences.setStringForKey(token, kAccessTokenKey); }
CRTokenStore::Token CRTokenStore::refreshToken() const { return m_preferences.stringForKey(kRefreshTokenKey); }
void CRTokenStore::setRefreshToken(const Token& token) { m_preferences.setStringForKey(token, kRefreshTokenKey); }
CRTokenStore::Token CRTokenStore::idToken() const { return m_preferences.stringForKey(kIdTokenKey); }
void CRTokenStore::setIdToken(const Token& token) { m_preferences.setStringForKey(token, kIdTokenKey); }

// Three separate writes of an empty optional, not one atomic step; a token added to the store must
// be added here too.
void CRTokenStore::clear() {
    setAccessToken(std::nullopt);
    setRefreshToken(std::nullopt);
    setIdToken(std::nullopt);
}

} // namespace corvane

#pragma once

#include <optional>
#include <string>

namespace corvane {

class CRPreferences;

// Where sign-in keeps the tokens of the second-generation back end (access,
// refresh and id token). They are secret settings, kept in the keychain under
// the settings' service and these keys; the keys never change, so that a
// device updated to a newer build still finds its sign-in.
//
// Only sign-in holds one: every other service asks the token source for a
// token, which refreshes it when it has expired, and is told whether someone
// is signed in by a hook the start-up hands it.
class CRTokenStore {
public:
    using Token = std::optional<std::string>;

    static constexpr const char* kAccessTokenKey = "accessToken";
    static constexpr const char* kRefreshTokenKey = "refreshToken";
    static constexpr const char* kIdTokenKey = "idToken";

    // `preferences` outlive the store.
    explicit CRTokenStore(CRPreferences& preferences) : m_preferences(preferences) {}

    Token accessToken() const;
    void setAccessToken(const Token& token);
    Token refreshToken() const;
    void setRefreshToken(const Token& token);
    Token idToken() const;
    void setIdToken(const Token& token);
    // Forgets all three (a sign-out).
    void clear();

private:
    CRPreferences& m_preferences;
};

} // namespace corvane

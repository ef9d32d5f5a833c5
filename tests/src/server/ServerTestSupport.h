#pragma once

#include <memory>
#include <string>

#include "core/services/CRPreferences.h"
#include "src/core/services/CRPreferencesTestSupport.h"

namespace corvane::testing {

// A settings store of its own with the classic server's credential cipher
// settings, a signed-in classic user and a server URL.
class ServerPreferences {
public:
    static constexpr const char* kKey = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY="; // 32 bytes
    static constexpr const char* kIV = "MDEyMzQ1Njc4OWFiY2RlZg==";                      // 16 bytes

    explicit ServerPreferences(const std::string& serverURL = "http://server.example:8080") {
        m_preferences = m_env.start();
        auto& p = *m_preferences;
        p.setStringForKey(std::string(kKey), "classicCredentialKey");
        p.setStringForKey(std::string(kIV), "classicCredentialIV");
        p.setLastValidServerUrl(serverURL);
        p.setDefaultServerUrl(serverURL);
        p.setUser(std::string("pilot"));
        p.setSignedInUser(std::string("pilot"));
        p.setPassword(std::string("secret"));
        p.setBackendVersion(std::string());
    }
    CRPreferences& operator*() { return *m_preferences; }
    CRPreferences* operator->() { return m_preferences.get(); }
    CRPreferences& get() { return *m_preferences; }
    PreferencesEnvironment& env() { return m_env; }

private:
    PreferencesEnvironment m_env;
    std::unique_ptr<CRPreferences> m_preferences;
};

} // namespace corvane::testing

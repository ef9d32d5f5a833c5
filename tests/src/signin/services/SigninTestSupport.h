#pragma once

#include <memory>

#include "base/Base64.h"
#include "sec/Keychain.h"
#include "src/core/services/CRPreferencesTestSupport.h"

namespace corvane::testing {

// A settings store and keychain of their own in a temporary folder.
class SigninEnvironment : public PreferencesEnvironment {
public:
    SigninEnvironment() {
        prefs = start();
        // The classic server's cipher key and IV (any well-formed pair will do here).
        prefs->setStringForKey(base::Base64::encode(std::string(32, 'k')), "classicCredentialKey");
        prefs->setStringForKey(base::Base64::encode(std::string(16, 'i')), "classicCredentialIV");
    }
    std::unique_ptr<CRPreferences> prefs;
};

// A JWT whose payload is `payloadJSON` (header and signature are not checked here).
inline std::string jwtWithPayload(const std::string& payloadJSON) {
    auto url = [](std::string s) {
        for (char& c : s) {
            if (c == '+')
                c = '-';
            else if (c == '/')
                c = '_';
        }
        while (!s.empty() && s.back() == '=') s.pop_back();
        return s;
    };
    return url(base::Base64::encode(std::string(R"({"alg":"none"})"))) + "." + url(base::Base64::encode(payloadJSON)) +
           ".sig";
}

} // namespace corvane::testing

#pragma once

#include <functional>
#include <optional>
#include <string>

namespace corvane {

class CRPreferences;

// The first-generation credentials that classic requests carry, as the
// sign-in keeps them: user, tenant ("default" when none is stored), the
// plain password (JSON token request only) and the password in the form the
// classic server receives (AES-256-CBC with the key and IV of the settings
// "classicCredentialKey" and "classicCredentialIV", Base64).
struct CRClassicCredentials {
    std::string user;
    std::string tenant = "default";
    std::optional<std::string> password;
    std::string hashedCredentials;
    // Nobody is signed in while this is empty.
    std::string signedInUser;

    // Where the credentials of the moment come from: the sign-in hands one
    // to the start-up, which gives it to every service that builds classic
    // requests.
    using Source = std::function<CRClassicCredentials(const CRPreferences&)>;

    // Read from the settings store (the sign-in stores them there).
    static CRClassicCredentials fromPreferences(const CRPreferences& preferences);
    // From `source`, or from the settings store when none was handed down.
    static CRClassicCredentials from(const Source& source, const CRPreferences& preferences);

    // The classic server's form of `text`; none when the key or IV setting is
    // missing or malformed.
    static std::optional<std::string> encryptWithString(const std::string& text, const CRPreferences& preferences);
};

} // namespace corvane

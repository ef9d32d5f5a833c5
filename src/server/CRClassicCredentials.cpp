/*
 * Assembles the credentials of a classic request, from the source handed in or else from the
 * settings store, and encrypts the password with the key and IV kept in those settings.
 */
#include "server/CRClassicCredentials.h"

#include "base/Base64.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "sec/Cipher.h"

namespace corvane {

CRClassicCredentials CRClassicCredentials::from(const Source& source, const CRPreferences& preferences) {
    return source ? source(preferences) : fromPreferences(preferences);
}

CRClassicCredentials CRClassicCredentials::fromPreferences(const CRPreferences& preferences) {
    CRClassicCredentials c;
    c.user = preferences.user().value_or("");
    auto tenant = preferences.tenant();
    c.tenant = tenant && !tenant->empty() ? *tenant : "default";
    c.password = preferences.password();
    // A missing password is encrypted as empty text. A failed encryption does not stop the read:
    // it shows only as an empty `hashedCredentials`.
    c.hashedCredentials = encryptWithString(c.password.value_or(""), preferences).value_or("");
    c.signedInUser = preferences.signedInUser().value_or("");
    return c;
}

std::optional<std::string> CRClassicCredentials::encryptWithString(const std::string& text,
                                                                   const CRPreferences& preferences) {
    auto keyText = preferences.stringForKey("classicCredentialKey");
    auto ivText = preferences.stringForKey("classicCredentialIV");
    if (!keyText || !ivText) {
        LOG_ERROR("[Credentials] The classic credential key or IV setting is missing");
        return std::nullopt;
    }
    auto key = base::Base64::decode(*keyText);
    auto iv = base::Base64::decode(*ivText);
    // The sizes are checked on the decoded bytes, since Base64 text is longer: a 32-byte AES-256
    // key takes 44 characters and a 16-byte IV takes 24.
    if (!key || !iv || key->size() != sec::Cipher::kKeySize || iv->size() != sec::Cipher::kBlockSize) {
        LOG_ERROR("[Credentials] The classic credential key or IV setting is malformed");
        return std::nullopt;
    }
    auto encrypted = sec::Cipher::encryptToBase64(text, *key, *iv);
    if (!encrypted) return std::nullopt;
    return *encrypted;
}

} // namespace corvane

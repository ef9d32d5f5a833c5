#include "server/CRClassicCredentials.h"

#include <mutex>

#include "base/Base64.h"
#include "core/CRPreferences.h"
#include "log/Log.h"
#include "sec/Cipher.h"

namespace corvane {

namespace {
std::mutex g_mutex;
std::function<CRClassicCredentials(const CRPreferences&)> g_provider;
} // namespace

void CRClassicCredentials::setProvider(std::function<CRClassicCredentials(const CRPreferences&)> provider) {
    std::lock_guard lock(g_mutex);
    g_provider = std::move(provider);
}

CRClassicCredentials CRClassicCredentials::current(const CRPreferences& preferences) {
    std::function<CRClassicCredentials(const CRPreferences&)> provider;
    {
        std::lock_guard lock(g_mutex);
        provider = g_provider;
    }
    return provider ? provider(preferences) : fromPreferences(preferences);
}

CRClassicCredentials CRClassicCredentials::fromPreferences(const CRPreferences& preferences) {
    CRClassicCredentials c;
    c.user = preferences.user().value_or("");
    auto tenant = preferences.tenant();
    c.tenant = tenant && !tenant->empty() ? *tenant : "default";
    c.password = preferences.password();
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
    if (!key || !iv || key->size() != sec::Cipher::kKeySize || iv->size() != sec::Cipher::kBlockSize) {
        LOG_ERROR("[Credentials] The classic credential key or IV setting is malformed");
        return std::nullopt;
    }
    auto encrypted = sec::Cipher::encryptToBase64(text, *key, *iv);
    if (!encrypted) return std::nullopt;
    return *encrypted;
}

} // namespace corvane

#pragma once

#include <string>
#include <vector>

namespace corvane {

class CRPreferences;

// One key of the managed configuration (and of the assets package's
// "configuration.plist") and how it lands in the settings store.
struct CRConfigurationKey {
    enum class Conversion { String, Bool, Integer, Double, ModuleStatus };
    const char* key;
    Conversion conversion;
    // The empty string is applied too (only "OAuthPrompt" and "LogoutButtonAtHomeEnabled").
    bool acceptsEmpty;
    void (*apply)(CRPreferences& preferences, const std::string& value);
};

// The keys in the order in which the import applies them.
const std::vector<CRConfigurationKey>& configurationKeys();

} // namespace corvane

#pragma once

#include <functional>
#include <optional>
#include <string>

namespace corvane {

// The app core's answer to "may the user sign out now?": the modules' notes on
// data that a sign-out would lose (each note on a line of its own, so a
// non-empty answer begins with a line break), or none when nothing would be
// lost. The app core installs the provider that asks the module manager;
// without one nothing is reported. Main thread only.
class CRModuleDataWarning {
public:
    using Provider = std::function<std::optional<std::string>()>;

    static void setProvider(Provider provider) { slot() = std::move(provider); }

    // None when no provider is installed or it answers empty text.
    static std::optional<std::string> moduleDataWarningBeforeSignOut() {
        if (!slot()) return std::nullopt;
        auto text = slot()();
        if (!text || text->empty()) return std::nullopt;
        return text;
    }

private:
    static Provider& slot() {
        static Provider provider;
        return provider;
    }
};

} // namespace corvane

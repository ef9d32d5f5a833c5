#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace corvane {

// The app core's answer to "may the user sign out now?": the modules' notes on
// data that a sign-out would lose (each note on a line of its own, so a
// non-empty answer begins with a line break), or none when nothing would be
// lost. The app core hands in the provider that asks the module manager;
// without one nothing is reported. Main thread only.
class CRModuleDataWarning {
public:
    using Provider = std::function<std::optional<std::string>()>;

    CRModuleDataWarning() = default;
    explicit CRModuleDataWarning(Provider provider) : m_provider(std::move(provider)) {}

    // None when there is no provider or it answers empty text.
    std::optional<std::string> moduleDataWarningBeforeSignOut() const {
        if (!m_provider) return std::nullopt;
        auto text = m_provider();
        if (!text || text->empty()) return std::nullopt;
        return text;
    }

private:
    Provider m_provider;
};

} // namespace corvane

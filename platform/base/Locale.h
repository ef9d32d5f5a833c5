#pragma once

#include <string>

namespace base {

// A locale identifier as ICU understands it ("en_US_POSIX", "de_DE").
class Locale {
public:
    explicit Locale(std::string identifier) : m_identifier(std::move(identifier)) {}

    // The fixed locale for machine-readable dates and numbers.
    static Locale posix() { return Locale("en_US_POSIX"); }
    // The user's locale from LC_ALL, else LANG ("de_DE.UTF-8" -> "de_DE");
    // "en_US_POSIX" when neither is set or they name the C/POSIX locale.
    static Locale current();

    const std::string& identifier() const { return m_identifier; }
    bool operator==(const Locale&) const = default;

private:
    std::string m_identifier;
};

} // namespace base

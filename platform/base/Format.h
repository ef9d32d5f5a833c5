#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/Value.h"

namespace base {

// One argument of base::format: text, a number or none.
class FormatArgument {
public:
    FormatArgument(std::nullptr_t) {}
    FormatArgument(const char* text) {
        if (text)
            m_v = std::string_view(text);
    }
    FormatArgument(std::string_view text) : m_v(text) {}
    FormatArgument(const std::string& text) : m_v(std::string_view(text)) {}
    FormatArgument(const std::optional<std::string>& text) {
        if (text)
            m_v = std::string_view(*text);
    }
    template <std::signed_integral T>
    FormatArgument(T value) : m_v(static_cast<std::int64_t>(value)) {}
    template <std::unsigned_integral T>
        requires(!std::same_as<T, bool>)
    FormatArgument(T value) : m_v(static_cast<std::uint64_t>(value)) {}
    FormatArgument(bool value) : m_v(static_cast<std::int64_t>(value ? 1 : 0)) {}
    FormatArgument(double value) : m_v(value) {}
    FormatArgument(float value) : m_v(static_cast<double>(value)) {}
    // Text of a string or number value; none for other values.
    FormatArgument(const Value& value);

    bool isNull() const { return m_v.index() == 0; }
    // For %@ and %s; none answers "(null)".
    std::string text() const;
    std::int64_t signedValue() const;
    std::uint64_t unsignedValue() const;
    double realValue() const;

private:
    std::variant<std::monostate, std::string_view, std::string, std::int64_t, std::uint64_t, double> m_v;
};

// printf-style formatting of localized format texts. Supports %@ and %s (text;
// none and missing arguments print "(null)"), %d %i %u %x %X %o %c with any
// length modifier (%ld, %lu, %lld, %zu, ...), %f %e %g and their upper-case
// forms, flags, width and precision (%.1f, %5d, %-10@), %% and positional
// arguments (%1$@, %2$d). Unknown directives are copied as they stand.
std::string formatArguments(std::string_view format, std::span<const FormatArgument> arguments);

template <class... Args>
std::string format(std::string_view formatText, const Args&... args) {
    const std::array<FormatArgument, sizeof...(Args)> list{FormatArgument(args)...};
    return formatArguments(formatText, list);
}

} // namespace base

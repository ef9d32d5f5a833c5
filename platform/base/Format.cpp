/*
 * Renders printf-style texts from arguments that know their own type. formatArguments scans the
 * text once, parses each directive, picks its argument and rebuilds a reduced spec for it. The
 * conversion letter selects the FormatArgument accessor, which converts what is stored, so a
 * directive that does not suit its argument still gets a value of the type it needs. Numbers are
 * then printed by snprintf, while text is cut and padded here, in code points.
 */
#include "base/Format.h"

#include <cstdio>
#include <limits>

#include "base/TextEncoding.h"

namespace base {

namespace {

// Bounds the output one directive can ask for: "%999999d" is padded to 1024 columns.
constexpr int kMaxWidth = 1024;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a decimal number at text[i]; -1 when there is none. Clamped.
int readNumber(std::string_view text, std::size_t& i) {
    // -1 keeps an absent number apart from a written 0.
    if (i >= text.size() || !isDigit(text[i]))
        return -1;
    int n = 0;
    while (i < text.size() && isDigit(text[i])) {
        // Clamping at each digit keeps the next n * 10 far inside the range of int, however many
        // digits follow.
        n = std::min(n * 10 + (text[i] - '0'), 1'000'000);
        ++i;
    }
    return n;
}

// The first snprintf only measures; the second writes into a buffer with one more byte for the
// terminator, which is then cut off. The spec must match the type of the value, so callers append
// "ll" for integers. An empty result is possible, as for 0 under "%.0lld".
std::string printfNumber(const std::string& spec, auto value) {
    int length = std::snprintf(nullptr, 0, spec.c_str(), value);
    if (length <= 0)
        return {};
    std::string out(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(out.data(), out.size(), spec.c_str(), value);
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// Cuts `text` to at most `count` code points.
std::string_view firstCodePoints(std::string_view text, int count) {
    std::size_t i = 0;
    for (int n = 0; i < text.size() && n < count; ++n) {
        // Steps over a lead byte, then over its UTF-8 continuation bytes (10xxxxxx), so a
        // character is never split: one code point of "éa" is two bytes.
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return text.substr(0, i);
}

std::size_t codePointCount(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    }
    return n;
}

} // namespace

// Text is kept as a view, not a copy, so it must outlive the argument. Types not listed leave the
// argument null, which prints as "(null)".
FormatArgument::FormatArgument(const Value& value) {
    switch (value.type()) {
    case Value::Type::String:
        m_v = std::string_view(*value.asString());
        break;
    case Value::Type::Integer:
        m_v = *value.asInteger();
        break;
    case Value::Type::Real:
        m_v = *value.asReal();
        break;
    case Value::Type::Boolean:
        m_v = static_cast<std::int64_t>(*value.asBool() ? 1 : 0);
        break;
    default:
        break;
    }
}

std::string FormatArgument::text() const {
    if (auto v = std::get_if<std::string_view>(&m_v))
        return std::string(*v);
    if (auto v = std::get_if<std::string>(&m_v))
        return *v;
    if (auto v = std::get_if<std::int64_t>(&m_v))
        return std::to_string(*v);
    if (auto v = std::get_if<std::uint64_t>(&m_v))
        return std::to_string(*v);
    if (auto v = std::get_if<double>(&m_v))
        return *Value(*v).stringValue();
    return "(null)";
}

// Unsigned values above the signed maximum wrap, so 2^64 - 1 becomes -1. Null gives 0.
std::int64_t FormatArgument::signedValue() const {
    if (auto v = std::get_if<std::int64_t>(&m_v))
        return *v;
    if (auto v = std::get_if<std::uint64_t>(&m_v))
        return static_cast<std::int64_t>(*v);
    if (auto v = std::get_if<double>(&m_v))
        return Value(*v).integerValue();
    if (auto v = std::get_if<std::string_view>(&m_v))
        return Value::integerFromString(*v);
    if (auto v = std::get_if<std::string>(&m_v))
        return Value::integerFromString(*v);
    return 0;
}

// Everything but a stored unsigned value goes through signedValue, so -1 under %u prints
// 18446744073709551615.
std::uint64_t FormatArgument::unsignedValue() const {
    if (auto v = std::get_if<std::uint64_t>(&m_v))
        return *v;
    return static_cast<std::uint64_t>(signedValue());
}

// Integers beyond 2^53 may be rounded, as a double cannot hold them all.
double FormatArgument::realValue() const {
    if (auto v = std::get_if<double>(&m_v))
        return *v;
    if (auto v = std::get_if<std::int64_t>(&m_v))
        return static_cast<double>(*v);
    if (auto v = std::get_if<std::uint64_t>(&m_v))
        return static_cast<double>(*v);
    if (auto v = std::get_if<std::string_view>(&m_v))
        return Value::doubleFromString(*v);
    if (auto v = std::get_if<std::string>(&m_v))
        return Value::doubleFromString(*v);
    return 0.0;
}

std::string formatArguments(std::string_view format, std::span<const FormatArgument> arguments) {
    // Never destroyed: threads that outlive the statics still log.
    static const FormatArgument& kMissing = *new FormatArgument(nullptr);
    std::string out;
    out.reserve(format.size() + 16);
    std::size_t nextArgument = 0;
    std::size_t i = 0;
    while (i < format.size()) {
        char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        // The position of the "%" is kept so that an unfinished or unknown directive can be copied
        // whole.
        std::size_t start = i++;
        if (i < format.size() && format[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // %[position$][flags][width][.precision][length]conversion
        std::optional<std::size_t> position;
        {
            // Looks ahead with a separate index, because the digits may be a width: "%5d" has no
            // "$" after the 5, so i stays put and the 5 is read again below. "%2$d" gives index 1.
            std::size_t j = i;
            int n = readNumber(format, j);
            if (n > 0 && j < format.size() && format[j] == '$') {
                position = static_cast<std::size_t>(n - 1);
                i = j + 1;
            }
        }
        std::string flags;
        // A leading 0 is taken here as a flag, so "%05d" yields flag "0" and width 5.
        while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos)
            flags += format[i++];
        int width = readNumber(format, i);
        int precision = -1;
        if (i < format.size() && format[i] == '.') {
            ++i;
            // A point without digits means precision 0, as in C.
            precision = std::max(readNumber(format, i), 0);
        }
        // Length modifiers are dropped, since integers are held in 64 bits: "%hd" prints 70000 in
        // full.
        while (i < format.size() && std::string_view("hlqLzjt").find(format[i]) != std::string_view::npos)
            ++i;
        // The text ended inside a directive, so "50%" comes out unchanged.
        if (i >= format.size()) {
            out.append(format.substr(start));
            break;
        }
        char conversion = format[i++];
        width = std::min(width, kMaxWidth);
        precision = std::min(precision, kMaxWidth);

        // A positional directive leaves the running counter alone: "%2$@ %@" with a and b gives "b
        // a".
        std::size_t index = position ? *position : nextArgument++;
        const FormatArgument& argument = index < arguments.size() ? arguments[index] : kMissing;

        std::string spec = "%" + flags;
        if (width >= 0)
            spec += std::to_string(width);
        if (precision >= 0)
            spec += "." + std::to_string(precision);

        switch (conversion) {
        case '@':
        case 's': {
            std::string text = argument.text();
            std::string_view shown = precision >= 0 ? firstCodePoints(text, precision) : std::string_view(text);
            std::size_t length = codePointCount(shown);
            // Testing width > 0 first keeps the -1 of an absent width from turning into a huge
            // unsigned number. "%5@" with "abc" pads by 2.
            std::size_t pad = width > 0 && static_cast<std::size_t>(width) > length ? width - length : 0;
            bool left = flags.find('-') != std::string::npos;
            if (!left)
                out.append(pad, ' ');
            out.append(shown);
            if (left)
                out.append(pad, ' ');
            break;
        }
        case 'd':
        case 'i':
            out += printfNumber(spec + "lld", static_cast<long long>(argument.signedValue()));
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            // The cast makes the value exactly the type that "ll" promises to snprintf, whatever
            // type std::uint64_t stands for.
            out += printfNumber(spec + "ll" + conversion, static_cast<unsigned long long>(argument.unsignedValue()));
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            out += printfNumber(spec + conversion, argument.realValue());
            break;
        case 'c':
        case 'C': {
            // Numbers past the last Unicode code point become U+FFFD. Width and precision have no
            // effect on this conversion.
            auto code = argument.unsignedValue();
            TextEncoding::appendUtf8(out, code > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(code));
            break;
        }
        // With the argument given back, "%y %d" and 7 print "%y 7".
        default:
            // Not a directive we know: keep the text, take back the argument.
            if (!position)
                --nextArgument;
            out.append(format.substr(start, i - start));
            break;
        }
    }
    return out;
}

} // namespace base

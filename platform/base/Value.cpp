/*
 * Reads, converts, compares and prints a variant that holds one property-list value. The strict
 * readers answer for a matching alternative, and the coercing ones switch on type() and
 * dereference the strict result, which the case label guarantees is present. Strings go on to the
 * FromString parsers, which judge a leading prefix and ignore the rest. type() is the variant's
 * index cast to the enum, so both lists must keep the same order.
 */
#include "base/Value.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace base {

namespace {

// A fixed set of ASCII characters, so the answer does not depend on the locale as std::isspace
// would.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The result is a view into the caller's text. For all-blank text i reaches size(), and substr
// then gives an empty view.
std::string_view skipBlanks(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    return text.substr(i);
}

std::string formatReal(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    char buffer[64];
    // Without a precision, to_chars writes the shortest digits that read back as the same double:
    // 1.5 gives "1.5" and 5.0 gives "5". These fit easily in the buffer. No terminator is written,
    // so the length comes from result.ptr.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

void describe(const Value& value, std::string& out) {
    switch (value.type()) {
    case Value::Type::Null:
        out += "null";
        break;
    case Value::Type::String:
        out += '"';
        out += *value.asString();
        out += '"';
        break;
    case Value::Type::Integer:
        out += std::to_string(*value.asInteger());
        break;
    case Value::Type::Real:
        out += formatReal(*value.asReal());
        break;
    case Value::Type::Boolean:
        out += *value.asBool() ? "true" : "false";
        break;
    case Value::Type::Date:
        out += "date(" + formatReal(value.asDate()->timeIntervalSince1970()) + ")";
        break;
    case Value::Type::Data:
        out += "data(" + std::to_string(value.asData()->size()) + " bytes)";
        break;
    case Value::Type::Array: {
        out += '[';
        bool first = true;
        for (const auto& item : *value.asArray()) {
            if (!first)
                out += ", ";
            first = false;
            describe(item, out);
        }
        out += ']';
        break;
    }
    case Value::Type::Dictionary: {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : *value.asDictionary()) {
            if (!first)
                out += ", ";
            first = false;
            out += key;
            out += ": ";
            describe(item, out);
        }
        out += '}';
        break;
    }
    }
}

} // namespace

std::optional<std::int64_t> Value::asInteger() const {
    if (auto v = std::get_if<std::int64_t>(&m_v))
        return *v;
    return std::nullopt;
}

std::optional<double> Value::asReal() const {
    if (auto v = std::get_if<double>(&m_v))
        return *v;
    if (auto v = std::get_if<std::int64_t>(&m_v))
        return static_cast<double>(*v);
    return std::nullopt;
}

std::optional<bool> Value::asBool() const {
    if (auto v = std::get_if<bool>(&m_v))
        return *v;
    return std::nullopt;
}

std::optional<base::Date> Value::asDate() const {
    if (auto v = std::get_if<base::Date>(&m_v))
        return *v;
    return std::nullopt;
}

std::optional<std::string> Value::stringValue() const {
    switch (type()) {
    case Type::String:
        return *asString();
    case Type::Integer:
        return std::to_string(*asInteger());
    case Type::Real:
        return formatReal(*asReal());
    case Type::Boolean:
        return std::string(*asBool() ? "1" : "0");
    default:
        return std::nullopt;
    }
}

std::int64_t Value::integerValue() const {
    switch (type()) {
    case Type::Integer:
        return *asInteger();
    case Type::Real: {
        double d = *asReal();
        // NaN fails both range comparisons below and would reach the cast, which is undefined for
        // it.
        if (std::isnan(d))
            return 0;
        // The literal is 2^63. INT64_MAX itself has no exact double, so the test is >= against the
        // next value up; whatever passes both tests fits the cast, which truncates toward zero
        // (-2.7 gives -2).
        if (d >= 9.2233720368547758e18)
            return std::numeric_limits<std::int64_t>::max();
        if (d <= -9.2233720368547758e18)
            return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(d);
    }
    case Type::Boolean:
        return *asBool() ? 1 : 0;
    case Type::String:
        return integerFromString(*asString());
    default:
        return 0;
    }
}

double Value::doubleValue() const {
    switch (type()) {
    case Type::Integer:
    case Type::Real:
        return *asReal();
    case Type::Boolean:
        return *asBool() ? 1.0 : 0.0;
    case Type::String:
        return doubleFromString(*asString());
    default:
        return 0.0;
    }
}

bool Value::boolValue() const {
    switch (type()) {
    case Type::Boolean:
        return *asBool();
    case Type::Integer:
        return *asInteger() != 0;
    case Type::Real:
        return *asReal() != 0.0;
    case Type::String:
        return boolFromString(*asString());
    default:
        return false;
    }
}

const Value* Value::find(std::string_view key) const {
    auto dict = asDictionary();
    if (!dict)
        return nullptr;
    // The map's transparent comparator takes the string_view directly, without building a
    // std::string. The returned pointer refers into this value's own tree and is valid only while
    // that entry exists.
    auto it = dict->find(key);
    return it == dict->end() ? nullptr : &it->second;
}

std::size_t Value::size() const {
    if (auto a = asArray())
        return a->size();
    if (auto d = asDictionary())
        return d->size();
    return 0;
}

bool Value::boolFromString(std::string_view text) {
    text = skipBlanks(text);
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    // Zeros are skipped so that the first significant character decides: " -05" stops at '5' and
    // is true, while "0.5" stops at the point and is false.
    while (i < text.size() && text[i] == '0')
        ++i;
    if (i >= text.size())
        return false;
    char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::int64_t Value::integerFromString(std::string_view text) {
    text = skipBlanks(text);
    bool negative = false;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate as a negative number so that INT64_MIN fits.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        int digit = text[i] - '0';
        if (overflow)
            continue;
        // Tests before multiplying, since signed overflow is undefined. With value
        // -922337203685477580, digit 8 gives a bound of -922337203685477580 and passes, landing
        // exactly on INT64_MIN; digit 9 gives -922337203685477579 and counts as overflow.
        if (value < (kMin + digit) / 10) {
            overflow = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (overflow)
        return negative ? kMin : std::numeric_limits<std::int64_t>::max();
    if (negative)
        return value;
    // INT64_MIN has no positive counterpart, so negating it would overflow; "9223372036854775808"
    // clamps to the maximum instead.
    if (value == kMin)
        return std::numeric_limits<std::int64_t>::max();
    return -value;
}

double Value::doubleFromString(std::string_view text) {
    text = skipBlanks(text);
    bool negative = false;
    // The sign is taken off here because from_chars accepts no '+'. A second sign, as in "--5",
    // then fails the first-character check and gives 0.0.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Only plain decimal numbers: "inf", "nan" and hex are not numbers here.
    if (text.empty() || !((text[0] >= '0' && text[0] <= '9') || text[0] == '.'))
        return 0.0;
    double value = 0.0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large gives infinity's sign; too small gives zero.
        std::string_view digits = text.substr(0, static_cast<std::size_t>(result.ptr - text.data()));
        auto e = digits.find_first_of("eE");
        bool tiny = e != std::string_view::npos && e + 1 < digits.size() && digits[e + 1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (result.ec != std::errc()) {
        return 0.0;
    }
    return negative ? -value : value;
}

bool Value::operator==(const Value& other) const {
    if (isNumber() && other.isNumber()) {
        // Two integers are compared exactly, because as doubles 2^53 and 2^53 + 1 would look
        // equal.
        if (isInteger() && other.isInteger())
            return *asInteger() == *other.asInteger();
        return *asReal() == *other.asReal();
    }
    // Differing types are unequal here, so true is not equal to 1. Arrays and dictionaries compare
    // their items through this same operator, so [1] equals [1.0].
    return m_v == other.m_v;
}

std::string Value::debugDescription() const {
    std::string out;
    describe(*this, out);
    return out;
}

void PrintTo(const Value& value, std::ostream* out) {
    *out << value.debugDescription();
}

} // namespace base

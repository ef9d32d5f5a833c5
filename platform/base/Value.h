#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/Data.h"
#include "base/Date.h"

namespace base {

class Value;
using ValueArray = std::vector<Value>;
// Keys sorted by byte order, so files and archives come out the same every time.
using ValueDictionary = std::map<std::string, Value, std::less<>>;

// A property-list value: none, text, integer, real, boolean, date, bytes, array
// or dictionary. Values are plain data: copying copies the whole tree.
class Value {
public:
    enum class Type { Null, String, Integer, Real, Boolean, Date, Data, Array, Dictionary };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool value) : m_v(value) {}
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    Value(T value) : m_v(static_cast<std::int64_t>(value)) {}
    Value(double value) : m_v(value) {}
    Value(float value) : m_v(static_cast<double>(value)) {}
    Value(const char* text) : m_v(std::string(text ? text : "")) {}
    Value(std::string text) : m_v(std::move(text)) {}
    Value(std::string_view text) : m_v(std::string(text)) {}
    Value(base::Date date) : m_v(date) {}
    Value(base::Data data) : m_v(std::move(data)) {}
    Value(ValueArray array) : m_v(std::move(array)) {}
    Value(ValueDictionary dictionary) : m_v(std::move(dictionary)) {}

    Type type() const { return static_cast<Type>(m_v.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isString() const { return type() == Type::String; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    bool isNumber() const { return isInteger() || isReal(); }
    bool isBool() const { return type() == Type::Boolean; }
    bool isDate() const { return type() == Type::Date; }
    bool isData() const { return type() == Type::Data; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }

    // Strict reads: the value only when it has that type (a real answers
    // asReal(); an integer answers both asInteger() and asReal()).
    const std::string* asString() const { return std::get_if<std::string>(&m_v); }
    std::optional<std::int64_t> asInteger() const;
    std::optional<double> asReal() const;
    std::optional<bool> asBool() const;
    std::optional<base::Date> asDate() const;
    const base::Data* asData() const { return std::get_if<base::Data>(&m_v); }
    const ValueArray* asArray() const { return std::get_if<ValueArray>(&m_v); }
    ValueArray* asArray() { return std::get_if<ValueArray>(&m_v); }
    const ValueDictionary* asDictionary() const { return std::get_if<ValueDictionary>(&m_v); }
    ValueDictionary* asDictionary() { return std::get_if<ValueDictionary>(&m_v); }

    // Coercing reads, as the user defaults' typed getters answer them.
    // Text of a string, or a number written out ("5", "1.5"; booleans "1"/"0");
    // none for other types.
    std::optional<std::string> stringValue() const;
    // Integer: itself; real: truncated; boolean: 1/0; string: leading decimal
    // integer (integerFromString); anything else 0.
    std::int64_t integerValue() const;
    // Real or integer: itself; boolean: 1/0; string: leading decimal number; else 0.
    double doubleValue() const;
    // Boolean: itself; number: non-zero; string: boolFromString; else false.
    bool boolValue() const;

    // Dictionary member or nullptr (also when this is no dictionary).
    const Value* find(std::string_view key) const;
    // Array or dictionary size, else 0.
    std::size_t size() const;

    // Text rules shared with configuration imports.
    // Skip leading white space, an optional sign, then any "0"s; true when the
    // next character is Y, y, T, t or a digit 1-9 ("YES", "true", "2" are true;
    // "NO", "0", "00", "" are false).
    static bool boolFromString(std::string_view text);
    // Leading decimal integer after white space and an optional sign; 0 when
    // there is none; clamps at the 64-bit limits.
    static std::int64_t integerFromString(std::string_view text);
    // Leading decimal number after white space (C locale); 0.0 when there is none.
    static double doubleFromString(std::string_view text);

    // Same type and equal contents; an integer and a real compare by number.
    bool operator==(const Value& other) const;

    // Compact one-line text for logs and test output.
    std::string debugDescription() const;

private:
    std::variant<std::monostate, std::string, std::int64_t, double, bool, base::Date, base::Data, ValueArray,
                 ValueDictionary>
        m_v;
};

// Lets GoogleTest and logs print values.
void PrintTo(const Value& value, std::ostream* out);

} // namespace base

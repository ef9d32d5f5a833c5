#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ui {

// Appends JSON text to a string as it is written, with no values built in
// between: what the front end is sent for every view at every look, where
// building a tree of values first cost more than the writing. The text is
// the one nlohmann::json's dump gives for the same values (keys in the order
// written, no spaces, texts escaped, broken UTF-8 replaced by U+FFFD, whole
// doubles as "1.0" and the others in their shortest form, non-finite ones as
// null), so the page and the texts it already holds read alike. Commas are
// the writer's; the caller pairs each begin with its end and writes a key
// before each value of an object.
class JSONWriter {
public:
    explicit JSONWriter(std::string& out) : m_out(out) {}

    JSONWriter& beginObject() { return open('{'); }
    JSONWriter& endObject() { return close('}'); }
    JSONWriter& beginArray() { return open('['); }
    JSONWriter& endArray() { return close(']'); }
    JSONWriter& key(std::string_view name);

    JSONWriter& null() { return literal("null"); }
    JSONWriter& boolean(bool b) { return literal(b ? "true" : "false"); }
    JSONWriter& string(std::string_view text);
    JSONWriter& integer(long long n);
    JSONWriter& unsignedInteger(unsigned long long n);
    JSONWriter& real(double x);

    // A value by its C++ type, as a JSON library reads that type: bool,
    // signed and unsigned integers, floating point (a float as the double it
    // widens to), text, and vectors of these.
    template <class T> JSONWriter& value(const T& v) {
        if constexpr (std::is_same_v<T, bool>) return boolean(v);
        else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) return integer(v);
        else if constexpr (std::is_integral_v<T>) return unsignedInteger(v);
        else if constexpr (std::is_floating_point_v<T>) return real(double(v));
        else if constexpr (std::is_same_v<T, std::nullptr_t>) return null();
        else if constexpr (std::is_convertible_v<const T&, std::string_view>) return string(std::string_view(v));
        else {
            beginArray();
            for (const auto& element : v) value(element);
            return endArray();
        }
    }
    template <class T> JSONWriter& member(std::string_view name, const T& v) {
        key(name);
        return value(v);
    }

    // A value already written as JSON text (by a JSONWriter), as the next value.
    JSONWriter& raw(std::string_view text) { return literal(text); }

    // `text` as it stands inside a JSON string (without the quotes), appended to `out`.
    static void appendEscaped(std::string& out, std::string_view text);

private:
    JSONWriter& open(char c) {
        separate();
        m_out += c;
        m_needsComma = false;
        return *this;
    }
    JSONWriter& close(char c) {
        m_out += c;
        m_needsComma = true;
        return *this;
    }
    JSONWriter& literal(std::string_view text) {
        separate();
        m_out += text;
        m_needsComma = true;
        return *this;
    }
    void separate() {
        if (m_needsComma) m_out += ',';
    }

    std::string& m_out;
    // A value or member came before in the same array or object.
    bool m_needsComma = false;
};

} // namespace ui

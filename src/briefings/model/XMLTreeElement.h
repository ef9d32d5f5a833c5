#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/Date.h"
#include "base/XMLElement.h"

namespace corvane {

// Typed reading of the briefing XML: an element of a parsed document with
// accessors that turn an attribute or a child element's text into a string,
// integer, truth value, decimal, enumeration index or date. Each answers none
// when the attribute or element is missing. A null element has nothing.
class XMLTreeElement {
public:
    XMLTreeElement() = default;
    explicit XMLTreeElement(base::XMLElement element) : m_element(element) {}

    const base::XMLElement& element() const { return m_element; }
    bool isNull() const { return m_element.isNull(); }
    explicit operator bool() const { return !m_element.isNull(); }

    std::optional<std::string> stringAttributeOrNilForName(std::string_view name) const;
    std::optional<std::string> idREFAttributeOrNilForName(std::string_view name) const;
    std::optional<std::int32_t> intAttributeOrNilForName(std::string_view name) const;
    std::optional<bool> booleanAttributeOrNilForName(std::string_view name) const;
    std::optional<double> decimalNumberAttributeOrNilForName(std::string_view name) const;
    std::optional<std::int32_t> resetCommandsAttributeOrNilForName(std::string_view name) const;
    std::optional<std::int32_t> changeValueAttributeOrNilForName(std::string_view name) const;
    std::optional<base::Date> dateTimeAttributeOrNilForName(std::string_view name) const;
    std::optional<base::Date> dateAttributeOrNilForName(std::string_view name) const;

    // The first child element of that local name in this element's own
    // namespace (none for a null element or when there is no such child).
    XMLTreeElement elementOrNilForName(std::string_view name) const;
    std::optional<std::string> stringElementOrNilForName(std::string_view name) const;
    std::optional<std::int32_t> intElementOrNilForName(std::string_view name) const;
    std::optional<base::Date> dateElementOrNilForName(std::string_view name) const;

    // Conversions of text, shared with the writers and other readers.
    // Leading white space, an optional sign, then digits; 0 without digits;
    // clamped to 32 bits.
    static std::int32_t intValueOfText(std::string_view text);
    // True when, after white space, a sign and leading zeros, the next
    // character is Y, y, T, t or a digit 1-9.
    static bool boolValueOfText(std::string_view text);
    // A plain decimal with a point; none unless the whole text is one.
    static std::optional<double> decimalValueOfText(std::string_view text);
    // The shortest decimal text that reads back as the same number.
    static std::string textOfDecimal(double value);

    // The two enumerations of sub-folder attributes, as fixed name tables.
    static std::optional<std::int32_t> resetCommandIndex(std::string_view name);
    static std::optional<std::string> resetCommandName(std::optional<std::int32_t> index);
    static std::optional<std::int32_t> changeValueIndex(std::string_view name);
    static std::optional<std::string> changeValueName(std::optional<std::int32_t> index);

private:
    base::XMLElement m_element;
};

} // namespace corvane

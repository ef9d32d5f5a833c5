/*
 * Reads typed values out of a parsed XML element. The accessors first fetch a text, from an
 * attribute or from a child element, and then pass it to a static conversion or to XMLDateHelper.
 * A null element or a missing name stops at the fetch, so the conversions run on text that is
 * really there. What happens to malformed text depends on the type: integers and truth values fall
 * back to 0 and false, while decimals, enumeration names and dates give none.
 */
#include "briefings/model/XMLTreeElement.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "briefings/model/XMLDateHelper.h"

namespace corvane {

namespace {

// A name's position is its index, from "Never" at 0 to "OnLoad" at 4. Reordering or inserting
// entries changes what existing numbers mean.
constexpr std::array<std::string_view, 5> kResetCommands = {"Never", "OnLoadOnBoard", "OnLoadOnGround",
                                                            "OnNewDocument", "OnLoad"};
constexpr std::array<std::string_view, 4> kChangeValues = {"New", "Unchanged", "Revised", "Deactivated"};

// The match is exact: case counts and surrounding white space is not trimmed, so "new" or " New"
// finds nothing in the change values.
template <std::size_t N>
std::optional<std::int32_t> indexIn(const std::array<std::string_view, N>& table, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i] == name) {
            return static_cast<std::int32_t>(i);
        }
    }
    return std::nullopt;
}

template <std::size_t N>
std::optional<std::string> nameIn(const std::array<std::string_view, N>& table, std::optional<std::int32_t> index) {
    // The sign is checked before the cast, because a negative index would turn into a huge
    // unsigned number.
    if (!index || *index < 0 || static_cast<std::size_t>(*index) >= N) {
        return std::nullopt;
    }
    return std::string(table[static_cast<std::size_t>(*index)]);
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

// Characters after the digits are ignored, so "12abc" reads as 12 and "abc" as 0.
std::int32_t XMLTreeElement::intValueOfText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    // One more than the largest 32-bit value, so that "-2147483648" can gather its full magnitude
    // before the sign is applied.
    constexpr std::int64_t kLimit = std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Once the value reaches the limit, further digits are passed over without being added.
        // The last step that still adds gives at most 21474836479, so the 64-bit sum cannot
        // overflow however long the text is. "99999999999" stops growing at 9999999999 and is
        // clamped below to 2147483647.
        if (value < kLimit) {
            value = value * 10 + (text[i] - '0');
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value < std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

bool XMLTreeElement::boolValueOfText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    // Skipping zeros lets the first significant character decide: "007" arrives at 7 and is true,
    // while "0" and "-0" run out of text and are false. "false" stops at its f, which is not among
    // the accepted characters.
    while (i < text.size() && text[i] == '0') {
        ++i;
    }
    if (i >= text.size()) {
        return false;
    }
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::optional<double> XMLTreeElement::decimalValueOfText(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    // std::from_chars does not accept a leading plus sign, so it is taken off here.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // The number has to reach the end of the text: "12,5" stops at the comma and "1e5" at the e,
    // since the fixed format takes no exponent, and both give none. The finite check is needed
    // because from_chars also accepts "inf" and "nan".
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::string XMLTreeElement::textOfDecimal(double value) {
    char buffer[64];
    // std::to_chars ignores the locale, so the decimal separator is a point, as decimalValueOfText
    // expects.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) {
        return "0";
    }
    return std::string(buffer, end);
}

std::optional<std::int32_t> XMLTreeElement::resetCommandIndex(std::string_view name) {
    return indexIn(kResetCommands, name);
}
std::optional<std::string> XMLTreeElement::resetCommandName(std::optional<std::int32_t> index) {
    return nameIn(kResetCommands, index);
}
std::optional<std::int32_t> XMLTreeElement::changeValueIndex(std::string_view name) {
    return indexIn(kChangeValues, name);
}
std::optional<std::string> XMLTreeElement::changeValueName(std::optional<std::int32_t> index) {
    return nameIn(kChangeValues, index);
}

// The null check here also covers the other attribute accessors, which all fetch their text
// through this method.
std::optional<std::string> XMLTreeElement::stringAttributeOrNilForName(std::string_view name) const {
    if (m_element.isNull()) {
        return std::nullopt;
    }
    return m_element.attribute(name);
}

// The reference is returned as its text; it is not resolved to the element it points to.
std::optional<std::string> XMLTreeElement::idREFAttributeOrNilForName(std::string_view name) const {
    return stringAttributeOrNilForName(name);
}

// A present attribute without digits gives 0, so none means that the attribute itself is missing.
std::optional<std::int32_t> XMLTreeElement::intAttributeOrNilForName(std::string_view name) const {
    auto text = stringAttributeOrNilForName(name);
    return text ? std::optional<std::int32_t>(intValueOfText(*text)) : std::nullopt;
}

std::optional<bool> XMLTreeElement::booleanAttributeOrNilForName(std::string_view name) const {
    auto text = stringAttributeOrNilForName(name);
    return text ? std::optional<bool>(boolValueOfText(*text)) : std::nullopt;
}

// Here none has two meanings: the attribute is missing, or its text is not a plain decimal.
std::optional<double> XMLTreeElement::decimalNumberAttributeOrNilForName(std::string_view name) const {
    auto text = stringAttributeOrNilForName(name);
    return text ? decimalValueOfText(*text) : std::nullopt;
}

// An unknown name gives none, just like a missing attribute.
std::optional<std::int32_t> XMLTreeElement::resetCommandsAttributeOrNilForName(std::string_view name) const {
    auto text = stringAttributeOrNilForName(name);
    return text ? resetCommandIndex(*text) : std::nullopt;
}

std::optional<std::int32_t> XMLTreeElement::changeValueAttributeOrNilForName(std::string_view name) const {
    auto text = stringAttributeOrNilForName(name);
    return text ? changeValueIndex(*text) : std::nullopt;
}

std::optional<base::Date> XMLTreeElement::dateTimeAttributeOrNilForName(std::string_view name) const {
    auto text = stringAttributeOrNilForName(name);
    return text ? XMLDateHelper::dateFromXMLDateTime(*text) : std::nullopt;
}

std::optional<base::Date> XMLTreeElement::dateAttributeOrNilForName(std::string_view name) const {
    auto text = stringAttributeOrNilForName(name);
    return text ? XMLDateHelper::dateFromXMLDate(*text) : std::nullopt;
}

// Comparing the local name and the namespace makes the prefix used in the document irrelevant.
// Only direct children are looked at, and when several match, the first in document order wins.
XMLTreeElement XMLTreeElement::elementOrNilForName(std::string_view name) const {
    if (m_element.isNull()) {
        return {};
    }
    const auto ns = m_element.namespaceURI();
    for (const auto& child : m_element.children()) {
        if (child.localName() == name && child.namespaceURI() == ns) {
            return XMLTreeElement(child);
        }
    }
    return {};
}

std::optional<std::string> XMLTreeElement::stringElementOrNilForName(std::string_view name) const {
    auto child = elementOrNilForName(name);
    return child ? std::optional<std::string>(child.element().stringValue()) : std::nullopt;
}

std::optional<std::int32_t> XMLTreeElement::intElementOrNilForName(std::string_view name) const {
    auto text = stringElementOrNilForName(name);
    return text ? std::optional<std::int32_t>(intValueOfText(*text)) : std::nullopt;
}

// Reads the child's text with the date-time patterns. These end with the plain day, so an element
// holding "2024-03-05" is accepted too.
std::optional<base::Date> XMLTreeElement::dateElementOrNilForName(std::string_view name) const {
    auto text = stringElementOrNilForName(name);
    return text ? XMLDateHelper::dateFromXMLDateTime(*text) : std::nullopt;
}

} // namespace corvane

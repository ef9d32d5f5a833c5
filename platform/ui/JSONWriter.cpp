#include "ui/JSONWriter.h"

#include <array>
#include <charconv>
#include <cmath>

// Only for its number formatting (below), so that doubles read as they
// always did; no JSON values are made here.
#include <nlohmann/json.hpp>

namespace ui {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// Whether `c` may stand as it is inside a JSON string: printable ASCII
// other than the quote and the backslash.
constexpr bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

void appendControl(std::string& out, unsigned char c) {
    switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escaped, sizeof escaped);
    }
    }
}

} // namespace

// Well-formed UTF-8 (Unicode's table of well-formed byte sequences: no
// overlong forms, no surrogates, nothing past U+10FFFF) is copied as it is.
// A sequence that breaks off becomes one U+FFFD and the byte that broke it
// is read again as the start of what follows; a byte that starts nothing
// becomes one U+FFFD; so does a sequence cut off by the end of the text.
void JSONWriter::appendEscaped(std::string& out, std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const size_t run = i;
        while (i < n && plain(s[i])) ++i;
        out.append(text.data() + run, i - run);
        if (i == n) break;
        const unsigned char lead = s[i];
        if (lead < 0x80) {
            appendControl(out, lead);
            ++i;
            continue;
        }
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF; // the second byte's range
        if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead == 0xE0) length = 3, low = 0xA0;
        else if (lead == 0xED) length = 3, high = 0x9F;
        else if (lead >= 0xE1 && lead <= 0xEF) length = 3;
        else if (lead == 0xF0) length = 4, low = 0x90;
        else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
        else if (lead == 0xF4) length = 4, high = 0x8F;
        if (length == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        size_t k = 1;
        for (; k < length && i + k < n; ++k) {
            const unsigned char c = s[i + k];
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) break;
        }
        if (k == length) {
            out.append(text.data() + i, length);
        } else {
            out += kReplacement;
        }
        i += k;
    }
}

JSONWriter& JSONWriter::key(std::string_view name) {
    separate();
    m_out += '"';
    appendEscaped(m_out, name);
    m_out += "\":";
    m_needsComma = false;
    return *this;
}

JSONWriter& JSONWriter::string(std::string_view text) {
    separate();
    m_out += '"';
    appendEscaped(m_out, text);
    m_out += '"';
    m_needsComma = true;
    return *this;
}

JSONWriter& JSONWriter::integer(long long n) {
    separate();
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    m_out.append(digits, size_t(end - digits));
    m_needsComma = true;
    return *this;
}

JSONWriter& JSONWriter::unsignedInteger(unsigned long long n) {
    separate();
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    m_out.append(digits, size_t(end - digits));
    m_needsComma = true;
    return *this;
}

JSONWriter& JSONWriter::real(double x) {
    if (!std::isfinite(x)) return null();
    separate();
    // The JSON library's own shortest round-trip form (Grisu2), which is not
    // always the one std::to_chars picks.
    std::array<char, 64> digits{};
    char* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), x);
    m_out.append(digits.data(), size_t(end - digits.data()));
    m_needsComma = true;
    return *this;
}

} // namespace ui

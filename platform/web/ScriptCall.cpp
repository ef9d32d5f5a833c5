/*
 * Writes app values as JavaScript source text. A call is built from a callee that must pass a
 * strict name check, because it is copied in as it stands, and from arguments that go through one
 * recursive writer. Strings, dictionary keys, dates and bytes all end in the same string writer,
 * so its escaping and UTF-8 checks cover every piece of quoted text.
 */
#include "web/ScriptCall.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "base/Base64.h"
#include "web/WebTypes.h"

namespace web {

namespace {

// Expects a code point of at most 0xFFFF: four hex digits make six characters, which fit the
// buffer with the closing zero.
void appendEscapedCodePoint(std::string& out, unsigned cp) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", cp);
    out += buf;
}

// Length of the valid UTF-8 sequence at `i`, 0 when it is not one.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i, unsigned& cp) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len;
    // The smallest code point that needs this length. It exposes overlong forms: C0 AF decodes to
    // 0x2F, which is below 0x80 and is refused.
    unsigned min;
    if (b < 0x80) { cp = b; return 1; }
    if ((b & 0xE0) == 0xC0) { len = 2; cp = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { len = 3; cp = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { len = 4; cp = b & 0x07; min = 0x10000; }
    else return 0;
    // Checked before the following bytes are read, since a sequence cut off at the end of the text
    // would be read past its end.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Surrogates and values above 0x10FFFF are not characters, even when the byte pattern looks
    // right.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

void appendString(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        unsigned cp = 0;
        std::size_t len = utf8SequenceLength(s, i, cp);
        // Only one byte is skipped, so reading picks up again at the next valid character. A
        // three-byte sequence cut short after E2 82 gives two replacement characters.
        if (len == 0) {
            appendEscapedCodePoint(out, 0xFFFD);
            ++i;
            continue;
        }
        switch (cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '/':
            // "</script>" would end an inline script element early.
            if (i > 0 && s[i - 1] == '<') out += "\\/";
            else out += '/';
            break;
        // JSON allows these two separators unescaped in a string, but JavaScript before ES2019
        // took them for line ends and would fail to parse the literal.
        case 0x2028:
        case 0x2029:
            appendEscapedCodePoint(out, cp);
            break;
        default:
            if (cp < 0x20 || cp == 0x7F) appendEscapedCodePoint(out, cp);
            else out.append(s.substr(i, len));
        }
        i += len;
    }
    out += '"';
}

void appendNumber(std::string& out, double d) {
    // JSON has no form for NaN or the infinities.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buf[32];
    // Seventeen significant digits are enough to read back the same double, at the price of longer
    // text: 0.1 is written as 0.10000000000000001.
    std::snprintf(buf, sizeof buf, "%.17g", d);
    out += buf;
}

// Calls itself for each array item and dictionary value, so the stack used grows with the depth of
// nesting.
void appendValue(std::string& out, const base::Value& value) {
    switch (value.type()) {
    case base::Value::Type::Null: out += "null"; break;
    case base::Value::Type::String: appendString(out, *value.asString()); break;
    case base::Value::Type::Integer: out += std::to_string(*value.asInteger()); break;
    case base::Value::Type::Real: appendNumber(out, *value.asReal()); break;
    case base::Value::Type::Boolean: out += *value.asBool() ? "true" : "false"; break;
    case base::Value::Type::Date: {
        double seconds = value.asDate()->timeIntervalSince1970();
        // Rounding down, not towards zero, keeps the fraction positive before 1970: -0.5 splits
        // into -1 and 0.5 and is written as 1969-12-31T23:59:59.500Z.
        double whole = std::floor(seconds);
        std::time_t t = static_cast<std::time_t>(whole);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                      static_cast<int>(std::lround((seconds - whole) * 1000)) % 1000);
        appendString(out, buf);
        break;
    }
    case base::Value::Type::Data: appendString(out, base::Base64::encode(*value.asData())); break;
    case base::Value::Type::Array: {
        out += '[';
        bool first = true;
        for (const auto& item : *value.asArray()) {
            if (!first) out += ',';
            first = false;
            appendValue(out, item);
        }
        out += ']';
        break;
    }
    case base::Value::Type::Dictionary: {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : *value.asDictionary()) {
            if (!first) out += ',';
            first = false;
            // Keys are always quoted and escaped like other strings, so a key need not be a valid
            // identifier.
            appendString(out, key);
            out += ':';
            appendValue(out, item);
        }
        out += '}';
        break;
    }
    }
}

bool isIdentifierStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

} // namespace

std::string ScriptCall::literal(const base::Value& value) {
    std::string out;
    appendValue(out, value);
    return out;
}

std::string ScriptCall::stringLiteral(std::string_view text) {
    std::string out;
    appendString(out, text);
    return out;
}

bool ScriptCall::isIdentifierPath(std::string_view callee) {
    // True where a new name must begin: at the start and after each dot. This refuses "a..b" and
    // "a.1", and the final test refuses "a." and an empty callee, which both end with a name still
    // due.
    bool atStart = true;
    for (char c : callee) {
        if (atStart) {
            if (!isIdentifierStart(c)) return false;
            atStart = false;
        } else if (c == '.') {
            atStart = true;
        } else if (!isIdentifierStart(c) && !(c >= '0' && c <= '9')) {
            return false;
        }
    }
    return !atStart;
}

base::Result<std::string> ScriptCall::make(std::string_view callee, const std::vector<base::Value>& arguments) {
    // This check is the callee's only protection, as no escaping is applied to it afterwards.
    if (!isIdentifierPath(callee))
        return webError(kWebErrorInvalidArgument, "Not a function name: " + std::string(callee));
    std::string out(callee);
    out += '(';
    // Arguments "a" and 1 for "app.show" give app.show("a",1); and an empty list gives app.show();
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i) out += ',';
        appendValue(out, arguments[i]);
    }
    out += ");";
    return out;
}

} // namespace web

/*
 * Builds the character sets for the parts of a URL and converts between plain and percent-encoded
 * text. The sets start from letters and digits, and adding and removing return changed copies, so
 * sets can be derived from each other. None of the predefined sets holds "%", so percentEncode
 * with them escapes text that is already encoded a second time.
 */
#include "base/URLCharacterSet.h"

#include "base/HexDigit.h"
#include "base/TextEncoding.h"

namespace base {

namespace {

URLCharacterSet alnumPlus(std::string_view extra) {
    return URLCharacterSet::fromCharacters(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
        .adding(extra);
}

} // namespace

URLCharacterSet URLCharacterSet::fragmentAllowed() { return alnumPlus("!$&'()*+,-./:;=?@_~"); }
URLCharacterSet URLCharacterSet::hostAllowed() { return alnumPlus("!$&'()*+,-.:;=[]_~"); }
URLCharacterSet URLCharacterSet::pathAllowed() { return alnumPlus("!$&'()*+,-./:=@_~"); }
// Without "/" a slash inside a segment becomes "%2F" and cannot split it.
URLCharacterSet URLCharacterSet::pathSegmentAllowed() { return pathAllowed().removing("/"); }
URLCharacterSet URLCharacterSet::queryAllowed() { return alnumPlus("!$&'()*+,-./:;=?@_~"); }
// "&" and "=" separate items and names, and form decoders read "+" as a space, so all three must
// be escaped inside an item.
URLCharacterSet URLCharacterSet::queryItemAllowed() { return queryAllowed().removing("+&="); }
// ":" is left out because it separates the user from the password, and "@" because it ends both.
URLCharacterSet URLCharacterSet::userAllowed() { return alnumPlus("!$&'()*+,-.;=_~"); }
URLCharacterSet URLCharacterSet::passwordAllowed() { return alnumPlus("!$&'()*+,-.;=_~"); }

URLCharacterSet URLCharacterSet::fromCharacters(std::string_view ascii) {
    return URLCharacterSet().adding(ascii);
}

URLCharacterSet URLCharacterSet::adding(std::string_view ascii) const {
    URLCharacterSet copy = *this;
    for (unsigned char c : ascii) {
        // The bitset has 128 places; bytes above that are ignored, so they can never become
        // allowed.
        if (c < 128) {
            copy.m_allowed.set(c);
        }
    }
    return copy;
}

URLCharacterSet URLCharacterSet::removing(std::string_view ascii) const {
    URLCharacterSet copy = *this;
    for (unsigned char c : ascii) {
        if (c < 128) {
            copy.m_allowed.reset(c);
        }
    }
    return copy;
}

std::string percentEncode(std::string_view text, const URLCharacterSet& allowed) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The unsigned type matters: a negative char would index outside `kHex`. A space (0x20) gives
    // digits 2 and 0, so "%20".
    for (unsigned char c : text) {
        if (allowed.contains(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// "+" stays "+"; only escapes are decoded.
std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Two digits must follow: in "%4" the index 2 equals the size, so it is refused.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int hi = hexDigitValue(text[i + 1]);
        const int lo = hexDigitValue(text[i + 2]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // Checked on the whole result, since one character may come from several escapes, as in
    // "%C3%A9".
    if (!TextEncoding::isValidUtf8(out)) {
        return std::nullopt;
    }
    return out;
}

} // namespace base

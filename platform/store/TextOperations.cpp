// Text comparison shared by in-memory evaluation and the SQL functions that the
// store registers on its connection, so both give the same answers.
#include <regex>

#include "store/PredicateNode.h"

namespace store::text {
namespace {

std::u32string decode(const std::string& s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        int len;
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c >> 5) == 6) { cp = c & 0x1F; len = 2; }
        else if ((c >> 4) == 14) { cp = c & 0x0F; len = 3; }
        else if ((c >> 3) == 30) { cp = c & 0x07; len = 4; }
        else { out.push_back(0xFFFD); ++i; continue; }
        if (i + len > s.size()) { out.push_back(0xFFFD); break; }
        bool bad = false;
        for (int k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 2) { bad = true; break; }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (bad) { out.push_back(0xFFFD); ++i; continue; }
        out.push_back(cp);
        i += len;
    }
    return out;
}

std::string encode(const std::u32string& s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t cp : s) {
        if (cp < 0x80) out += char(cp);
        else if (cp < 0x800) { out += char(0xC0 | (cp >> 6)); out += char(0x80 | (cp & 0x3F)); }
        else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12)); out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18)); out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

char32_t lower(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c < 0x80) return c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149) {
        bool oddLower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (oddLower) return (c % 2 == 1) ? c + 1 : c;
        return (c % 2 == 0) ? c + 1 : c;
    }
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

char32_t stripMark(char32_t c) {
    // Latin-1 and Latin Extended-A letters with diacritics, by base letter.
    static const char* latin1 = "AAAAAAACEEEEIIIIDNOOOOO*OUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty";
    if (c >= 0xC0 && c <= 0xFF) {
        char b = latin1[c - 0xC0];
        if (b != '*' && b != '/' && c != 0xC6 && c != 0xE6 && c != 0xDF && c != 0xDE && c != 0xFE) return char32_t(b);
        return c;
    }
    static const char* extA =
        "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIiJjJjKkkLlLlLlLlLlNnNnNnnNnOoOoOoOoRrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
    if (c >= 0x100 && c <= 0x17F) {
        std::size_t i = c - 0x100;
        if (i < std::char_traits<char>::length(extA)) return char32_t(extA[i]);
    }
    if (c >= 0x300 && c <= 0x36F) return 0; // combining marks
    return c;
}

bool like(const std::u32string& s, std::size_t si, const std::u32string& p, std::size_t pi, int depth) {
    if (depth > 10000) return false;
    while (pi < p.size()) {
        char32_t pc = p[pi];
        if (pc == '*') {
            while (pi < p.size() && p[pi] == '*') ++pi;
            if (pi == p.size()) return true;
            for (std::size_t k = si; k <= s.size(); ++k)
                if (like(s, k, p, pi, depth + 1)) return true;
            return false;
        }
        if (si >= s.size()) return false;
        if (pc == '\\' && pi + 1 < p.size()) {
            ++pi;
            if (s[si] != p[pi]) return false;
        } else if (pc != '?' && pc != s[si]) {
            return false;
        }
        ++si;
        ++pi;
    }
    return si == s.size();
}

} // namespace

std::string fold(const std::string& s, int options) {
    if (options == 0) return s;
    auto u = decode(s);
    std::u32string out;
    out.reserve(u.size());
    for (char32_t c : u) {
        if (options & kDiacriticInsensitive) {
            c = stripMark(c);
            if (c == 0) continue;
        }
        if (options & kCaseInsensitive) c = lower(c);
        out.push_back(c);
    }
    return encode(out);
}

bool stringOperation(Operator op, int options, const std::string& lhsIn, const std::string& rhsIn) {
    if (op == Operator::Matches) {
        try {
            auto flags = std::regex::ECMAScript;
            if (options & kCaseInsensitive) flags |= std::regex::icase;
            std::regex re(rhsIn, flags);
            return std::regex_match(options & kDiacriticInsensitive ? fold(lhsIn, kDiacriticInsensitive) : lhsIn, re);
        } catch (...) {
            return false; // an invalid pattern matches nothing
        }
    }
    std::string lhs = fold(lhsIn, options), rhs = fold(rhsIn, options);
    switch (op) {
    case Operator::Equal: return lhs == rhs;
    case Operator::NotEqual: return lhs != rhs;
    case Operator::Less: return lhs < rhs;
    case Operator::LessOrEqual: return lhs <= rhs;
    case Operator::Greater: return lhs > rhs;
    case Operator::GreaterOrEqual: return lhs >= rhs;
    case Operator::BeginsWith: return lhs.compare(0, rhs.size(), rhs) == 0 && lhs.size() >= rhs.size();
    case Operator::EndsWith:
        return lhs.size() >= rhs.size() && lhs.compare(lhs.size() - rhs.size(), rhs.size(), rhs) == 0;
    case Operator::Contains: return lhs.find(rhs) != std::string::npos;
    case Operator::In: return rhs.find(lhs) != std::string::npos;
    case Operator::Like: return like(decode(lhs), 0, decode(rhs), 0, 0);
    default: return false;
    }
}

int compareText(const std::string& a, const std::string& b, int mode) {
    if (mode != 0) {
        int opts = mode == 2 ? (kCaseInsensitive | kDiacriticInsensitive) : kCaseInsensitive;
        int c = fold(a, opts).compare(fold(b, opts));
        if (c != 0 || mode == 1) return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace store::text

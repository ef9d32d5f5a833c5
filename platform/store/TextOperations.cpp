// Text comparison shared by in-memory evaluation and the SQL functions that the
// store registers on its connection, so both give the same answers.
#include <map>
#include <optional>
#include <vector>

#include "base/RegularExpression.h"
#include "base/Unicode.h"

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

// LIKE with `*` (any run) and `?` (any one character); a backslash makes the
// next character literal. Matched greedily, going back only to the latest
// `*`: an earlier star can never do better than a later one, so a text of n
// characters against a pattern of m tokens takes at most n * m steps however
// many stars the pattern has.
bool like(const std::u32string& s, const std::u32string& p) {
    struct Token {
        enum Kind { Literal, One, Any } kind;
        char32_t c;
    };
    std::vector<Token> pattern;
    pattern.reserve(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
        char32_t c = p[i];
        if (c == '*') {
            if (pattern.empty() || pattern.back().kind != Token::Any) pattern.push_back({Token::Any, 0});
        } else if (c == '?') {
            pattern.push_back({Token::One, 0});
        } else if (c == '\\' && i + 1 < p.size()) {
            pattern.push_back({Token::Literal, p[++i]});
        } else {
            pattern.push_back({Token::Literal, c});
        }
    }
    constexpr std::size_t kNone = std::size_t(-1);
    std::size_t si = 0, pi = 0, star = kNone, starFrom = 0;
    while (si < s.size()) {
        if (pi < pattern.size() && pattern[pi].kind != Token::Any &&
            (pattern[pi].kind == Token::One || pattern[pi].c == s[si])) {
            ++si;
            ++pi;
        } else if (pi < pattern.size() && pattern[pi].kind == Token::Any) {
            star = pi++;
            starFrom = si;
        } else if (star != kNone) {
            // Let the latest star take one more character and try again after it.
            pi = star + 1;
            si = ++starFrom;
        } else {
            return false;
        }
    }
    while (pi < pattern.size() && pattern[pi].kind == Token::Any) ++pi;
    return pi == pattern.size();
}

} // namespace

std::string fold(const std::string& s, int options) {
    if (options == 0) return s;
    return base::foldedString(s, options & kCaseInsensitive, options & kDiacriticInsensitive);
}

bool stringOperation(Operator op, int options, const std::string& lhsIn, const std::string& rhsIn) {
    if (op == Operator::Matches) {
        // Compiled patterns are kept per thread: SQL calls this once per row.
        thread_local std::map<std::pair<std::string, int>, std::optional<base::RegularExpression>> cache;
        auto key = std::make_pair(rhsIn, options);
        auto it = cache.find(key);
        if (it == cache.end()) {
            if (cache.size() > 64) cache.clear();
            auto re = base::RegularExpression::create("\\A(?:" + rhsIn + ")\\z",
                                                      (options & kCaseInsensitive) ? base::RegularExpression::kCaseInsensitive : 0u);
            it = cache.emplace(key, re.ok() ? std::optional<base::RegularExpression>(std::move(re.value())) : std::nullopt).first;
        }
        if (!it->second) return false; // an invalid pattern matches nothing
        std::string subject = (options & kDiacriticInsensitive) ? fold(lhsIn, kDiacriticInsensitive) : lhsIn;
        return it->second->firstMatch(subject).has_value();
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
    case Operator::Like: return like(decode(lhs), decode(rhs));
    default: return false;
    }
}

int compareText(const std::string& a, const std::string& b, int mode) {
    int c = 0;
    if (mode == 1) c = base::compareStrings(a, b, true, false);
    else if (mode == 2) c = base::localizedCompare(a, b);
    if (c != 0) return c < 0 ? -1 : 1;
    c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace store::text

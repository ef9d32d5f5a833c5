#include "core/services/CRVersionComparison.h"

#include <cerrno>
#include <cstdlib>

namespace corvane {

namespace {

using PartKind = CRVersionComparison::PartKind;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isWhitespaceOrNewline(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Punctuation in the Unicode sense (categories P*); symbols such as "+", "$"
// or "~" are not punctuation and so belong to text parts.
bool isPunctuation(char c) {
    static constexpr std::string_view kPunctuation = "!\"#%&'()*,-./:;?@[\\]_{}";
    return kPunctuation.find(c) != std::string_view::npos;
}

PartKind kindOf(char c) {
    if (isDigit(c)) {
        return PartKind::Number;
    }
    if (isWhitespaceOrNewline(c) || isPunctuation(c)) {
        return PartKind::Separator;
    }
    return PartKind::String;
}

// The value of a run of digits; runs beyond the 64-bit range saturate.
long long numberValue(const std::string& digits) {
    errno = 0;
    return std::strtoll(digits.c_str(), nullptr, 10);
}

int sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

} // namespace

PartKind CRVersionComparison::typeOfCharacter(std::string_view part) const {
    if (part == ".") {
        return PartKind::Separator;
    }
    if (part.empty()) {
        return PartKind::String;
    }
    return kindOf(part.front());
}

std::vector<std::string> CRVersionComparison::splitVersionString(std::string_view version) const {
    std::vector<std::string> parts;
    if (version.empty()) {
        return parts;
    }
    PartKind previous = kindOf(version.front());
    parts.emplace_back(1, version.front());
    for (std::size_t i = 1; i < version.size(); ++i) {
        char c = version[i];
        PartKind kind = kindOf(c);
        if (kind != previous || previous == PartKind::Separator) {
            parts.emplace_back(1, c);
        } else {
            parts.back().push_back(c);
        }
        previous = kind;
    }
    return parts;
}

int CRVersionComparison::compareVersionToVersion(std::string_view first, std::string_view second) const {
    auto a = splitVersionString(first);
    auto b = splitVersionString(second);
    std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        PartKind kindA = typeOfCharacter(a[i]);
        PartKind kindB = typeOfCharacter(b[i]);
        if (kindA == kindB) {
            if (kindA == PartKind::String) {
                int order = sign(a[i].compare(b[i]));
                if (order != 0) {
                    return order;
                }
            } else if (kindA == PartKind::Number) {
                long long valueA = numberValue(a[i]);
                long long valueB = numberValue(b[i]);
                if (valueA != valueB) {
                    return valueA < valueB ? -1 : 1;
                }
            }
            continue;
        }
        // Text is older than anything else; a number is newer than a separator.
        if (kindA == PartKind::String) {
            return -1;
        }
        if (kindB == PartKind::String) {
            return 1;
        }
        return kindA == PartKind::Number ? 1 : -1;
    }
    if (a.size() == b.size()) {
        return 0;
    }
    // The longer version is older when its first extra part is text (a
    // pre-release suffix), else newer.
    bool firstIsLonger = a.size() > b.size();
    const std::string& extra = firstIsLonger ? a[common] : b[common];
    bool longerIsNewer = typeOfCharacter(extra) != PartKind::String;
    return (firstIsLonger == longerIsNewer) ? 1 : -1;
}

} // namespace corvane

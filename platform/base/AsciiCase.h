#pragma once

#include <string>
#include <string_view>

// Letter case of ASCII text, for protocol and file-format words: header
// names, URL schemes, file extensions, hex digits, keywords. Only A-Z and
// a-z change or match each other; every other byte (UTF-8 sequences too) is
// left as it is, whatever the process's locale. Text a person reads is folded
// by base::foldedString (Unicode.h) instead.
namespace base {

constexpr char asciiLowercase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char asciiUppercase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string asciiLowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiLowercase(c);
    return out;
}

inline std::string asciiUppercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiUppercase(c);
    return out;
}

constexpr bool asciiEqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLowercase(a[i]) != asciiLowercase(b[i])) return false;
    return true;
}

} // namespace base

#pragma once

#include <bitset>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The ASCII characters that may stand unescaped in one part of a URL.
// Everything else (all non-ASCII bytes included) is percent-encoded.
class URLCharacterSet {
public:
    // Letters and digits plus the characters that the part allows.
    static URLCharacterSet fragmentAllowed(); // !$&'()*+,-./:;=?@_~
    static URLCharacterSet hostAllowed();     // !$&'()*+,-.:;=[]_~
    static URLCharacterSet pathAllowed();     // !$&'()*+,-./:=@_~
    static URLCharacterSet pathSegmentAllowed(); // path without "/"
    static URLCharacterSet queryAllowed();    // !$&'()*+,-./:;=?@_~
    // A name or value of a form-style query item: query without "+", "&", "=".
    static URLCharacterSet queryItemAllowed();
    static URLCharacterSet userAllowed();     // !$&'()*+,-.;=_~
    static URLCharacterSet passwordAllowed(); // !$&'()*+,-.;=_~
    static URLCharacterSet fromCharacters(std::string_view ascii);

    URLCharacterSet adding(std::string_view ascii) const;
    URLCharacterSet removing(std::string_view ascii) const;
    bool contains(unsigned char c) const { return c < 128 && m_allowed.test(c); }

private:
    std::bitset<128> m_allowed;
};

// Every byte of `text` outside `allowed` as "%XX" (upper-case hex).
std::string percentEncode(std::string_view text, const URLCharacterSet& allowed);
// "%XX" sequences decoded; none when one is malformed or the result is not UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

} // namespace base

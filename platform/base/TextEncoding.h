#pragma once

#include <string>
#include <string_view>

#include "base/Data.h"

namespace base {

// Reading text of unknown encoding from files and tables.
class TextEncoding {
public:
    enum class Encoding { Utf8, Utf16LittleEndian, Utf16BigEndian, Latin1 };

    static bool isValidUtf8(std::string_view text);
    // Each byte is one code point (ISO 8859-1).
    static std::string latin1ToUtf8(ByteView bytes);
    // Unpaired surrogates become U+FFFD; a trailing odd byte is dropped.
    static std::string utf16ToUtf8(ByteView bytes, bool bigEndian);
    // Replaces each invalid UTF-8 sequence by U+FFFD.
    static std::string lossyUtf8(std::string_view text);

    // A byte-order mark decides (UTF-8, UTF-16 LE or BE, mark removed); without
    // one, valid UTF-8 stays UTF-8, anything else is read as Latin-1.
    static std::string decode(ByteView bytes, Encoding* detected = nullptr);

    static void appendUtf8(std::string& out, char32_t codePoint);
};

} // namespace base

/*
 * Turns bytes of uncertain encoding into UTF-8. decode() looks for a byte-order mark, then tries
 * strict UTF-8, and falls back to Latin-1, which can read any byte, so it has an answer for every
 * input. One validator serves both the strict check and the lossy repair, and appendUtf8() writes
 * the converted code points.
 */
#include "base/TextEncoding.h"

namespace base {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the valid UTF-8 sequence at text[i], or 0 when it is invalid
// (overlong forms, surrogates and values above U+10FFFF are invalid).
std::size_t validSequenceLength(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = byte(i);
    if (c < 0x80)
        return 1;
    std::size_t length;
    char32_t cp;
    // C0 and C1 could only begin overlong forms, and F5 and above only values past U+10FFFF. Stray
    // continuation bytes (80 to BF) also end in the 0 below.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid.
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        unsigned char cc = byte(i + k);
        if ((cc & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Catches what the lead byte alone cannot show: E0 80 80 is an overlong 0, and F4 90 80 80
    // gives 0x110000.
    if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

void TextEncoding::appendUtf8(std::string& out, char32_t cp) {
    // Neither surrogates nor values out of range have a UTF-8 form, so the output stays valid
    // whatever is passed.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = kReplacement;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool TextEncoding::isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = validSequenceLength(text, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string TextEncoding::lossyUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = validSequenceLength(text, i);
        if (n == 0) {
            appendUtf8(out, kReplacement);
            // Steps a single byte, so that a valid character right after the damage is kept: E2 82
            // 41 becomes two U+FFFD and then "A".
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string TextEncoding::latin1ToUtf8(ByteView bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Bytes from 80 up take two bytes in UTF-8: E9 becomes C3 A9.
    for (auto b : bytes)
        appendUtf8(out, b);
    return out;
}

std::string TextEncoding::utf16ToUtf8(ByteView bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t count = bytes.size() / 2;
    auto unit = [&](std::size_t k) -> char32_t {
        std::uint8_t a = bytes[2 * k], b = bytes[2 * k + 1];
        return bigEndian ? (char32_t(a) << 8 | b) : (char32_t(b) << 8 | a);
    };
    for (std::size_t k = 0; k < count; ++k) {
        char32_t u = unit(k);
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < count) {
            char32_t low = unit(k + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                // Skips the low half just used. When the pair does not match, only the first unit
                // is replaced and the next is read on its own.
                ++k;
                continue;
            }
        }
        appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
    }
    return out;
}

std::string TextEncoding::decode(ByteView bytes, Encoding* detected) {
    auto set = [&](Encoding e) {
        if (detected)
            *detected = e;
    };
    // With the mark present, damaged bytes are replaced and do not cause a fall back to Latin-1.
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        set(Encoding::Utf8);
        return lossyUtf8(stringFromData(bytes.subspan(3)));
    }
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        set(Encoding::Utf16LittleEndian);
        return utf16ToUtf8(bytes.subspan(2), false);
    }
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        set(Encoding::Utf16BigEndian);
        return utf16ToUtf8(bytes.subspan(2), true);
    }
    std::string text = stringFromData(bytes);
    // Empty and plain ASCII input pass this test and are reported as UTF-8.
    if (isValidUtf8(text)) {
        set(Encoding::Utf8);
        return text;
    }
    set(Encoding::Latin1);
    return latin1ToUtf8(bytes);
}

} // namespace base

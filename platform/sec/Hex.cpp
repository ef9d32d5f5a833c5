/*
 * Converts bytes to lower-case hexadecimal text and back, sizing the result up front and handling
 * one byte, or one pair of digits, at a time.
 */
#include "sec/Hex.h"

#include "base/HexDigit.h"

namespace sec {

std::string hexString(base::ByteView bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The high half comes first: 0xA7 gives "a" from 0xA7 >> 4 = 10, then "7".
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::optional<base::Data> dataFromHexString(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    base::Data data(hex.size() / 2);
    for (std::size_t i = 0; i < data.size(); ++i) {
        int high = base::hexDigitValue(hex[2 * i]);
        int low = base::hexDigitValue(hex[2 * i + 1]);
        // One bad digit rejects the whole text; no partial data is returned.
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        data[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return data;
}

} // namespace sec

/*
 * Converts between bytes and Base64 text. Encoding takes three bytes at a time and sends each
 * output character through one helper that also breaks the lines. The two decoders differ only in
 * how they treat padding and white space; both then pass the bare symbols to one loop, which finds
 * foreign characters with a table derived from the encoder's alphabet.
 */
#include "base/Base64.h"

#include <array>

namespace base {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts kAlphabet: 'A' maps to 0, '/' to 63, and bytes outside the alphabet to -1. Stopping at
// 64 leaves out the array's terminating NUL.
constexpr std::array<int, 256> makeTable() {
    std::array<int, 256> table{};
    for (auto& t : table)
        t = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}

constexpr std::array<int, 256> kTable = makeTable();

// Decodes alphabet characters only (no padding, no blanks); length % 4 != 1.
std::optional<Data> decodeSymbols(std::string_view symbols) {
    // A single leftover symbol carries 6 bits, too few for a byte.
    if (symbols.size() % 4 == 1)
        return std::nullopt;
    Data out;
    out.reserve(symbols.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : symbols) {
        int v = kTable[static_cast<unsigned char>(c)];
        if (v < 0)
            return std::nullopt;
        // Only the low `bits` bits are still pending; older ones drop off the top of the unsigned
        // buffer. For "TWFu", 19 and 22 make 1238 with 12 bits, so 1238 >> 4 gives 77 ('M') and 4
        // bits wait.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

} // namespace

std::string Base64::encode(ByteView bytes, LineBreaks lineBreaks) {
    std::string out;
    // Four characters per started group of three, plus two for the CRLF after each 48 bytes (64
    // columns), hence size / 24.
    out.reserve((bytes.size() + 2) / 3 * 4 + bytes.size() / 24);
    std::size_t column = 0;
    auto put = [&](char c) {
        // Breaking before the 65th character, not after the 64th, keeps the text from ending in a
        // line break.
        if (lineBreaks == LineBreaks::Every64ColumnsCRLF && column == 64) {
            out += "\r\n";
            column = 0;
        }
        out += c;
        ++column;
    };
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t n = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        put(kAlphabet[(n >> 18) & 63]);
        put(kAlphabet[(n >> 12) & 63]);
        put(kAlphabet[(n >> 6) & 63]);
        put(kAlphabet[n & 63]);
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // The absent bytes count as zero bits: 0x4D alone gives "TQ==".
        std::uint32_t n = std::uint32_t(bytes[i]) << 16;
        put(kAlphabet[(n >> 18) & 63]);
        put(kAlphabet[(n >> 12) & 63]);
        put('=');
        put('=');
    } else if (rest == 2) {
        std::uint32_t n = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8);
        put(kAlphabet[(n >> 18) & 63]);
        put(kAlphabet[(n >> 12) & 63]);
        put(kAlphabet[(n >> 6) & 63]);
        put('=');
    }
    return out;
}

std::optional<Data> Base64::decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    // A third "=" stays among the symbols and fails the table lookup.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    return decodeSymbols(text.substr(0, text.size() - padding));
}

std::optional<Data> Base64::decodeLenient(std::string_view text) {
    std::string symbols;
    symbols.reserve(text.size());
    std::size_t padding = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v')
            continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        // Padding may only end the text.
        if (padding > 0)
            return std::nullopt;
        symbols += c;
    }
    if (padding > 2)
        return std::nullopt;
    // Padding may be missing but not partial: "TQ" and "TQ==" pass, "TQ=" does not.
    if (padding > 0 && (symbols.size() + padding) % 4 != 0)
        return std::nullopt;
    return decodeSymbols(symbols);
}

} // namespace base

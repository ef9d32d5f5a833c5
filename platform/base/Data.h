/*
 * Converts between text and bytes without checking or changing the encoding; embedded zero bytes
 * are kept.
 */
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Raw bytes (file contents, digests, archive bodies).
using Data = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline Data dataFromString(std::string_view text) { return Data(text.begin(), text.end()); }
inline std::string stringFromData(ByteView data) { return std::string(data.begin(), data.end()); }
// Borrows the characters, as textView() does below: the view is valid only while the source's
// storage stays alive and unmoved.
inline ByteView byteView(std::string_view text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
inline std::string_view textView(ByteView data) {
    return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
}

} // namespace base
